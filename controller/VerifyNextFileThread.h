#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class SyncModel;

// The integrity check's worker: each run checks one entry of the
// verification list and ends; the controller starts the next run when it has
// taken this one's report. It only reads the list, which does not change
// while a check is under way, and reports through its signals, which reach
// the GUI thread queued.
//
// The digests themselves are made ahead, in list order, on a thread that
// lives from the check's first run to its last, so that hashing goes on
// while the GUI thread takes the reports of the files before. What each run
// reports, and in what order, does not depend on how far ahead that is.
class VerifyNextFileThread : public QThread
{
    Q_OBJECT

public:
    // currentIndex after a run that saw a stop request
    static constexpr quint32 kStopped = 0xFFFFFFFFu;

    explicit VerifyNextFileThread(const SyncModel& rSyncModel, QObject* pParent = nullptr);
    // Cuts the file under way short and waits for the run to end.
    ~VerifyNextFileThread() override;

    // The next run checks the first entry.
    void Reset();
    // The run under way finishes its file; the next one checks nothing.
    void RequestStop();
    // The entry the next run checks, or kStopped.
    quint32 currentIndex() const { return m_currentIndex.load(); }

signals:
    void VerifyCheckProgressSignal(qint64 qintCurrentUnits, qint64 qintTotalUnits);
    void VerifyFailedSignal(QString rqstrPath);
    void VerifyPassedSignal(QString rqstrPath);
    // bytes hashed so far, file size: when the whole percent changes, and the
    // final value of each file
    void VerifyMinorProgressSignal(qint64 qintCurrentUnits, qint64 qintTotalUnits);
    // index of the entry just checked, number of entries
    void VerifyMajorProgressSignal(qint64 qintCurrentUnits, qint64 qintTotalUnits);

protected:
    void run() override;

private:
    class ReadAhead;

    const SyncModel& m_syncModel;
    std::atomic<quint32> m_currentIndex{0};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_abandon{false};
    // made by a check's first run, gone with its last
    std::unique_ptr<ReadAhead> m_readAhead;
};
