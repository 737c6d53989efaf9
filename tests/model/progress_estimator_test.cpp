/*
 * Checks the progress estimator with Qt Test tables. The rate test replays one file's download as
 * reports 100 ms apart, on a clock the test advances itself, then asks for the rate and the time
 * left at the last report's time. The total test replays start, file and progress calls and reads
 * the run's byte total and the bytes done. An estimate that must be absent is written as the kNone
 * sentinel, and any other estimate is compared within a small relative tolerance.
 */
#include "progress_estimator_test.h"

#include "model/ProgressEstimator.h"

#include <QTest>

#include <vector>

namespace
{

// Decimal megabytes, so 1e6 in the rate column is 1 MB/s.
constexpr qint64 kMB = 1000 * 1000;
// the bytes of a segment that starts the file again, as a retry does
constexpr qint64 kRetry = -1;

// `bytes` spread over `ms` in reports 100 ms apart, as a download reports
// them; a segment of 0 ms is one report of all its bytes at once (a burst).
struct Segment
{
    qint64 ms;
    qint64 bytes;
};
using Feed = std::vector<Segment>;

// what the run was told, in order: the run, a file under way, its progress
struct Step
{
    enum Kind
    {
        Start,
        File,
        Progress
    };
    Kind kind;
    qint64 first;  // file count, file index or bytes done
    qint64 second; // total bytes, file count or file size
};
using Steps = std::vector<Step>;

// none: the estimate is expected to say nothing
constexpr double kNone = -1.0;

// Passes when absence matches kNone; otherwise the value must lie within 0.1 % of the expected one
// plus 1e-9. An expected 2.98e6 accepts about 2.977e6 to 2.983e6, and an expected 0.0 needs a rate
// within 1e-9 of zero.
void compareEstimate(const std::optional<double>& rActual, double dExpected, const char* pszWhat)
{
    if (dExpected == kNone)
    {
        QVERIFY2(!rActual, qPrintable(QStringLiteral("%1: %2, none expected")
                                          .arg(QLatin1String(pszWhat))
                                          .arg(rActual.value_or(0.0))));
        return;
    }
    QVERIFY2(rActual, qPrintable(QStringLiteral("%1: none").arg(QLatin1String(pszWhat))));
    QVERIFY2(
        qAbs(*rActual - dExpected) <= dExpected * 1e-3 + 1e-9,
        qPrintable(
            QStringLiteral("%1: %2, %3 expected").arg(QLatin1String(pszWhat)).arg(*rActual).arg(dExpected)));
}

} // namespace

// QTest::addColumn and QFETCH need the two vector types registered as Qt metatypes before they can
// be table columns.
Q_DECLARE_METATYPE(Feed)
Q_DECLARE_METATYPE(Steps)

// One file of `size` bytes fed segment by segment; the rate and the time
// left are asked for at the end of the feed.
void ProgressEstimatorTest::rateAndTimeLeft_data()
{
    QTest::addColumn<Feed>("feed");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<double>("rate");
    QTest::addColumn<double>("secondsLeft");

    // 100 reports of 100 kB at t=100..10000 ms give 1 MB/s, and the 10 MB left of 20 MB take 10 s.
    QTest::newRow("a steady rate is the rate") << Feed{{10000, 10 * kMB}} << 20 * kMB << 1e6 << 10.0;
    // Ten reports up to t=1000 give no estimate yet. The next row has one report more: the 1.0 MB
    // after the first report, over the 1.0 s since it, is 1 MB/s, and the 18.9 MB left take 18.9
    // s.
    QTest::newRow("nothing during the first second") << Feed{{1000, 1 * kMB}} << 20 * kMB << kNone << kNone;
    // the first report only starts the clock: how long its bytes took is not known
    QTest::newRow("a second after the bytes first moved")
        << Feed{{1100, 1100 * 1000}} << 20 * kMB << 1e6 << 18.9;
    // Even after 3 s, with no bytes moved there is no rate to give.
    QTest::newRow("reports that move nothing give nothing") << Feed{{3000, 0}} << 20 * kMB << kNone << kNone;
    // The rows take the window to be 5 s. At t=12000 it holds the reports at 7100..10000, 3 MB in
    // all, so the rate is 0.6 MB/s and the 10 MB left take 16.7 s.
    QTest::newRow("a stall lowers the rate, the time left grows")
        << Feed{{10000, 10 * kMB}, {2000, 0}} << 20 * kMB << 0.6e6 << 10.0 / 0.6;
    // The window (10000, 15000] holds no bytes, so the rate is 0 and no time left can be divided
    // out of it.
    QTest::newRow("a stall as long as the window: a rate of 0, no time left")
        << Feed{{10000, 10 * kMB}, {5000, 0}} << 20 * kMB << 0.0 << kNone;
    // At t=10100 the window holds 49 reports of 0.1 MB plus the 10 MB burst. That is 14.9 MB over
    // 5 s, so 2.98 MB/s, and the 20 MB left of 40 take about 6.7 s.
    QTest::newRow("a burst counts by its share of the window")
        << Feed{{10000, 10 * kMB}, {100, 10 * kMB}} << 40 * kMB << 2.98e6 << 20.0 / 2.98;
    // At t=15100 the window (10100, 15100] leaves the burst out and keeps the 5 MB after it, so
    // the rate is 1 MB/s and the 15 MB left take 15 s.
    QTest::newRow("after a burst the rate is back once the window has passed")
        << Feed{{10000, 10 * kMB}, {100, 10 * kMB}, {5000, 5 * kMB}} << 40 * kMB << 1e6 << 15.0;
    // Both the last report of the first segment and the burst are at t=5000, which is the window's
    // start at t=10000, so neither counts. 5 MB over 5 s gives 1 MB/s, and the 5 MB left take 5 s.
    QTest::newRow("reports of one moment count at that moment")
        << Feed{{5000, 5 * kMB}, {0, 5 * kMB}, {5000, 5 * kMB}} << 20 * kMB << 1e6 << 5.0;
    // the average since the start would still say 0.84 MB/s
    QTest::newRow("a slowdown shows within the window")
        << Feed{{20000, 20 * kMB}, {5000, 1 * kMB}} << 40 * kMB << 0.2e6 << 95.0;
    // The done count drops from 10 MB to 0 without going negative in the rate. At t=15000 the 5 MB
    // since the retry give 1 MB/s, and the 15 MB left of 20 take 15 s.
    QTest::newRow("a retry starts the file again, the rate stays positive")
        << Feed{{10000, 10 * kMB}, {0, kRetry}, {5000, 5 * kMB}} << 20 * kMB << 1e6 << 15.0;
}

// A run of one file. The clock starts at 0 and moves only in the 100 ms steps, so a burst lands at
// the time of the report before it.
void ProgressEstimatorTest::rateAndTimeLeft()
{
    QFETCH(Feed, feed);
    QFETCH(qint64, size);
    QFETCH(double, rate);
    QFETCH(double, secondsLeft);

    ProgressEstimator estimate;
    estimate.start(1);
    estimate.fileStarted(0, 1);
    qint64 qintNow = 0;
    qint64 qintDone = 0;
    for (const Segment& rSegment : feed)
    {
        // The file starts again from zero bytes, while the clock runs on.
        if (rSegment.bytes == kRetry)
        {
            estimate.fileStarted(0, 1);
            qintDone = 0;
            continue;
        }
        if (rSegment.ms == 0)
        {
            qintDone += rSegment.bytes;
            estimate.fileProgress(qintNow, qintDone, size);
            continue;
        }
        // Bytes per report is bytes / (ms / 100) in integers. Each row's segments divide evenly:
        // 1.1 MB over 11 reports is 100000 bytes each.
        const qint64 qintReports = rSegment.ms / 100;
        for (qint64 i = 0; i < qintReports; ++i)
        {
            qintNow += 100;
            qintDone += rSegment.bytes / qintReports;
            estimate.fileProgress(qintNow, qintDone, size);
        }
    }
    // Both the rate and the time left are asked for at the last report's time.
    compareEstimate(estimate.bytesPerSecond(qintNow), rate, "rate");
    compareEstimate(estimate.secondsLeft(qintNow), secondsLeft, "seconds left");
}

void ProgressEstimatorTest::totalOfTheRun_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<qint64>("total"); // -1: none
    QTest::addColumn<bool>("extrapolated");
    QTest::addColumn<qint64>("done");

    // A total given at the start is taken as it stands (30, not extrapolated), even though the
    // file reports a size of 12.
    QTest::newRow("a total given for the run")
        << Steps{{Step::Start, 3, 30}, {Step::File, 0, 3}, {Step::Progress, 5, 12}} << qint64(30) << false
        << qint64(5);
    // With one file and no run total, the file's reported size of 20 is the total.
    QTest::newRow("one file: its size")
        << Steps{{Step::Start, 1, 0}, {Step::File, 0, 1}, {Step::Progress, 5, 20}} << qint64(20) << false
        << qint64(5);
    // No size has been reported yet, so there is no total and nothing is done.
    QTest::newRow("no size seen yet")
        << Steps{{Step::Start, 3, 0}, {Step::File, 0, 3}} << qint64(-1) << false << qint64(0);
    // A size of -1 gives no total, yet the 5 bytes done still count.
    QTest::newRow("a size not known: no total")
        << Steps{{Step::Start, 1, 0}, {Step::File, 0, 1}, {Step::Progress, 5, -1}} << qint64(-1) << false
        << qint64(5);
    // Files 0 and 1 came to 10 and 30 bytes, an average of 20. Files 2 and 3 are still to come, so
    // the total is 40 + 2 × 20 = 80, with 40 done.
    QTest::newRow("files to come at the average of those seen")
        << Steps{{Step::Start, 4, 0}, {Step::File, 0, 4},       {Step::Progress, 10, 10},
                 {Step::File, 1, 4},  {Step::Progress, 30, 30}, {Step::File, 2, 4}}
        << qint64(80) << true << qint64(40);
    // File 2 reports a size of 50, so the sizes 10, 30 and 50 average 30. One file is left: 90 +
    // 30 = 120, with 10 + 30 + 5 = 45 done.
    QTest::newRow("the file under way counts once its size is known")
        << Steps{{Step::Start, 4, 0},      {Step::File, 0, 4}, {Step::Progress, 10, 10}, {Step::File, 1, 4},
                 {Step::Progress, 30, 30}, {Step::File, 2, 4}, {Step::Progress, 5, 50}}
        << qint64(120) << true << qint64(45);
    // File 0 never reported, so it counts as 0. The average of 0 and 10 is 5, and one file is
    // left: 0 + 10 + 5 = 15.
    QTest::newRow("a file without progress counts as empty")
        << Steps{{Step::Start, 3, 0}, {Step::File, 1, 3}, {Step::Progress, 10, 10}} << qint64(15) << true
        << qint64(10);
    // The restarted file 0 counts once, at size 10, and only its second try's 10 bytes are done.
    // One file is left at the average of 10, giving 20.
    QTest::newRow("a retry does not count the file twice")
        << Steps{{Step::Start, 2, 0}, {Step::File, 0, 2},       {Step::Progress, 5, 10},
                 {Step::File, 0, 2},  {Step::Progress, 10, 10}, {Step::File, 1, 2}}
        << qint64(20) << true << qint64(10);
    // File index 2 of 2 is past the last file, so nothing is left to estimate and 40 is exact.
    QTest::newRow("every file done") << Steps{{Step::Start, 2, 0},      {Step::File, 0, 2},
                                              {Step::Progress, 10, 10}, {Step::File, 1, 2},
                                              {Step::Progress, 30, 30}, {Step::File, 2, 2}}
                                     << qint64(40) << false << qint64(40);
    // a verification's first file reports before the count of files is known
    QTest::newRow("no count yet: the file under way")
        << Steps{{Step::Start, 0, 0}, {Step::Progress, 5, 100}} << qint64(100) << false << qint64(5);
}

// Each step moves the clock by 100 ms. The kinds map to start(count, total), fileStarted(index,
// count) and fileProgress(now, done, size).
void ProgressEstimatorTest::totalOfTheRun()
{
    QFETCH(Steps, steps);
    QFETCH(qint64, total);
    QFETCH(bool, extrapolated);
    QFETCH(qint64, done);

    ProgressEstimator estimate;
    qint64 qintNow = 0;
    for (const Step& rStep : steps)
    {
        qintNow += 100;
        if (rStep.kind == Step::Start)
            estimate.start(static_cast<int>(rStep.first), rStep.second);
        else if (rStep.kind == Step::File)
            estimate.fileStarted(static_cast<int>(rStep.first), static_cast<int>(rStep.second));
        else
            estimate.fileProgress(qintNow, rStep.first, rStep.second);
    }
    const std::optional<ProgressEstimator::Total> runTotal = estimate.total();
    // An absent total reads as -1, the value the column uses for none.
    QCOMPARE(runTotal ? runTotal->bytes : -1, total);
    // Extrapolated is read only when there is a total, so an absent one compares as false.
    QCOMPARE(runTotal && runTotal->extrapolated, extrapolated);
    QCOMPARE(estimate.doneBytes(), done);
}
