#pragma once

#include <string>

namespace platform
{

// A per-user, machine-wide marker that only one process holds at a time. The
// operating system drops it when the holder ends, also after a crash, so no
// stale marker is ever left behind.
class SingleInstanceLock
{
public:
    // The lock file is named after `key` and lives in $XDG_RUNTIME_DIR, or in
    // /tmp (with the user id in its name) when that is not set.
    explicit SingleInstanceLock(const std::string& key);
    ~SingleInstanceLock();

    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the marker unless another holder has it. Never blocks.
    bool tryAcquire();
    bool isHeld() const { return m_fd >= 0; }
    void release();

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace platform
