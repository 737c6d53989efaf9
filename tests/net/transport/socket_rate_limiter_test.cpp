#include "net/transport/SocketRateLimiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using nVorn::SocketRateLimiter;

TEST(SocketRateLimiterTest, NoTargetMeansNoDelay)
{
    SocketRateLimiter limiter;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(limiter.DelayFor(4096), 0u);
}

TEST(SocketRateLimiterTest, SendingTooFastDoublesTheDelay)
{
    // 4096 bytes within microseconds is far above 8 kbit/s: the ratio is
    // capped at 2 and the delay grows from 10 ms.
    SocketRateLimiter limiter;
    limiter.SetTarget(8000);
    EXPECT_EQ(limiter.DelayFor(4096), 20u);
    EXPECT_EQ(limiter.DelayFor(4096), 40u);
    EXPECT_EQ(limiter.DelayFor(4096), 80u);
}

TEST(SocketRateLimiterTest, SendingTooSlowShrinksTheDelay)
{
    SocketRateLimiter limiter;
    limiter.SetTarget(8000);
    ASSERT_EQ(limiter.DelayFor(4096), 20u);
    ASSERT_EQ(limiter.DelayFor(4096), 40u);
    // One byte after 50 ms is 160 bit/s: the ratio bottoms out at 0.01.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(limiter.DelayFor(1), 0u) << "40 ms x 0.01, truncated";
}
