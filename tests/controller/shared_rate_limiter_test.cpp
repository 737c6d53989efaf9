// The budget that transfers on several threads share: a transfer that waits
// for its share is let go at once by whatever changes its prospects.
#include "controller/SharedRateLimiter.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>

Q_DECLARE_METATYPE(std::function<void(SharedRateLimiter&, std::atomic<bool>&)>)

namespace
{

using Action = std::function<void(SharedRateLimiter&, std::atomic<bool>&)>;

constexpr qint64 kNoLimit = std::numeric_limits<qint64>::max();

} // namespace

class SharedRateLimiterTest : public QObject
{
    Q_OBJECT

private slots:
    void grantsAtMostABurstAtOnce();
    void aWaitEndsAtOnce_data();
    void aWaitEndsAtOnce();
};

void SharedRateLimiterTest::grantsAtMostABurstAtOnce()
{
    SharedRateLimiter limiter;
    std::atomic<bool> stop{false};
    QCOMPARE(limiter.acquire(1024, stop), kNoLimit);
    // 4 MB/s: a burst is 1 MB, and the bucket starts empty
    limiter.setRate(4000000);
    QVERIFY(limiter.limited());
    const qint64 iGrant = limiter.acquire(100 * 1000 * 1000, stop);
    QCOMPARE(iGrant, RateLimiter::burstFor(4000000));
}

void SharedRateLimiterTest::aWaitEndsAtOnce_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<qint64>("granted");

    QTest::newRow("a cancel ends it with nothing")
        << Action(
               [](SharedRateLimiter& rLimiter, std::atomic<bool>& rStop)
               {
                   rStop = true;
                   rLimiter.wake();
               })
        << qint64(0);
    QTest::newRow("lifting the limit lets everything through")
        << Action([](SharedRateLimiter& rLimiter, std::atomic<bool>&) { rLimiter.setRate(0); }) << kNoLimit;
    QTest::newRow("a higher limit grants the share soon")
        << Action([](SharedRateLimiter& rLimiter, std::atomic<bool>&)
                  { rLimiter.setRate(1000 * 1000 * 1000); })
        << qint64(64 * 1024);
}

// At 1,000 bytes a second the share of 64 KiB is a minute away; whatever
// changes that ends the wait within moments.
void SharedRateLimiterTest::aWaitEndsAtOnce()
{
    QFETCH(Action, action);
    QFETCH(qint64, granted);

    SharedRateLimiter limiter;
    limiter.setRate(1000);
    std::atomic<bool> stop{false};
    std::future<qint64> waiter =
        std::async(std::launch::async, [&] { return limiter.acquire(64 * 1024, stop); });
    QVERIFY(waiter.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout);
    action(limiter, stop);
    QVERIFY(waiter.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
    QCOMPARE(waiter.get(), granted);
}

QTEST_APPLESS_MAIN(SharedRateLimiterTest)
#include "shared_rate_limiter_test.moc"
