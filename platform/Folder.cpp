/*
 * Reaches files and folders relative to an open folder descriptor that a move-only Folder owns,
 * refusing symbolic links at every step. below walks a relative path one part at a time with
 * openat, making missing parts on request. parentOf turns a relative path into the open folder
 * above its last part plus that part's name, and every file operation goes through it: status,
 * openFile and readFile, writeFileWith, remove, removeEmptyFolder and rename. Writes go to a fresh
 * temporary name that is then renamed over the target. remove empties folders recursively through
 * emptyFolder. Failures fill `why` and, where callers depend on it, leave a chosen errno.
 */
#include "platform/Folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

namespace platform
{
namespace
{

// O_NOFOLLOW makes openat fail on a link instead of entering it, O_DIRECTORY fails on anything but
// a folder, and O_CLOEXEC keeps the descriptor out of programs started later.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string reason(int error)
{
    return std::strerror(error);
}

bool isLinkAt(int folder, const char* name)
{
    struct stat info;
    return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Empties the folder `fd` (owned by the caller) entry by entry; never follows
// a link.
bool emptyFolder(int fd, const std::string& path, std::string& why, int depth)
{
    // a tree deeper than this is not one the launcher made
    if (depth > 256)
    {
        why = path + " is nested too deeply to be removed";
        return false;
    }
    // closedir closes the descriptor that fdopendir took, so the listing gets a duplicate and `fd`
    // stays open for the unlinkat and openat calls below.
    const int listing = dup(fd);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!dir)
    {
        if (listing >= 0)
            close(listing);
        why = path + " cannot be read: " + reason(errno);
        return false;
    }
    // All names are gathered and the stream closed before anything is removed, so no entry is
    // unlinked while readdir is still walking the folder.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    bool ok = true;
    for (const std::string& name : names)
    {
        // Without AT_REMOVEDIR this unlinks a file or a link itself and never follows it; a folder
        // fails with EISDIR, or EPERM as POSIX also allows. ENOENT means the entry went away
        // meanwhile, which counts as removed.
        if (unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT)
            continue;
        if (errno != EISDIR && errno != EPERM)
        {
            // The loop goes on after a failure so that as much as possible is removed; `why` keeps
            // the last failure.
            why = path + name + " cannot be removed: " + reason(errno);
            ok = false;
            continue;
        }
        // If the name was swapped for a link after the unlink attempt, this open fails instead of
        // descending through it.
        const int child = openat(fd, name.c_str(), kFolderFlags);
        if (child < 0)
        {
            why = path + name + " cannot be removed: " + reason(errno);
            ok = false;
            continue;
        }
        // depth + 1 makes the 256 limit count levels, and the child path ends in "/" so its
        // messages can append names directly.
        const bool emptied = emptyFolder(child, path + name + "/", why, depth + 1);
        close(child);
        if (!emptied || unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0)
        {
            // When emptying failed, its own message stays in `why`; only a failed rmdir of an
            // emptied folder writes a new one.
            if (emptied)
                why = path + name + " cannot be removed: " + reason(errno);
            ok = false;
        }
    }
    return ok;
}

} // namespace

bool writeAll(int fd, const char* data, std::size_t size)
{
    for (std::size_t done = 0; done < size;)
    {
        // An interrupted write is retried; a result of 0 counts as failure, so the loop cannot
        // spin without progress.
        const ssize_t put = write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool splitRelative(std::string_view relative, std::vector<std::string>& parts)
{
    parts.clear();
    std::size_t start = 0;
    // `<=` also examines the part after the last slash. Tracing "a//./b/": the parts seen are "a",
    // "", ".", "b" and "", so only a and b are kept. An empty path leaves no parts and returns
    // true.
    while (start <= relative.size())
    {
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part = relative.substr(start, end - start);
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    return true;
}

Folder::~Folder()
{
    if (m_fd >= 0)
        close(m_fd);
}

// The source is left at -1, so its destructor closes nothing and the descriptor has exactly one
// owner.
Folder::Folder(Folder&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    // Without this check a self-move would close the descriptor and then keep it.
    if (this != &other)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

Folder Folder::open(const std::string& path, bool create, std::string& why)
{
    std::string named = path;
    if (named.empty())
    {
        why = "no folder is named";
        return Folder();
    }
    // The trailing slash lets m_path be put directly before a name in messages and in the paths
    // that below builds.
    if (named.back() != '/')
        named += '/';
    if (create)
    {
        // each folder of the path in turn, as `mkdir -p` makes them
        for (std::size_t slash = named.find('/', 1); slash != std::string::npos;
             slash = named.find('/', slash + 1))
        {
            const std::string step = named.substr(0, slash);
            if (mkdir(step.c_str(), 0777) != 0 && errno != EEXIST)
            {
                why = step + " cannot be made: " + reason(errno);
                return Folder();
            }
        }
    }
    const int fd = ::open(named.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        why = named + " cannot be opened: " + reason(errno);
        return Folder();
    }
    return Folder(fd, named);
}

Folder Folder::below(std::string_view relative, bool create, std::string& why) const
{
    std::vector<std::string> parts;
    // ".." is refused before any descriptor is taken, so no walk can leave this folder.
    if (!splitRelative(relative, parts))
    {
        why = m_path + std::string(relative) + " climbs out of " + m_path;
        return Folder();
    }
    // Working on a duplicate lets each step close `current` without closing this folder's own
    // descriptor; with no parts the result holds that duplicate and this folder's path.
    int current = dup(m_fd);
    if (current < 0)
    {
        why = m_path + " cannot be used: " + reason(errno);
        return Folder();
    }
    std::string walked = m_path;
    for (const std::string& part : parts)
    {
        walked += part;
        int next = openat(current, part.c_str(), kFolderFlags);
        // Only a missing part is made. EEXIST means another process made it meanwhile, and the
        // reopen uses the same flags, so a link placed there is still refused.
        if (next < 0 && errno == ENOENT && create)
        {
            if (mkdirat(current, part.c_str(), 0777) == 0 || errno == EEXIST)
                next = openat(current, part.c_str(), kFolderFlags);
        }
        if (next < 0)
        {
            // errno is saved before isLinkAt, whose fstatat may change it; the link test picks
            // both the message and the errno left for callers.
            const int error = errno;
            const bool link = isLinkAt(current, part.c_str());
            close(current);
            why = link ? walked + " is a symbolic link, which is not followed"
                       : walked + " is not a folder that can be used: " + reason(error);
            // callers tell a missing folder from a refused one by it
            errno = link ? ELOOP : error;
            return Folder();
        }
        close(current);
        current = next;
        walked += '/';
    }
    return Folder(current, walked);
}

bool Folder::parentOf(std::string_view relative, Folder& parent, std::string& name, std::string& why) const
{
    std::vector<std::string> parts;
    if (!splitRelative(relative, parts) || parts.empty())
    {
        why = m_path + std::string(relative) + " names no file of " + m_path;
        return false;
    }
    name = parts.back();
    std::string above;
    // "a/b/c.txt" gives name "c.txt" and "a/b/" to open below without creating; a single part
    // gives "" and so a duplicate of this folder.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        above += parts[i] + '/';
    parent = below(above, false, why);
    return parent.isOpen();
}

bool Folder::status(std::string_view relative, struct stat& info) const
{
    Folder parent;
    std::string name, why;
    return parentOf(relative, parent, name, why) &&
           fstatat(parent.m_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Folder::isFolder(std::string_view relative) const
{
    struct stat info;
    return status(relative, info) && S_ISDIR(info.st_mode);
}

bool Folder::isPlainFile(std::string_view relative) const
{
    struct stat info;
    return status(relative, info) && S_ISREG(info.st_mode);
}

std::vector<Folder::Entry> Folder::entries() const
{
    std::vector<Entry> found;
    // A duplicate again, since closedir would otherwise close m_fd.
    const int listing = dup(m_fd);
    DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!dir)
    {
        if (listing >= 0)
            close(listing);
        return found;
    }
    // the listing starts at the folder's beginning, whoever read it before
    rewinddir(dir);
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat info;
        Kind kind = Kind::Other;
        // The kind comes from fstatat without following links rather than from d_type; an entry
        // that vanished or cannot be examined is reported as Other.
        if (fstatat(m_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        {
            if (S_ISREG(info.st_mode))
                kind = Kind::File;
            else if (S_ISDIR(info.st_mode))
                kind = Kind::Folder;
            else if (S_ISLNK(info.st_mode))
                kind = Kind::Link;
        }
        found.push_back({name, kind});
    }
    closedir(dir);
    return found;
}

int Folder::openFile(std::string_view relative, std::string& why) const
{
    Folder parent;
    std::string name;
    if (!parentOf(relative, parent, name, why))
        return -1;
    // O_NOFOLLOW refuses a link at the name itself, while the parts above were already checked by
    // parentOf.
    const int fd = openat(parent.m_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        why = isLinkAt(parent.m_fd, name.c_str())
                  ? parent.m_path + name + " is a symbolic link, which is not followed"
                  : parent.m_path + name + " cannot be read: " + reason(error);
        return -1;
    }
    struct stat info;
    // The type is checked on the opened descriptor, so a name swapped after the open cannot change
    // what is read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        close(fd);
        why = parent.m_path + name + " is not a plain file";
        return -1;
    }
    // reads block as usual: O_NONBLOCK only kept a FIFO from holding up the open
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool Folder::readFile(std::string_view relative, std::size_t maxBytes, std::string& content,
                      std::string& why) const
{
    content.clear();
    const int fd = openFile(relative, why);
    if (fd < 0)
        return false;
    char buffer[64 * 1024];
    for (;;)
    {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            why = m_path + std::string(relative) + " cannot be read: " + reason(errno);
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        // The limit is checked before appending, so `content` never exceeds maxBytes: with
        // maxBytes 100 a 100-byte file is read and a 101-byte file fails.
        if (content.size() + static_cast<std::size_t>(got) > maxBytes)
        {
            why = m_path + std::string(relative) + " is larger than " + std::to_string(maxBytes) + " bytes";
            close(fd);
            return false;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

bool Folder::writeFile(std::string_view relative, std::string_view content, mode_t mode,
                       std::string& why) const
{
    // The lambda holds a view of `content`; fill runs only within this call, while the viewed text
    // still exists.
    return writeFileWith(
        relative, mode, [content](int fd) { return writeAll(fd, content.data(), content.size()); }, why);
}

bool Folder::writeFileWith(std::string_view relative, mode_t mode, const std::function<bool(int)>& fill,
                           std::string& why) const
{
    Folder parent;
    std::string name;
    if (!parentOf(relative, parent, name, why))
        return false;
    // One generator per thread, seeded once; each name draws a suffix below 10^9, e.g.
    // ".config.new-123456789" for "config".
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt)
    {
        temporary = "." + name + ".new-" + std::to_string(random() % 1000000000);
        // O_EXCL: never an existing file, never through a link
        fd = openat(parent.m_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode);
        // Only a name clash (EEXIST) earns another of the 16 tries; any other error ends them with
        // errno intact.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        const int error = errno;
        why = parent.m_path + name + " cannot be written: " + reason(error);
        // callers tell a folder that takes no new file by it
        errno = error;
        return false;
    }
    // errno is cleared so that a fill which fails without setting it yields a message with no
    // reason appended (failure 0).
    errno = 0;
    bool ok = fill(fd);
    // the mode asked for, whatever the umask took away from it
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    // The error of fill, fchmod or fsync is saved before close can overwrite it; close's result
    // still counts, since it can report a failed write.
    const int error = errno;
    ok = close(fd) == 0 && ok;
    // renameat within the one parent descriptor replaces the name in a single step; a link at that
    // name is replaced, never written through.
    if (ok && renameat(parent.m_fd, temporary.c_str(), parent.m_fd, name.c_str()) == 0)
        return true;
    // If every step before the rename succeeded, errno is the rename's; otherwise it is the saved
    // error.
    const int failure = ok ? errno : error;
    why =
        parent.m_path + name + " cannot be written" + (failure != 0 ? ": " + reason(failure) : std::string());
    // Any failure removes the temporary, so a false from fill or a failed rename leaves no stray
    // file.
    unlinkat(parent.m_fd, temporary.c_str(), 0);
    return false;
}

bool Folder::remove(std::string_view relative, std::string& why) const
{
    Folder parent;
    std::string name;
    if (!parentOf(relative, parent, name, why))
        // nothing there to remove when the folder above is missing
        return errno == ENOENT;
    // The top-level entry follows the same steps as each entry in emptyFolder: unlink first, and
    // only for EISDIR or EPERM empty it as a folder.
    if (unlinkat(parent.m_fd, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
    {
        why = parent.m_path + name + " cannot be removed: " + reason(errno);
        return false;
    }
    const int child = openat(parent.m_fd, name.c_str(), kFolderFlags);
    if (child < 0)
    {
        why = parent.m_path + name + " cannot be removed: " + reason(errno);
        return false;
    }
    const bool emptied = emptyFolder(child, parent.m_path + name + "/", why, 0);
    close(child);
    if (!emptied)
        return false;
    // ENOENT after emptying means another process removed the folder, which counts as done.
    if (unlinkat(parent.m_fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    why = parent.m_path + name + " cannot be removed: " + reason(errno);
    return false;
}

bool Folder::removeEmptyFolder(std::string_view relative) const
{
    Folder parent;
    std::string name, why;
    // AT_REMOVEDIR fails on a folder that still holds anything, so no content is ever removed
    // here.
    return parentOf(relative, parent, name, why) && unlinkat(parent.m_fd, name.c_str(), AT_REMOVEDIR) == 0;
}

bool Folder::rename(std::string_view from, std::string_view to, std::string& why) const
{
    Folder fromParent, toParent;
    std::string fromName, toName;
    // Both parents are resolved without following links; `why` keeps the message of whichever
    // lookup failed first.
    if (!parentOf(from, fromParent, fromName, why) || !parentOf(to, toParent, toName, why))
        return false;
    if (renameat(fromParent.m_fd, fromName.c_str(), toParent.m_fd, toName.c_str()) == 0)
        return true;
    why = fromParent.m_path + fromName + " cannot be renamed: " + reason(errno);
    return false;
}

bool writeFileAt(const std::string& path, std::string_view content, mode_t mode, bool directFallback,
                 std::string& why)
{
    // "config.ini" gives folder "." and name "config.ini"; "/x" gives "/" and "x"; "/a/b/c" gives
    // "/a/b" and "c".
    const std::size_t slash = path.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : path.substr(0, slash);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const Folder folder = Folder::open(folderPath, false, why);
    if (!folder.isOpen())
        return false;
    if (folder.writeFile(name, content, mode, why))
        return true;
    // The fallback runs only on EACCES or EPERM left by writeFile, the errno it leaves when the
    // folder takes no new file.
    if (!directFallback || (errno != EACCES && errno != EPERM))
        return false;
    // There is no O_CREAT, so only an existing file is used; O_NONBLOCK keeps a FIFO from holding
    // up the open, and truncation waits until fstat shows a plain file.
    const int fd = openat(folder.descriptor(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        if (fd >= 0)
            close(fd);
        return false;
    }
    // The file is rewritten in place: truncated, then written, so it keeps its inode, owner and
    // mode, and `mode` is not applied.
    bool ok = ftruncate(fd, 0) == 0 && writeAll(fd, content.data(), content.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (!ok)
        why = path + " cannot be written: " + reason(errno);
    return ok;
}

} // namespace platform
