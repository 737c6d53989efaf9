#pragma once

#include "net/thread/Sync.h"

#include <condition_variable>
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
    bool IsOwnedByCurrentThread();

    void lock() { Lock(INFINITE); }
    bool try_lock() { return Lock(0); }
    void unlock() { Unlock(); }

private:
    // Ownership is kept by hand over a plain mutex that is only ever held for
    // a moment: timed locks then need no native timed-lock call, which thread
    // checkers do not all follow.
    std::mutex m_guard;
    std::condition_variable m_released;
    std::thread::id m_owner;
    unsigned m_depth = 0;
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

// Holds two mutexes, always taken in the same (address) order, so that two
// threads copying objects into each other cannot deadlock.
class PairLock
{
public:
    PairLock(Mutex& a, Mutex& b) : m_first(&a < &b ? a : b), m_second(&a < &b ? b : a)
    {
        m_first.Lock(INFINITE);
        m_second.Lock(INFINITE);
    }
    ~PairLock()
    {
        m_second.Unlock();
        m_first.Unlock();
    }

    PairLock(const PairLock&) = delete;
    PairLock& operator=(const PairLock&) = delete;

private:
    Mutex& m_first;
    Mutex& m_second;
};

} // namespace tVorn
