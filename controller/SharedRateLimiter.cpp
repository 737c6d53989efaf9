/*
 * Puts a mutex around one RateLimiter and feeds it microseconds from a steady clock started at
 * construction, so every caller shares one budget on one time base. setRate and wake raise a
 * generation count and notify the condition variable, which ends waits in acquire; acquire then
 * works everything out again from the new state.
 */
#include "controller/SharedRateLimiter.h"

#include <algorithm>
#include <limits>

SharedRateLimiter::SharedRateLimiter() : m_start(std::chrono::steady_clock::now()) {}

qint64 SharedRateLimiter::nowUs() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start)
        .count();
}

void SharedRateLimiter::setRate(qint64 iBytesPerSecond)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_limiter.setRate(iBytesPerSecond, nowUs());
        m_limited = m_limiter.limited();
        ++m_uiGeneration;
    }
    m_changed.notify_all();
}

qint64 SharedRateLimiter::available()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limiter.available(nowUs());
}

void SharedRateLimiter::take(qint64 iBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limiter.take(iBytes, nowUs());
}

qint64 SharedRateLimiter::waitForUs(qint64 iBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limiter.waitFor(iBytes, nowUs());
}

qint64 SharedRateLimiter::acquire(qint64 iWanted, const std::atomic<bool>& rStop)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;)
    {
        if (rStop.load())
            return 0;
        if (!m_limiter.limited())
            return std::numeric_limits<qint64>::max();
        const qint64 iNow = nowUs();
        // A grant is at least 1 and at most a burst: asking for 65536 with a 16384 burst grants
        // 16384, and asking for 0 grants 1.
        const qint64 iGrant = std::clamp<qint64>(iWanted, 1, m_limiter.burst());
        const qint64 iWaitUs = m_limiter.waitFor(iGrant, iNow);
        if (iWaitUs == 0)
        {
            m_limiter.take(iGrant, iNow);
            return iGrant;
        }
        // The wait ends after the computed time, on a new generation, or on stop. The loop then
        // checks again rather than taking bytes directly.
        const quint64 uiGeneration = m_uiGeneration;
        m_changed.wait_for(lock, std::chrono::microseconds(iWaitUs),
                           [&] { return m_uiGeneration != uiGeneration || rStop.load(); });
    }
}

void SharedRateLimiter::wake()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_uiGeneration;
    }
    m_changed.notify_all();
}
