/*
 * Computes the delay before each packet that steers a socket's send rate toward a bits-per-second
 * target. One mutex guards the target, the stopwatch and the last delay.
 */
#include "net/transport/SocketRateLimiter.h"

#include <algorithm>

namespace nVorn
{

using tVorn::MutexLock;

void SocketRateLimiter::SetTarget(std::uint32_t bitsPerSecond)
{
    MutexLock lock(m_mutex);
    m_target = bitsPerSecond;
}

std::uint32_t SocketRateLimiter::GetTarget() const
{
    MutexLock lock(m_mutex);
    return m_target;
}

std::uint32_t SocketRateLimiter::DelayFor(std::size_t bytes)
{
    MutexLock lock(m_mutex);
    const double elapsed = m_watch.Lap(0);
    if (m_target == 0)
        return 0;
    const double target = m_target;
    // Sending faster than the target pushes the ratio up, and the delay with it.
    double ratio = 2.0;
    if (elapsed > 0.0)
    {
        const double rate = static_cast<double>(bytes) * 8.0 / elapsed;
        // Target 1000, measured 1000: ratio 1.0, so the delay is kept; measured 500: ratio 0,
        // clamped to 0.01, so the delay shrinks a hundredfold.
        ratio = std::clamp((2.0 * rate - target) / target, 0.01, 2.0);
    }
    if (ratio >= 0.98 && ratio <= 1.02)
        return m_delayMs;
    // A zero delay restarts from kFirstDelayMs, since scaling zero would keep it zero.
    const double base = m_delayMs != 0 ? m_delayMs : kFirstDelayMs;
    m_delayMs = static_cast<std::uint32_t>(base * ratio);
    return m_delayMs;
}

} // namespace nVorn
