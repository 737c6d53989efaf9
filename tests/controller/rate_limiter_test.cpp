// The download limit's token bucket as tables: each row is a run of calls at
// given times, with what each call must answer. No clock is involved.
#include "controller/RateLimiter.h"

#include <QVector>
#include <QtTest>

#include <limits>

namespace
{

// One call in a row's run. kind picks the limiter method, atUs is the time in microseconds handed
// to it, value is a rate or a byte count, and expected is checked only for Available and WaitFor.
struct Step
{
    enum Kind
    {
        SetRate,
        Available,
        Take,
        WaitFor
    };
    Kind kind;
    qint64 atUs;
    qint64 value;
    // the answer of Available and WaitFor
    qint64 expected;
};

// Shorthand builders that keep each table row on a few lines; each leaves unused fields at 0.
Step setRate(qint64 iAtUs, qint64 iBytesPerSecond)
{
    return {Step::SetRate, iAtUs, iBytesPerSecond, 0};
}

Step available(qint64 iAtUs, qint64 iExpected)
{
    return {Step::Available, iAtUs, 0, iExpected};
}

Step take(qint64 iAtUs, qint64 iBytes)
{
    return {Step::Take, iAtUs, iBytes, 0};
}

Step waitFor(qint64 iAtUs, qint64 iBytes, qint64 iExpectedUs)
{
    return {Step::WaitFor, iAtUs, iBytes, iExpectedUs};
}

using Steps = QVector<Step>;

constexpr qint64 kSecond = 1000 * 1000;
// What available answers while the limiter is off, as the "off" rows require.
constexpr qint64 kUnlimited = std::numeric_limits<qint64>::max();

} // namespace

// Registering the metatype lets QTest carry a whole Steps vector in one data column.
Q_DECLARE_METATYPE(Steps)

class RateLimiterTest : public QObject
{
    Q_OBJECT

private slots:
    void burst_data();
    void burst();
    void steps_data();
    void steps();
};

// burstFor must give a quarter second of the rate, raised to at least 64 KiB and capped at 64 MiB,
// or 0 for a rate of zero or below. For example, 10^10 / 4 = 2.5 × 10^9, which is above 67108864
// and so is capped.
void RateLimiterTest::burst_data()
{
    QTest::addColumn<qint64>("rate");
    QTest::addColumn<qint64>("burst");

    QTest::newRow("off holds nothing") << qint64(0) << qint64(0);
    QTest::newRow("a rate below zero is off") << qint64(-5) << qint64(0);
    QTest::newRow("a slow rate still passes one read") << qint64(1000) << qint64(64 * 1024);
    // Here 262140 / 4 = 65535, one byte below 64 KiB, so the floor raises the burst to 65536.
    QTest::newRow("just under the bound") << qint64(4 * 64 * 1024 - 4) << qint64(64 * 1024);
    QTest::newRow("a quarter second of 1 MB/s") << qint64(1000000) << qint64(250000);
    QTest::newRow("a quarter second of 20 MB/s") << qint64(20000000) << qint64(5000000);
    QTest::newRow("a very high rate is capped") << qint64(10000000000) << qint64(64 * 1024 * 1024);
}

void RateLimiterTest::burst()
{
    QFETCH(qint64, rate);
    QFETCH(qint64, burst);
    QCOMPARE(RateLimiter::burstFor(rate), burst);
    RateLimiter limiter;
    limiter.setRate(rate, 0);
    QCOMPARE(limiter.burst(), burst);
    // limited() must be true exactly for a positive rate, which are the same rows that have a
    // nonzero burst.
    QCOMPARE(limiter.limited(), rate > 0);
}

// Taken together the rows define the bucket. It starts empty when switched on and fills at the
// rate up to the burst. take spends bytes, going into debt beyond what is there. waitFor answers
// in microseconds how long until the bytes asked for are there.
void RateLimiterTest::steps_data()
{
    QTest::addColumn<Steps>("steps");

    QTest::newRow("off lets everything through") << Steps{available(0, kUnlimited), take(0, 1 << 30),
                                                          available(1, kUnlimited), waitFor(1, 1 << 30, 0)};
    QTest::newRow("switched on, it starts empty and fills at the rate")
        << Steps{setRate(0, 1000000), available(0, 0), available(1000, 1000), available(100000, 100000)};
    QTest::newRow("it fills no further than a quarter second")
        << Steps{setRate(0, 1000000), available(10 * kSecond, 250000), available(20 * kSecond, 250000)};
    QTest::newRow("a slow rate gathers up to 64 KiB")
        << Steps{setRate(0, 1000), available(1000 * kSecond, 65536)};
    QTest::newRow("what passes is spent")
        << Steps{setRate(0, 1000000),        available(kSecond, 250000), take(kSecond, 200000),
                 available(kSecond, 50000),  take(kSecond, 50000),       available(kSecond, 0),
                 available(kSecond + 10, 10)};
    // Taking 100000 bytes at time 0 with nothing available leaves a debt of 100000. By 50000 us
    // half of it is paid, so 50000 is still owed; one more byte needs 50001 bytes at 1 byte/us,
    // which is 50001 us.
    QTest::newRow("bytes beyond the budget are owed, and paid before any pass")
        << Steps{setRate(0, 1000000),      take(0, 100000),      available(50000, 0),
                 waitFor(50000, 1, 50001), available(100000, 0), available(100001, 1)};
    // At 3 bytes/s the bucket holds 0.999999 bytes at 333333 us and 1.2 at 400000 us. The
    // remainders carry over to later calls, so the bucket reaches exactly 3 bytes at one second.
    QTest::newRow("fractions of a byte add up across calls")
        << Steps{setRate(0, 3), available(333333, 0), available(400000, 1), available(800000, 2),
                 available(kSecond, 3)};
    // 20 MB/s is 20 bytes/us, and 65536 / 20 = 3276.8, rounded up to 3277 us. At 3276 us the
    // bucket holds only 65520 bytes; at 3277 us it holds 65540, so the wait becomes 0.
    QTest::newRow("the wait for one read of a reply at 20 MB/s")
        << Steps{setRate(0, 20000000), waitFor(0, 65536, 3277), available(3276, 65520),
                 available(3277, 65540), waitFor(3277, 65536, 0)};
    // 40000 bytes are already there, so only 60000 more are missing: 60000 us at 1 byte/us.
    QTest::newRow("the wait counts what is there")
        << Steps{setRate(0, 1000000), available(40000, 40000), waitFor(40000, 100000, 60000)};
    // A request larger than the 65536-byte burst does not wait for its whole size. It waits for a
    // full bucket, 65536 bytes at 1000 B/s, and after that it gets 0.
    QTest::newRow("more than a burst waits for a full bucket")
        << Steps{setRate(0, 1000), waitFor(0, 1000000, 65536 * kSecond / 1000),
                 waitFor(65536 * kSecond / 1000, 1000000, 0)};
    // The 5000000 bytes gathered at 20 MB/s are cut to the new burst of 250000. Since the bucket
    // is already full, it still holds 250000 a millisecond later.
    QTest::newRow("a lower rate keeps what fits its burst")
        << Steps{setRate(0, 20000000), available(kSecond, 5000000), setRate(kSecond, 1000000),
                 available(kSecond, 250000), available(kSecond + 1000, 250000)};
    // The 100000 bytes gathered stay. Then 50000 us at 2 bytes/us adds 100000, giving 200000,
    // which is still below the new burst of 500000.
    QTest::newRow("a higher rate keeps the budget and fills faster") << Steps{
        setRate(0, 1000000), available(100000, 100000), setRate(100000, 2000000), available(150000, 200000)};
    // The debt of 300000 is paid at 1 byte/us until 100000 us, leaving 200000 owed. At 2 bytes/us
    // that is paid off by 200000 us, so at 200001 us the bucket holds 2.
    QTest::newRow("a debt stays owed when the rate changes")
        << Steps{setRate(0, 1000000),  take(0, 300000),       setRate(100000, 2000000),
                 available(200000, 0), waitFor(200000, 0, 0), available(200001, 2)};
    // While off, the answer is kUnlimited. Switched on again, the bucket starts at 0, not with the
    // 250000 it held before.
    QTest::newRow("switched off, then on again, it starts empty")
        << Steps{setRate(0, 1000000),           available(kSecond, 250000),
                 setRate(kSecond, 0),           available(2 * kSecond, kUnlimited),
                 setRate(3 * kSecond, 1000000), available(3 * kSecond, 0)};
    // Going back to 500 us neither drains nor fills the bucket. The latest time seen is kept, so
    // the bucket is 1000 again at 1000 us and grows by one byte by 1001 us.
    QTest::newRow("a time before one already seen brings nothing")
        << Steps{setRate(0, 1000000), available(1000, 1000), available(500, 1000), available(1000, 1000),
                 available(1001, 1001)};
    // This rate times this pause in seconds is far beyond the range of qint64; the row requires
    // the answer to be exactly the 64 MiB burst all the same.
    QTest::newRow("a very long pause at a very high rate fills the bucket exactly") << Steps{
        setRate(0, 10000000000), available(std::numeric_limits<qint64>::max() / 2, 64 * 1024 * 1024)};
}

void RateLimiterTest::steps()
{
    QFETCH(Steps, steps);
    RateLimiter limiter;
    // SetRate and Take answer nothing and continue the loop, so only Available and WaitFor reach
    // the check below.
    for (int i = 0; i < steps.size(); ++i)
    {
        const Step& rStep = steps[i];
        qint64 iAnswer = 0;
        switch (rStep.kind)
        {
        case Step::SetRate:
            limiter.setRate(rStep.value, rStep.atUs);
            continue;
        case Step::Take:
            limiter.take(rStep.value, rStep.atUs);
            continue;
        case Step::Available:
            iAnswer = limiter.available(rStep.atUs);
            break;
        case Step::WaitFor:
            iAnswer = limiter.waitFor(rStep.value, rStep.atUs);
            break;
        }
        // The message gives the 1-based step number and its time, so a failing row points to the
        // step that broke.
        QVERIFY2(iAnswer == rStep.expected, qPrintable(QStringLiteral("step %1 at %2 us: %3, expected %4")
                                                           .arg(i + 1)
                                                           .arg(rStep.atUs)
                                                           .arg(iAnswer)
                                                           .arg(rStep.expected)));
    }
}

QTEST_APPLESS_MAIN(RateLimiterTest)
#include "rate_limiter_test.moc"
