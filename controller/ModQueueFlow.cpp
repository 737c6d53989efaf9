#include "controller/ModQueueFlow.h"

#include "controller/DiskRoom.h"
#include "controller/LauncherController.h"
#include "controller/ModPackage.h"
#include "controller/PathRules.h"
#include "controller/TransferEngine.h"
#include "controller/UpdateSteps.h"
#include "model/LauncherModel.h"

#include <QDir>
#include <QFileInfo>

ModQueueFlow::ModQueueFlow(LauncherModel& rModel, LauncherController& rController, TransferEngine& rEngine)
    : m_model(rModel), m_controller(rController), m_engine(rEngine)
{
    connect(&m_engine, &TransferEngine::finished, this, &ModQueueFlow::onFinished);
    connect(&m_engine, &TransferEngine::progress, this, &ModQueueFlow::onProgress);
}

bool ModQueueFlow::add(const QUrl& rUrl)
{
    const QString qstrName = modpackage::fileNameOf(rUrl);
    // nothing is written outside the packages folder, nor as the folder itself
    if (!pathrules::isPlainName(qstrName))
        return false;
    // A package ends up in the simulation: over plain http anyone on the way
    // could change it.
    if (rUrl.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
    {
        m_controller.inform(QStringLiteral("Failed Mod Download"),
                            QStringLiteral("\"%1\" is offered at %2, which is not https. Mod packages are "
                                           "downloaded over https only; it is skipped.")
                                .arg(qstrName, rUrl.toDisplayString(QUrl::RemoveUserInfo)));
        return false;
    }
    // The head stays in the queue while it downloads and while the user is
    // asked about it: a new link waits its turn either way.
    if (!m_queue.isEmpty())
    {
        m_queue.enqueue(qMakePair(qstrName, rUrl));
        emit m_controller.DownloadModQueueSizeSignal(m_queue.size());
        return false;
    }
    m_queue.enqueue(qMakePair(qstrName, rUrl));
    QString qstrWhy;
    switch (begin(qstrWhy))
    {
    case Begin::Started:
        return true;
    case Begin::Canceled:
        return false;
    case Begin::Kept:
        dropHead();
        // links clicked while the user was asked go on
        if (!m_queue.isEmpty())
        {
            emit m_controller.DownloadModQueueSizeSignal(m_queue.size());
            continueQueue();
        }
        return false;
    case Begin::NotWritable:
        break;
    }
    m_queue.clear();
    // the click used to do nothing at all
    tellNotWritable(qstrName, qstrWhy);
    return false;
}

void ModQueueFlow::cancel()
{
    if (m_queue.isEmpty())
        return;
    ++m_cancels;
    m_queue.clear();
    m_bHeadReplaces = false;
    m_arrivals = 0;
    // its own report of the cancel is not one the flow waits for
    const quint64 uiTransfer = m_transfer;
    m_transfer = 0;
    if (uiTransfer != 0)
        m_engine.cancel(uiTransfer);
    emit m_controller.ModDownloadProgressSignal(0, 0);
    emit m_controller.DownloadModQueueSizeSignal(0);
}

ModQueueFlow::Begin ModQueueFlow::begin(QString& rqstrWhy)
{
    const QString qstrDataPath = m_model.dataPath();
    if (qstrDataPath.isEmpty())
    {
        rqstrWhy = QStringLiteral("there is no data folder");
        return Begin::NotWritable;
    }
    const QPair<QString, QUrl> head = m_queue.head();
    const QString qstrFolder = modpackage::packagesFolder(qstrDataPath);
    const QString qstrTarget = modpackage::targetPath(qstrDataPath, head.first);
    if (!updatesteps::makeFolders(qstrFolder, rqstrWhy))
        return Begin::NotWritable;
    const QFileInfo target(qstrTarget);
    // a folder in the package's place could be neither written nor replaced
    if (target.isDir())
    {
        rqstrWhy = QStringLiteral("a folder has its name");
        return Begin::NotWritable;
    }
    if (!m_bHeadReplaces && (target.exists() || target.isSymLink()))
    {
        // The question runs its own event loop: links clicked meanwhile
        // queue up, and a cancel meanwhile leaves nothing to start.
        const quint64 uiCancels = m_cancels;
        const bool bReplace = m_controller.confirm(
            QStringLiteral("Replace \"%1\"?").arg(head.first),
            QStringLiteral("%1 holds a package of this name already. Yes downloads it again and replaces "
                           "it; No keeps it and skips this download.")
                .arg(QDir::toNativeSeparators(qstrFolder)));
        if (uiCancels != m_cancels)
            return Begin::Canceled;
        if (!bReplace)
            return Begin::Kept;
        // asked once for the package, not again at each retry
        m_bHeadReplaces = true;
    }

    TransferRequest request;
    request.url = head.second;
    request.targetPath = qstrTarget;
    // A package that broke off is continued where it stopped, at the next
    // attempt or in a later run; nothing that looks finished is left.
    request.resume = true;
    // No cookie goes along: the controller's jar holds the account web
    // site's session, which is no business of whoever serves a package.
    // A package takes no more than the disk has left (unknown: no bound).
    request.roomBytes = diskroom::freeBytes(qstrFolder);
    m_transfer = m_engine.start(request);

    emit m_controller.DownloadModQueueSizeSignal(m_queue.size());
    emit m_controller.DownloadModCurrentFileSignal(head.first);
    return Begin::Started;
}

void ModQueueFlow::onProgress(quint64 uiId, qint64 iReceived, qint64 iTotal)
{
    if (uiId == m_transfer && m_transfer != 0)
        emit m_controller.ModDownloadProgressSignal(iReceived, iTotal);
}

void ModQueueFlow::onFinished(const TransferResult& rResult)
{
    if (rResult.id != m_transfer || m_transfer == 0)
        return;
    m_transfer = 0;
    emit m_controller.ModDownloadProgressSignal(0, 0);
    if (m_queue.isEmpty())
        return;

    if (!rResult.delivered())
    {
        // A package that cannot be written says where and why, so that the
        // user can make room or fix the folder before trying again.
        const bool bDisk =
            rResult.outcome == TransferOutcome::NotCreated || rResult.outcome == TransferOutcome::WriteFailed;
        const QString qstrFolder = QDir::toNativeSeparators(modpackage::packagesFolder(m_model.dataPath()));
        QString qstrWhy;
        if (bDisk)
            qstrWhy = QStringLiteral("\"%1\" cannot be written in %2: %3.\n")
                          .arg(m_queue.head().first, qstrFolder, rResult.detail);
        else if (rResult.outcome == TransferOutcome::NoRoom)
            qstrWhy = QStringLiteral("\"%1\" does not fit into %2: %3. Nothing of it was kept.\n")
                          .arg(m_queue.head().first, qstrFolder, rResult.detail);
        // The question runs its own event loop: links clicked meanwhile queue
        // up, and a cancel meanwhile leaves nothing to retry.
        const quint64 uiCancels = m_cancels;
        const bool bRetry = m_controller.askRetry(QStringLiteral("Failed Mod Download"),
                                                  qstrWhy + QStringLiteral("Will retry indefinitely"));
        if (uiCancels != m_cancels)
            return;
        if (!bRetry)
        {
            dropHead();
            emit m_controller.DownloadModQueueSizeSignal(m_queue.size());
        }
    }
    else
    {
        dropHead();
        ++m_arrivals;
        emit m_controller.DownloadModQueueSizeSignal(m_queue.size());
    }
    continueQueue();
}

void ModQueueFlow::continueQueue()
{
    for (;;)
    {
        // a download started while a question was open goes on by itself
        if (m_transfer != 0)
            return;
        if (m_queue.isEmpty())
        {
            if (m_arrivals > 0)
            {
                // told before the message box, which waits for the user
                emit m_controller.ModPackagesArrivedSignal(m_arrivals);
                m_arrivals = 0;
                m_controller.inform(QStringLiteral("Successfully Mod Download"),
                                    QStringLiteral("Call Mod Manager to auto install"));
            }
            return;
        }
        QString qstrWhy;
        const Begin eBegin = begin(qstrWhy);
        if (eBegin == Begin::Started || eBegin == Begin::Canceled)
            return;
        const QString qstrName = dropHead();
        emit m_controller.DownloadModQueueSizeSignal(m_queue.size());
        if (eBegin == Begin::NotWritable)
            tellNotWritable(qstrName, qstrWhy);
    }
}

QString ModQueueFlow::dropHead()
{
    m_bHeadReplaces = false;
    return m_queue.dequeue().first;
}

void ModQueueFlow::tellNotWritable(const QString& qstrName, const QString& qstrWhy)
{
    m_controller.inform(QStringLiteral("Failed Mod Download"),
                        QStringLiteral("\"%1\" cannot be written in %2: %3. It is skipped.")
                            .arg(qstrName,
                                 QDir::toNativeSeparators(modpackage::packagesFolder(m_model.dataPath())),
                                 qstrWhy));
}
