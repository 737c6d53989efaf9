/*
 * Checks the progress text helpers against fixed strings. Byte sizes and rates use decimal units
 * up to TB, with one decimal below 100 once rounded. The time left is rounded up to whole seconds
 * and then coarsened as it grows, and counts get thousands separators.
 */
#include "progress_text_test.h"

#include "model/ProgressText.h"

#include <QTest>

void ProgressTextTest::bytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    // Units step by 1000, so 999 B stays in bytes while 1000 B is 1.0 kB.
    QTest::newRow("bytes below a kilobyte") << qint64(999) << "999 B";
    QTest::newRow("a kilobyte") << qint64(1000) << "1.0 kB";
    QTest::newRow("one decimal below 100") << qint64(99949) << "99.9 kB";
    // 99950 B is 99.95 kB, which rounds to 100.0 and so shows no decimal.
    QTest::newRow("none from 100 on, once rounded") << qint64(99950) << "100 kB";
    QTest::newRow("the largest kilobytes") << qint64(999499) << "999 kB";
    // not "1000 kB"
    QTest::newRow("rounding up to the next unit") << qint64(999500) << "1.0 MB";
    QTest::newRow("megabytes") << qint64(18300000) << "18.3 MB";
    QTest::newRow("gigabytes") << qint64(2900000000) << "2.9 GB";
    // 1.2e15 B has no larger unit to move to, so it stays as 1200 TB.
    QTest::newRow("terabytes, the largest unit") << qint64(1200000000000000) << "1200 TB";
}

void ProgressTextTest::bytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(progresstext::bytes(bytes), text);
}

void ProgressTextTest::rate_data()
{
    QTest::addColumn<double>("bytesPerSecond");
    QTest::addColumn<QString>("text");

    QTest::newRow("a stall") << 0.0 << "0 B/s";
    // Below a kilobyte the rate rounds to whole bytes: 999.4 gives 999, and 999.5 gives 1000,
    // which becomes 1.0 kB/s.
    QTest::newRow("less than a kilobyte") << 999.4 << "999 B/s";
    QTest::newRow("a kilobyte once rounded") << 999.5 << "1.0 kB/s";
    QTest::newRow("megabytes") << 18.3e6 << "18.3 MB/s";
    // 999.96 kB/s rounds to 1000.0, so it moves up to 1.0 MB/s.
    QTest::newRow("a megabyte once rounded") << 999.96e3 << "1.0 MB/s";
    // From 100 on no decimal is shown: 410.2 gives 410.
    QTest::newRow("hundreds of megabytes") << 410.2e6 << "410 MB/s";
    QTest::newRow("gigabytes") << 1.5e9 << "1.5 GB/s";
}

void ProgressTextTest::rate()
{
    QFETCH(double, bytesPerSecond);
    QFETCH(QString, text);
    QCOMPARE(progresstext::rate(bytesPerSecond), text);
}

void ProgressTextTest::timeLeft_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");

    // Seconds round up: 0.2 s gives 1 s and 40.1 s gives 41 s.
    QTest::newRow("the last second") << 0.2 << "about 1 s left";
    QTest::newRow("seconds") << 40.0 << "about 40 s left";
    QTest::newRow("a second begun counts") << 40.1 << "about 41 s left";
    // 59.2 s rounds up to 60 s, which shows as 1 min.
    QTest::newRow("a minute once rounded up") << 59.2 << "about 1 min left";
    QTest::newRow("minutes and seconds") << 95.0 << "about 1 min 35 s left";
    QTest::newRow("the longest with seconds") << 599.0 << "about 9 min 59 s left";
    // 599.5 s rounds up to 600 s, or 10 min, and from there seconds are dropped.
    QTest::newRow("whole minutes from ten on") << 599.5 << "about 10 min left";
    // 3569 s is 59 min 29 s and shows 59 min, while 3570 s is 59.5 min and shows 1 h. The rows
    // thus round minutes to the nearest one.
    QTest::newRow("the longest in minutes") << 3569.0 << "about 59 min left";
    QTest::newRow("an hour once rounded") << 3570.0 << "about 1 h left";
    // 7500 s is 2 h 5 min.
    QTest::newRow("hours and minutes") << 7500.0 << "about 2 h 5 min left";
}

void ProgressTextTest::timeLeft()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(progresstext::timeLeft(seconds), text);
}

void ProgressTextTest::count()
{
    QCOMPARE(progresstext::count(812), QStringLiteral("812"));
    // Thousands are separated with a comma.
    QCOMPARE(progresstext::count(5000), QStringLiteral("5,000"));
}
