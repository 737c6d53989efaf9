#include "controller/VerifyNextFileThread.h"

#include "model/SyncModel.h"

using InstallIntegrity::FileDigest;

VerifyNextFileThread::VerifyNextFileThread(const SyncModel& rSyncModel, QObject* pParent)
    : QThread(pParent), m_syncModel(rSyncModel)
{
    Reset();
}

VerifyNextFileThread::~VerifyNextFileThread()
{
    m_abandon = true;
    RequestStop();
    wait();
}

void VerifyNextFileThread::Reset()
{
    m_currentIndex = 0;
    m_stopRequested = false;
}

void VerifyNextFileThread::RequestStop()
{
    m_stopRequested = true;
}

void VerifyNextFileThread::run()
{
    const QList<SyncModel::VerifyEntry>& rList = m_syncModel.verifyList();
    const quint32 uiIndex = m_currentIndex.load();
    if (!m_stopRequested && uiIndex < static_cast<quint32>(rList.size()))
    {
        const SyncModel::VerifyEntry entry = rList.at(static_cast<int>(uiIndex));
        // the empty pair after a last line end names no file
        const QString qstrPath = InstallIntegrity::pathOfLine(entry.first);
        if (!qstrPath.isNull())
        {
            FileDigest digest;
            // a path that leaves the install is not even looked at
            if (InstallIntegrity::staysInInstall(qstrPath))
                digest = m_hasher.hash(
                    qstrPath,
                    [this](qint64 qintDone, qint64 qintSize)
                    { emit VerifyMinorProgressSignal(qintDone, qintSize); },
                    &m_abandon);
            if (digest.outcome == FileDigest::Abandoned)
                return;
            emit VerifyMajorProgressSignal(uiIndex, rList.size());
            // exact: an upper-case digest from the service fails
            if (digest.outcome == FileDigest::Hashed &&
                digest.hex == InstallIntegrity::expectedDigest(entry.second))
                emit VerifyPassedSignal(qstrPath);
            else
                emit VerifyFailedSignal(qstrPath);
        }
    }
    m_currentIndex = uiIndex + 1;
    if (m_stopRequested)
        m_currentIndex = kStopped;
}
