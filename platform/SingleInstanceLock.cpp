#include "platform/SingleInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform
{

SingleInstanceLock::SingleInstanceLock(const std::string& key)
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir && *runtimeDir)
        m_path = std::string(runtimeDir) + "/" + key + ".lock";
    else // /tmp is shared by all users: keep one marker per user
        m_path = "/tmp/" + key + "-" + std::to_string(getuid()) + ".lock";
}

SingleInstanceLock::~SingleInstanceLock()
{
    release();
}

bool SingleInstanceLock::tryAcquire()
{
    if (m_fd >= 0)
        return true;
    m_refusal.clear();
    // In a shared folder anyone may have put something at the lock's name
    // first: a link is never followed, and someone else's file must not
    // decide for us. Either way the user hears which file is in the way.
    const std::string remedy = " Remove it, or set XDG_RUNTIME_DIR to a folder of your own.";
    const int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
    {
        const int error = errno;
        struct stat link;
        const bool bThere = lstat(m_path.c_str(), &link) == 0;
        if (bThere && S_ISLNK(link.st_mode))
            m_refusal = "The lock file " + m_path + " is a symbolic link, which is not followed." + remedy;
        else if (bThere && !S_ISREG(link.st_mode))
            m_refusal = "The lock file " + m_path + " is not a plain file." + remedy;
        else
            m_refusal = "The lock file " + m_path + " cannot be opened: " + std::strerror(error) + ".";
        return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        m_refusal = "The lock file " + m_path + " is not a plain file." + remedy;
    else if (info.st_uid != getuid())
        m_refusal = "The lock file " + m_path + " belongs to another user (uid " +
                    std::to_string(info.st_uid) + ")." + remedy;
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
