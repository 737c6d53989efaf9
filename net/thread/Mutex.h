#pragma once

#include "net/thread/Sync.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tVorn
{

// A mutex that its owner may take again (recursive) and that others can wait
// for with a time-out. Also usable with std::lock_guard / std::unique_lock.
class Mutex : public Sync
{
public:
    Mutex() = default;
    ~Mutex() override = default;

    // True once the calling thread owns the mutex; INFINITE waits without limit.
    bool Lock(std::uint32_t timeoutMs = INFINITE);
    // False when the calling thread does not own the mutex.
    bool Unlock();
    bool IsOwnedByCurrentThread() const
    {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    void lock() { Lock(INFINITE); }
    bool try_lock() { return Lock(0); }
    void unlock() { Unlock(); }

private:
    std::recursive_timed_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    unsigned m_depth = 0; // touched only by the owner
};

// Holds a Mutex for a scope.
class MutexLock
{
public:
    explicit MutexLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(INFINITE); }
    ~MutexLock() { m_mutex.Unlock(); }

    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_mutex;
};

} // namespace tVorn
