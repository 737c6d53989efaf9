#include "model/ProgressEstimator.h"

#include <algorithm>
#include <cmath>

void ProgressEstimator::start(int iFileCount, qint64 qintTotalBytes)
{
    *this = ProgressEstimator();
    m_fileCount = std::max(iFileCount, 0);
    m_givenTotal = qintTotalBytes;
}

void ProgressEstimator::fileStarted(int iIndex, int iFileCount)
{
    if (iFileCount > 0)
        m_fileCount = iFileCount;
    if (iIndex > m_fileIndex)
        m_finishedBytes += std::max(m_fileDone, m_fileSize);
    m_fileIndex = iIndex;
    m_fileDone = 0;
    m_fileSize = 0;
}

void ProgressEstimator::fileProgress(qint64 qintNowMs, qint64 qintDone, qint64 qintSize)
{
    m_fileSize = std::max<qint64>(qintSize, 0);
    // less than before: the file started again without being announced
    const qint64 qintMoved = qintDone >= m_fileDone ? qintDone - m_fileDone : std::max<qint64>(qintDone, 0);
    m_fileDone = std::max<qint64>(qintDone, 0);
    if (qintMoved <= 0)
        return;
    m_moved += qintMoved;
    m_lastMs = qintNowMs;
    if (!m_points.empty() && qintNowMs - m_points.back().ms < kSampleMs)
    {
        // reports of the same moment are one
        if (qintNowMs == m_points.back().ms)
            m_points.back().moved = m_moved;
        return;
    }
    m_points.push_back({qintNowMs, m_moved});
    // the window never reaches back past the second point again
    while (m_points.size() >= 2 && m_points[1].ms <= qintNowMs - kWindowMs)
        m_points.pop_front();
    if (m_points.size() == 1 && m_originMs < 0)
        m_originMs = qintNowMs;
}

double ProgressEstimator::movedAt(qint64 qintMs) const
{
    if (qintMs >= m_lastMs)
        return static_cast<double>(m_moved);
    // the last point at or before qintMs
    qint64 qintMoved = m_points.front().moved;
    for (const Point& rPoint : m_points)
    {
        if (rPoint.ms > qintMs)
            break;
        qintMoved = rPoint.moved;
    }
    return static_cast<double>(qintMoved);
}

std::optional<double> ProgressEstimator::bytesPerSecond(qint64 qintNowMs) const
{
    if (m_originMs < 0 || qintNowMs - m_originMs < kSettleMs)
        return std::nullopt;
    // The first report that moved bytes starts the window: how long its
    // bytes took is not known, so they do not count.
    const qint64 qintFrom = std::max(m_originMs, qintNowMs - kWindowMs);
    return (static_cast<double>(m_moved) - movedAt(qintFrom)) * 1000.0 /
           static_cast<double>(qintNowMs - qintFrom);
}

std::optional<ProgressEstimator::Total> ProgressEstimator::total() const
{
    if (m_givenTotal > 0)
        return Total{m_givenTotal, false};
    if (m_fileCount <= 0)
    {
        // one file, or a count not known yet: the file under way ends the run
        if (m_fileSize <= 0)
            return std::nullopt;
        return Total{m_finishedBytes + m_fileSize, false};
    }
    if (m_fileIndex >= m_fileCount)
        return Total{m_finishedBytes, false};
    const int iSeen = m_fileIndex + (m_fileSize > 0 ? 1 : 0);
    const qint64 qintSeen = m_finishedBytes + m_fileSize;
    if (iSeen == 0 || qintSeen <= 0)
        return std::nullopt;
    if (iSeen == m_fileCount)
        return Total{qintSeen, false};
    const double dAverage = static_cast<double>(qintSeen) / iSeen;
    const qint64 qintTotal = qintSeen + std::llround(dAverage * (m_fileCount - iSeen));
    return Total{std::max(qintTotal, doneBytes()), true};
}

std::optional<double> ProgressEstimator::secondsLeft(qint64 qintNowMs) const
{
    const std::optional<double> rate = bytesPerSecond(qintNowMs);
    const std::optional<Total> runTotal = total();
    if (!rate || *rate <= 0.0 || !runTotal)
        return std::nullopt;
    return static_cast<double>(std::max<qint64>(runTotal->bytes - doneBytes(), 0)) / *rate;
}
