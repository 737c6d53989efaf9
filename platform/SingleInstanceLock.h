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

    // Takes the marker unless another holder has it, or the lock file cannot
    // be trusted (see refusal()). Never blocks.
    bool tryAcquire();
    bool isHeld() const { return m_fd >= 0; }
    void release();

    const std::string& path() const { return m_path; }
    // Why the last tryAcquire() failed although no other holder may have the
    // marker: the lock file is a link (never followed), is not a plain file,
    // belongs to another user, or cannot be opened. A sentence for the user;
    // empty when another holder has the marker, or when it was taken.
    const std::string& refusal() const { return m_refusal; }

private:
    std::string m_path;
    std::string m_refusal;
    int m_fd = -1;
};

} // namespace platform
