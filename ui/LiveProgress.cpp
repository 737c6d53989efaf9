/*
 * Wraps a ProgressEstimator with a clock counted from construction and a repeating timer that
 * emits refreshDue. The text getters ask the estimator at the clock's current reading and format
 * the answer through progresstext, returning an empty string while the estimator has nothing to
 * say.
 */
#include "ui/LiveProgress.h"

#include "model/ProgressText.h"

#include <QCoreApplication>

LiveProgress::LiveProgress(QObject* pParent) : QObject(pParent)
{
    m_started.start();
    // The default clock counts milliseconds since construction; setClock replaces it, and every
    // progress report and estimate query reads whichever clock is set.
    m_clock = [this] { return m_started.elapsed(); };
    m_refresh.setInterval(kRefreshMs);
    connect(&m_refresh, &QTimer::timeout, this, &LiveProgress::refreshDue);
}

void LiveProgress::start(int iFileCount)
{
    m_estimate.start(iFileCount);
    m_refresh.start();
}

void LiveProgress::stop()
{
    m_refresh.stop();
}

QString LiveProgress::rateText() const
{
    const std::optional<double> rate = m_estimate.bytesPerSecond(m_clock());
    return rate ? progresstext::rate(*rate) : QString();
}

QString LiveProgress::timeLeftText() const
{
    const std::optional<double> seconds = m_estimate.secondsLeft(m_clock());
    return seconds ? progresstext::timeLeft(*seconds) : QString();
}

QString LiveProgress::sizeText() const
{
    const qint64 qintDone = m_estimate.doneBytes();
    const std::optional<ProgressEstimator::Total> total = m_estimate.total();
    if (!total)
        return qintDone > 0 ? progresstext::bytes(qintDone) : QString();
    // The extrapolated flag picks the wording with "about". Without a total, the done bytes alone
    // are shown, or nothing while none are done.
    return QCoreApplication::translate("LiveProgress", total->extrapolated ? "%1 of about %2" : "%1 of %2")
        .arg(progresstext::bytes(qintDone), progresstext::bytes(total->bytes));
}
