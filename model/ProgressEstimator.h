#pragma once

#include <QtGlobal>

#include <deque>
#include <optional>

// The rate and the time left of a long run of files (an update's download, an
// install's verification, a mod package), from the progress the run reports:
// which file of how many is under way, and how many of its bytes are done.
//
// The rate is taken over a moving window of the last few seconds: the
// average since the start would hardly react to a change, the last second
// alone would jump with every burst. Time is the caller's, in milliseconds of
// a monotonic clock, so that an estimate depends on its inputs only.
class ProgressEstimator
{
public:
    // the span the rate is taken over
    static constexpr qint64 kWindowMs = 5000;
    // no estimate before the bytes have moved this long
    static constexpr qint64 kSettleMs = 1000;
    // reports closer together than this share one point of the window
    static constexpr qint64 kSampleMs = 100;

    // A new run of iFileCount files (0: not known yet) and qintTotalBytes
    // bytes in all (0 or less: not known, then taken from the files seen).
    void start(int iFileCount = 0, qint64 qintTotalBytes = 0);
    // File iIndex (from 0) of iFileCount is under way, the ones before it are
    // done. The same index again starts that file afresh (a retry). An index
    // at the count means that all files are done.
    void fileStarted(int iIndex, int iFileCount);
    // The file under way holds qintDone of qintSize bytes (a size of 0 or
    // less: not known).
    void fileProgress(qint64 qintNowMs, qint64 qintDone, qint64 qintSize);

    int fileIndex() const { return m_fileIndex; }
    int fileCount() const { return m_fileCount; }
    void setFileCount(int iFileCount) { m_fileCount = iFileCount; }
    // bytes of the files done and of the file under way
    qint64 doneBytes() const { return m_finishedBytes + m_fileDone; }
    struct Total
    {
        qint64 bytes;
        // files not seen yet are counted at the average size of those seen
        bool extrapolated;
    };
    // Bytes of the whole run: as given, or the files seen so far with the
    // ones still to come at their average; nothing while no size is known.
    std::optional<Total> total() const;
    // Bytes per second over the window; nothing during the first second of
    // movement or when nothing has moved yet. 0 once a stall has lasted the
    // whole window.
    std::optional<double> bytesPerSecond(qint64 qintNowMs) const;
    // Seconds until the run ends at the current rate; nothing without a rate
    // above 0 or without a total.
    std::optional<double> secondsLeft(qint64 qintNowMs) const;

private:
    struct Point
    {
        qint64 ms;
        qint64 moved;
    };

    // bytes moved by the time qintMs, as far as the window's points tell
    double movedAt(qint64 qintMs) const;

    int m_fileIndex = 0;
    int m_fileCount = 0;
    qint64 m_givenTotal = 0;
    qint64 m_finishedBytes = 0;
    qint64 m_fileDone = 0;
    qint64 m_fileSize = 0;
    // Bytes that went through since the start, retries included: unlike
    // doneBytes() it never goes back, so the rate never turns negative.
    qint64 m_moved = 0;
    // when the bytes last moved, and first (-1: not yet)
    qint64 m_lastMs = 0;
    qint64 m_originMs = -1;
    // from the first report that moved bytes on; its front is at or before
    // the window's start
    std::deque<Point> m_points;
};
