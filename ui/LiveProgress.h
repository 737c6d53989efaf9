#pragma once

#include "model/ProgressEstimator.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// The estimate of the run under way as the window shows it: the estimator,
// its clock, and a timer that asks for new texts twice a second while the
// run goes on, also while no progress arrives, so that a stall shows. The
// progress itself only feeds the estimator; texts change at the timer alone,
// however often the run reports.
class LiveProgress : public QObject
{
    Q_OBJECT

public:
    // milliseconds of a monotonic clock
    using Clock = std::function<qint64()>;

    static constexpr int kRefreshMs = 500;

    explicit LiveProgress(QObject* pParent = nullptr);

    // Time as the caller tells it, instead of the monotonic clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // A new run of iFileCount files (0: not known yet).
    void start(int iFileCount = 0);
    void stop();
    bool isRunning() const { return m_refresh.isActive(); }
    void fileStarted(int iIndex, int iFileCount) { m_estimate.fileStarted(iIndex, iFileCount); }
    void fileProgress(qint64 qintDone, qint64 qintSize)
    {
        m_estimate.fileProgress(m_clock(), qintDone, qintSize);
    }

    ProgressEstimator& estimate() { return m_estimate; }
    const ProgressEstimator& estimate() const { return m_estimate; }

    // "18.3 MB/s"; empty without an estimate
    QString rateText() const;
    // "about 1 min 35 s left"; empty without an estimate
    QString timeLeftText() const;
    // "1.2 GB of 2.9 GB", "1.2 GB of about 2.9 GB" while files to come are
    // taken at an average, "1.2 GB" without a total; empty before any byte
    QString sizeText() const;

signals:
    void refreshDue();

private:
    QElapsedTimer m_started;
    Clock m_clock;
    QTimer m_refresh;
    ProgressEstimator m_estimate;
};
