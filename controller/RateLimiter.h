#pragma once

#include <QtGlobal>

// A token bucket: bytes pass at `rate()` a second on average, with bursts of
// at most `burst()` bytes. It holds no clock. Every call is told the time, in
// microseconds on a clock that does not go back (a time earlier than one
// already seen counts as that one), so the same calls always get the same
// answers.
//
// A limiter that is switched on starts empty: the first bytes pass once their
// time has come, so no second of a download brings more than the rate plus
// what the bucket gathered while nothing was read.
class RateLimiter
{
public:
    // A burst is a quarter of a second of the rate, within these bounds: at
    // least one read of a reply's buffer, and at most what a very high limit
    // would let through at once.
    static constexpr qint64 kMinBurst = 64 * 1024;
    static constexpr qint64 kMaxBurst = 64 * 1024 * 1024;

    // Bytes a second; 0 lets everything through.
    void setRate(qint64 iBytesPerSecond, qint64 iNowUs);
    qint64 rate() const { return m_rate; }
    bool limited() const { return m_rate > 0; }
    // The most the bucket holds; 0 when nothing is limited.
    qint64 burst() const { return m_burst; }
    static qint64 burstFor(qint64 iBytesPerSecond);

    // Whole bytes that may pass now; a very large number when nothing is
    // limited, 0 while earlier bytes are still owed.
    qint64 available(qint64 iNowUs);
    // Counts bytes that passed. They may be more than were available (bytes
    // that had already arrived): what is owed is paid before anything else
    // passes.
    void take(qint64 iBytes, qint64 iNowUs);
    // Microseconds until `iBytes` may pass, 0 when they may now. More than a
    // burst is never available at once: a larger number waits for a full
    // bucket.
    qint64 waitFor(qint64 iBytes, qint64 iNowUs);

private:
    // Adds what the time since the last call brought, up to a burst.
    void refill(qint64 iNowUs);

    qint64 m_rate = 0;
    qint64 m_burst = 0;
    // The budget in millionths of a byte, so that a refill is exactly
    // rate x microseconds and no fraction of a byte is lost between calls;
    // below 0 while bytes are owed.
    qint64 m_budget = 0;
    qint64 m_lastUs = 0;
};
