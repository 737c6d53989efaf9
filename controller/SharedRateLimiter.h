#pragma once

#include "controller/RateLimiter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// One RateLimiter for transfers on several threads, on a clock of its own. A
// thread that reads on its own waits in `acquire` for its share; one that is
// woken by an event loop asks `available` and `waitFor` and counts with
// `take`. A change of the rate and `wake` end every wait at once.
class SharedRateLimiter
{
public:
    SharedRateLimiter();

    void setRate(qint64 iBytesPerSecond);
    // Read without the lock: a transfer that finds no limit reads on.
    bool limited() const { return m_limited.load(std::memory_order_relaxed); }

    qint64 available();
    void take(qint64 iBytes);
    qint64 waitForUs(qint64 iBytes);

    // Waits until up to `iWanted` bytes (at most a burst) may pass, counts
    // them and returns how many; at once a very large number when nothing is
    // limited, and 0 when `rStop` was set (then `wake` ends the wait).
    qint64 acquire(qint64 iWanted, const std::atomic<bool>& rStop);
    // Ends the waits in `acquire`, so that they look at their stop flag.
    void wake();

private:
    qint64 nowUs() const;

    const std::chrono::steady_clock::time_point m_start;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    RateLimiter m_limiter;
    std::atomic<bool> m_limited{false};
    // counts rate changes and wakes, so that a waiter sees them
    quint64 m_uiGeneration = 0;
};
