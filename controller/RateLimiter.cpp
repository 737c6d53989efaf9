#include "controller/RateLimiter.h"

#include <algorithm>
#include <limits>

namespace
{

// the budget's unit is a millionth of a byte: rate x microseconds
constexpr qint64 kParts = 1000 * 1000;

} // namespace

qint64 RateLimiter::burstFor(qint64 iBytesPerSecond)
{
    if (iBytesPerSecond <= 0)
        return 0;
    return std::clamp(iBytesPerSecond / 4, kMinBurst, kMaxBurst);
}

void RateLimiter::setRate(qint64 iBytesPerSecond, qint64 iNowUs)
{
    iBytesPerSecond = std::max<qint64>(iBytesPerSecond, 0);
    if (m_rate > 0)
    {
        // what the old rate brought until now is kept, as far as it fits
        refill(iNowUs);
    }
    else
    {
        m_budget = 0;
        m_lastUs = iNowUs;
    }
    m_rate = iBytesPerSecond;
    m_burst = burstFor(iBytesPerSecond);
    if (m_rate == 0)
        m_budget = 0;
    else
        m_budget = std::min(m_budget, m_burst * kParts);
}

void RateLimiter::refill(qint64 iNowUs)
{
    if (iNowUs <= m_lastUs)
        return;
    const qint64 iElapsed = iNowUs - m_lastUs;
    m_lastUs = iNowUs;
    const qint64 iFull = m_burst * kParts;
    if (m_budget >= iFull)
        return;
    // compared before multiplying: a long pause fills the bucket without
    // overflowing the product
    const qint64 iRoom = iFull - m_budget;
    if (iElapsed > iRoom / m_rate)
        m_budget = iFull;
    else
        m_budget += m_rate * iElapsed;
}

qint64 RateLimiter::available(qint64 iNowUs)
{
    if (!limited())
        return std::numeric_limits<qint64>::max();
    refill(iNowUs);
    return m_budget > 0 ? m_budget / kParts : 0;
}

void RateLimiter::take(qint64 iBytes, qint64 iNowUs)
{
    if (!limited() || iBytes <= 0)
        return;
    refill(iNowUs);
    m_budget -= iBytes * kParts;
}

qint64 RateLimiter::waitFor(qint64 iBytes, qint64 iNowUs)
{
    if (!limited())
        return 0;
    refill(iNowUs);
    const qint64 iWanted = std::clamp<qint64>(iBytes, 0, m_burst) * kParts;
    if (m_budget >= iWanted)
        return 0;
    return (iWanted - m_budget + m_rate - 1) / m_rate;
}
