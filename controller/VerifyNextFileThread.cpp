#include "controller/VerifyNextFileThread.h"

#include "controller/InstallIntegrity.h"
#include "controller/PathRules.h"
#include "model/SyncModel.h"

#include <QDir>
#include <QFileInfo>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using InstallIntegrity::FileDigest;

// Hashes a check's files in list order on a thread of its own and keeps each
// digest until the run of its entry takes it.
//
// A stop request cuts short the hashing of any entry but the one a run
// reports: the run stores its index before it looks at the request, and the
// hashing looks at the request before the index, so either the run sees the
// request and waits for nothing, or the hashing sees the index and finishes
// that file.
class VerifyNextFileThread::ReadAhead
{
public:
    // `paths`: the file of each entry, or a null string for an entry that is
    // not to be read; only files inside `rqstrRoot`, links resolved, are.
    ReadAhead(std::vector<QString> paths, const QString& rqstrRoot, const std::atomic<bool>& rbStopRequested,
              const std::atomic<bool>& rbAbandon)
        : m_paths(std::move(paths)), m_results(m_paths.size()), m_ready(m_paths.size(), 0),
          m_rbStopRequested(rbStopRequested), m_rbAbandon(rbAbandon)
    {
        m_hasher.confineTo(rqstrRoot);
        m_thread = std::thread([this] { hashAll(); });
    }

    ~ReadAhead()
    {
        m_closing = true;
        m_thread.join();
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // From now on a run reports entry `iIndex`.
    void reporting(int iIndex) { m_reporting.store(iIndex); }

    // Entry `iIndex`'s digest, once made; until then the progress of its
    // hashing goes to `progress`, which also gets the final value of the
    // file. Abandoned when the hashing was cut off before it.
    FileDigest take(int iIndex, const InstallIntegrity::ProgressFunction& progress)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        quint64 uiSeen = 0;
        qint64 qintShown = -1;
        for (;;)
        {
            if (m_ready[iIndex])
            {
                FileDigest digest = std::move(m_results[iIndex]);
                lock.unlock();
                if (digest.read > 0 && digest.size > 0 && digest.read != qintShown)
                    progress(digest.read, digest.size);
                return digest;
            }
            if (m_end >= 0 && m_end <= iIndex)
            {
                FileDigest digest;
                digest.outcome = FileDigest::Abandoned;
                return digest;
            }
            if (m_hashing == iIndex && m_progressCount != uiSeen && m_size > 0)
            {
                uiSeen = m_progressCount;
                const qint64 qintDone = m_done;
                const qint64 qintSize = m_size;
                lock.unlock();
                progress(qintDone, qintSize);
                qintShown = qintDone;
                lock.lock();
                continue;
            }
            m_changed.wait(lock);
        }
    }

private:
    void hashAll()
    {
        const int iCount = static_cast<int>(m_paths.size());
        for (int i = 0; i < iCount; ++i)
        {
            FileDigest digest;
            if (!m_paths[i].isNull())
            {
                const auto cutShort = [this, i]
                { return m_closing || m_rbAbandon || (m_rbStopRequested && m_reporting.load() != i); };
                if (cutShort())
                    return end(i);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_hashing = i;
                    m_done = 0;
                    m_size = 0;
                }
                digest = m_hasher.hash(
                    m_paths[i],
                    [this](qint64 qintDone, qint64 qintSize)
                    {
                        {
                            std::lock_guard<std::mutex> lock(m_mutex);
                            m_done = qintDone;
                            m_size = qintSize;
                            ++m_progressCount;
                        }
                        m_changed.notify_all();
                    },
                    cutShort);
                if (digest.outcome == FileDigest::Abandoned)
                    return end(i);
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_results[i] = std::move(digest);
                m_ready[i] = 1;
            }
            m_changed.notify_all();
        }
        end(iCount);
    }

    // No digest from `iIndex` on.
    void end(int iIndex)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_end = iIndex;
        }
        m_changed.notify_all();
    }

    const std::vector<QString> m_paths;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // guarded by m_mutex
    std::vector<FileDigest> m_results;
    std::vector<char> m_ready;
    int m_end = -1;
    int m_hashing = -1;
    qint64 m_done = 0;
    qint64 m_size = 0;
    quint64 m_progressCount = 0;

    std::atomic<int> m_reporting{-1};
    std::atomic<bool> m_closing{false};
    const std::atomic<bool>& m_rbStopRequested;
    const std::atomic<bool>& m_rbAbandon;
    InstallIntegrity::FileHasher m_hasher;
    std::thread m_thread;
};

namespace
{

// What the hashing reads for each entry: nothing for a line that names no
// file, nor for a path that leaves the install.
std::vector<QString> pathsToRead(const QList<SyncModel::VerifyEntry>& rList)
{
    std::vector<QString> paths;
    paths.reserve(static_cast<std::size_t>(rList.size()));
    for (const SyncModel::VerifyEntry& rEntry : rList)
    {
        const QString qstrPath = InstallIntegrity::pathOfLine(rEntry.first);
        paths.push_back(!qstrPath.isNull() && pathrules::staysInInstall(qstrPath) ? qstrPath : QString());
    }
    return paths;
}

} // namespace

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
    m_readAhead.reset();
}

void VerifyNextFileThread::Reset()
{
    // no run is under way: a check's data is only replaced between checks
    m_readAhead.reset();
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
    const quint32 uiCount = static_cast<quint32>(rList.size());
    if (uiIndex < uiCount && !m_readAhead)
    {
        // The paths are relative to the launcher's folder, one level below
        // the install's root; no link leads a check out of the install.
        m_readAhead = std::make_unique<ReadAhead>(pathsToRead(rList), QFileInfo(QDir::currentPath()).path(),
                                                  m_stopRequested, m_abandon);
    }
    if (m_readAhead)
        m_readAhead->reporting(static_cast<int>(uiIndex));

    if (!m_stopRequested && uiIndex < uiCount)
    {
        const SyncModel::VerifyEntry entry = rList.at(static_cast<int>(uiIndex));
        // the empty pair after a last line end names no file
        const QString qstrPath = InstallIntegrity::pathOfLine(entry.first);
        if (!qstrPath.isNull())
        {
            // A path that leaves the install, also through a link, and
            // anything but a regular file, fail unread.
            const FileDigest digest =
                m_readAhead->take(static_cast<int>(uiIndex), [this](qint64 qintDone, qint64 qintSize)
                                  { emit VerifyMinorProgressSignal(qintDone, qintSize); });
            // only when the thread goes away
            if (digest.outcome == FileDigest::Abandoned)
                return;
            emit VerifyMajorProgressSignal(uiIndex, uiCount);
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
    // the check's last run
    if (m_currentIndex.load() >= uiCount)
        m_readAhead.reset();
}
