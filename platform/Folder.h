#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform
{

// A folder held open by its descriptor. Everything below it is reached
// relative to that descriptor, one part at a time, and no symbolic link
// below it is ever followed: a link where a folder or a file is expected is
// refused, and `why` says which part and why. So a link that another program
// of the user's, or another user, planted in a folder the launcher writes
// leads nowhere, and a folder renamed meanwhile cannot redirect what is done
// below the one that was opened.
//
// Relative paths take "/" between their parts; an empty part or "." is
// passed over, ".." is refused.
class Folder
{
public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Opens the folder at `path` as it is named (links in the path itself
    // are followed: the path is the user's own choice). With `create` it and
    // the folders above it that are missing are made first.
    static Folder open(const std::string& path, bool create, std::string& why);

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }
    // The path this folder was reached by, for messages ("/" at its end).
    const std::string& path() const { return m_path; }

    // The folder `relative` below this one; with `create` the missing parts
    // are made (mode 0777 before the umask). Not open on failure, with errno
    // ENOENT when a part is missing and ELOOP when a part is a link.
    Folder below(std::string_view relative, bool create, std::string& why) const;

    // What is at `relative`, not following a link there: false when there is
    // nothing (or a part above it is no folder of its own).
    bool status(std::string_view relative, struct stat& info) const;
    bool isFolder(std::string_view relative) const;
    bool isPlainFile(std::string_view relative) const;

    // The names in this folder with what each is (links are Link, not what
    // they name).
    enum class Kind
    {
        File,
        Folder,
        Link,
        Other,
    };
    struct Entry
    {
        std::string name;
        Kind kind;
    };
    std::vector<Entry> entries() const;

    // Opens a plain file below for reading (close-on-exec); -1 when it is
    // missing, a link or no plain file.
    int openFile(std::string_view relative, std::string& why) const;
    // The content of a plain file of at most `maxBytes`.
    bool readFile(std::string_view relative, std::size_t maxBytes, std::string& content,
                  std::string& why) const;

    // Writes a file whole: under a fresh temporary name beside it, created
    // with `mode` (never a link, never an existing file), flushed to disk,
    // then renamed over `relative`. A link at that name is replaced, not
    // written through; readers see the old file or the new one, never a part.
    bool writeFile(std::string_view relative, std::string_view content, mode_t mode, std::string& why) const;
    // The same for content that `fill` writes to the descriptor it is given;
    // false from it leaves nothing behind.
    bool writeFileWith(std::string_view relative, mode_t mode, const std::function<bool(int)>& fill,
                       std::string& why) const;

    // Removes what is at `relative`: a file or a link is unlinked (a link
    // never followed), a folder is emptied, its folders one by one reached
    // with O_NOFOLLOW, and then removed. True when nothing is left there,
    // also when nothing was.
    bool remove(std::string_view relative, std::string& why) const;
    // Removes the folder at `relative` only when it is empty.
    bool removeEmptyFolder(std::string_view relative) const;
    // Renames within this folder, never following a link at either name.
    bool rename(std::string_view from, std::string_view to, std::string& why) const;

private:
    Folder(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    // The folder above the last part of `relative` and that part's name.
    bool parentOf(std::string_view relative, Folder& parent, std::string& name, std::string& why) const;

    int m_fd = -1;
    std::string m_path;
};

// Writes the file at `path` as Folder::writeFile does, in its folder as that
// folder is named. With `directFallback`, a folder that takes no new file
// (the user may not write it) still lets an existing plain file there be
// rewritten in place, opened without following a link.
bool writeFileAt(const std::string& path, std::string_view content, mode_t mode, bool directFallback,
                 std::string& why);

// Writes all of `size` bytes to the descriptor, going on after a short write
// or an interruption; false when a write fails.
bool writeAll(int fd, const char* data, std::size_t size);

// Splits a relative path at "/" into its parts, dropping empty ones and ".";
// false when a part is "..".
bool splitRelative(std::string_view relative, std::vector<std::string>& parts);

} // namespace platform
