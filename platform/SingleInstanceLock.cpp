#include "platform/SingleInstanceLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform
{

namespace
{

const char* const kRemedy = " Remove it, or set XDG_RUNTIME_DIR to a folder of your own.";

// `folder`/`name`, without a doubled separator after a folder that ends in one
std::string joined(const std::string& folder, const std::string& name)
{
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A folder of `uid` that no one else can write, as the system makes a user's
// runtime folder.
bool isPrivateFolder(const std::string& path, uid_t uid)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == uid &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The passwd entry's home: cron, a service or sudo may set $HOME to anything,
// or not at all. $HOME only for a uid that has no entry.
std::string homeOf(uid_t uid)
{
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return found->pw_dir;
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

} // namespace

LockPlaces LockPlaces::ofThisProcess()
{
    LockPlaces places;
    places.uid = getuid();
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    places.runtimeDir = runtimeDir ? runtimeDir : "";
    places.home = homeOf(places.uid);
    return places;
}

SingleInstanceLock::SingleInstanceLock(const std::string& key, const LockPlaces& places) : m_places(places)
{
    const std::string name = key + ".lock";
    const std::string runUser = joined(places.runUserRoot, std::to_string(places.uid));
    if (!places.runtimeDir.empty())
        m_path = joined(places.runtimeDir, name);
    else if (isPrivateFolder(runUser, places.uid))
        m_path = joined(runUser, name);
    else if (!places.home.empty())
    {
        // never a shared folder such as /tmp: anyone could put a file at the
        // lock's name there first and keep every launcher of ours from starting
        m_ownFolder = joined(places.home, ".cache/velorin-launcher");
        m_path = joined(m_ownFolder, name);
    }
}

SingleInstanceLock::~SingleInstanceLock()
{
    release();
}

int SingleInstanceLock::openOwnFolder()
{
    // ~/.cache as well, for the user alone, as the desktop's programs make it;
    // a failure here shows when the folder is opened
    (void)mkdir(joined(m_places.home, ".cache").c_str(), 0700);
    (void)mkdir(m_ownFolder.c_str(), 0700);
    const std::string folder = "The lock folder " + m_ownFolder;
    const int fd = open(m_ownFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = errno;
        struct stat link;
        const bool bThere = lstat(m_ownFolder.c_str(), &link) == 0;
        if (bThere && S_ISLNK(link.st_mode))
            m_refusal = folder + " is a symbolic link, which is not followed." + kRemedy;
        else if (bThere && !S_ISDIR(link.st_mode))
            m_refusal = folder + " is not a folder." + kRemedy;
        else
            m_refusal = folder + " cannot be made or opened: " + std::strerror(error) +
                        ". Set XDG_RUNTIME_DIR to a folder of your own.";
        return -1;
    }
    struct stat info
    {
    };
    if (fstat(fd, &info) != 0 || info.st_uid != m_places.uid)
        m_refusal = folder + " belongs to another user (uid " + std::to_string(info.st_uid) + ")." + kRemedy;
    else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        m_refusal = folder + " can be written by other users." + kRemedy;
    if (!m_refusal.empty())
    {
        close(fd);
        return -1;
    }
    return fd;
}

bool SingleInstanceLock::tryAcquire()
{
    if (m_fd >= 0)
        return true;
    m_refusal.clear();
    if (m_path.empty())
    {
        m_refusal = "There is no folder for the lock file: XDG_RUNTIME_DIR is not set, /run/user/" +
                    std::to_string(m_places.uid) +
                    " is missing or not yours alone, and the home folder is not known. Set XDG_RUNTIME_DIR "
                    "to a folder of your own.";
        return false;
    }
    // below the folder of our own that was checked, never through a folder
    // put in its place afterwards
    int folder = AT_FDCWD;
    std::string name = m_path;
    if (!m_ownFolder.empty())
    {
        folder = openOwnFolder();
        if (folder < 0)
            return false;
        name = m_path.substr(m_path.rfind('/') + 1);
    }
    // Whatever folder XDG_RUNTIME_DIR names, someone else may have put
    // something at the lock's name first: a link is never followed, and
    // someone else's file must not decide for us. Either way the user hears
    // which file is in the way.
    const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    const int error = errno;
    struct stat link;
    const bool bThere = fd < 0 && fstatat(folder, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0;
    if (folder != AT_FDCWD)
        close(folder);
    if (fd < 0)
    {
        if (bThere && S_ISLNK(link.st_mode))
            m_refusal = "The lock file " + m_path + " is a symbolic link, which is not followed." + kRemedy;
        else if (bThere && !S_ISREG(link.st_mode))
            m_refusal = "The lock file " + m_path + " is not a plain file." + kRemedy;
        else
            m_refusal = "The lock file " + m_path + " cannot be opened: " + std::strerror(error) + ".";
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        m_refusal = "The lock file " + m_path + " is not a plain file." + kRemedy;
    else if (info.st_uid != m_places.uid)
        m_refusal = "The lock file " + m_path + " belongs to another user (uid " +
                    std::to_string(info.st_uid) + ")." + kRemedy;
    if (!m_refusal.empty())
    {
        close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void SingleInstanceLock::exportPath() const
{
    if (m_fd >= 0)
        setenv(kLockPathVariable, m_path.c_str(), 1);
}

void SingleInstanceLock::release()
{
    if (m_fd < 0)
        return;
    // the file stays: removing it would let a third process lock a new inode
    // while a second one still waits on the old
    close(m_fd);
    m_fd = -1;
}

} // namespace platform
