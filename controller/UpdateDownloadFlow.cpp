#include "controller/UpdateDownloadFlow.h"

#include "controller/DiskRoom.h"
#include "controller/LauncherController.h"
#include "controller/PathRules.h"
#include "controller/TransferEngine.h"
#include "controller/UpdateSteps.h"
#include "controller/UpdateTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

UpdateDownloadFlow::UpdateDownloadFlow(LauncherModel& rModel, LauncherController& rController,
                                       TransferEngine& rEngine)
    : m_model(rModel), m_controller(rController), m_engine(rEngine)
{
    connect(&m_engine, &TransferEngine::finished, this, &UpdateDownloadFlow::onFinished);
    connect(&m_engine, &TransferEngine::progress, this, &UpdateDownloadFlow::onProgress);
}

void UpdateDownloadFlow::start(const QString& qstrInstallMode)
{
    SyncModel* pSync = m_model.syncModel();
    if (pSync->updateLocation().isEmpty() || m_running)
        return;

    emit m_controller.ActivateUpdateQueryButtonSignal(false, QString());
    emit m_controller.ActivateUpdateAutoButtonSignal(false, QString());
    emit m_controller.ActivateUpdateVerifyButtonSignal(false, QString());
    emit m_controller.ActivateUpdateDownloadButtonSignal(false, QStringLiteral("Downloading..."));
    emit m_controller.ActivateUpdateCancelButtonSignal(true, QString());
    emit m_controller.ActivateUpdateInstallButtonSignal(false, QString());

    if (!updatesteps::writeMarkerFile(pSync->statusMarkerFile(), QStringLiteral("INCOMPLETE")))
    {
        stop(QStringLiteral("The update's status file %1 cannot be written. Download canceled")
                 .arg(QDir::toNativeSeparators(pSync->statusMarkerFile())));
        return;
    }

    QStringList& rList = pSync->downloadList();
    rList.clear();
    const QString qstrAction = pSync->actionTarget();
    if (qstrAction.endsWith(QLatin1String(".action")))
    {
        // a list cut short would be installed as if it were whole
        if (!updatesteps::readActionFile(qstrAction, m_model.isModModeInstalled(), rList))
        {
            stop(QStringLiteral("The update's file list could not be read. Download canceled"));
            return;
        }
    }
    else if (qstrAction.endsWith(QLatin1String(".exe")))
        rList << qstrAction;

    // Every file of the update lands inside the update's folders, or none is
    // fetched.
    QString qstrRefusal;
    if (qstrAction.endsWith(QLatin1String(".exe")) && !pathrules::isPlainFileName(qstrAction))
        qstrRefusal =
            QStringLiteral("The update's installer \"%1\" is not a plain file name.").arg(qstrAction);
    for (const QString& rqstrEntry : rList)
    {
        if (qstrRefusal.isEmpty() && !pathrules::staysInside(rqstrEntry))
            qstrRefusal =
                QStringLiteral("The update names a file outside its folder: \"%1\".").arg(rqstrEntry);
    }
    if (!qstrRefusal.isEmpty())
    {
        rList.clear();
        stop(qstrRefusal + QStringLiteral(" The update was refused."));
        return;
    }
    // without a method no request can be made
    if (pSync->method().isEmpty() && !rList.isEmpty())
    {
        stop(QStringLiteral("Download canceled"));
        return;
    }
    if (rList.isEmpty())
    {
        stop(QStringLiteral("The update lists no files to download. Download canceled"));
        return;
    }
    // what each file must be: the answer kept beside the markers vouches for it
    const QList<QByteArray> keys = updatetrust::trustedKeys();
    const updatetrust::AnswerCheck kept =
        updatetrust::readKeptAnswer(QFileInfo(pSync->statusMarkerFile()).path() + QLatin1Char('/'),
                                    pSync->targetBuild(), m_model.buildNumber(), keys);
    if (!kept.usable())
    {
        stop(QStringLiteral("The update's answer is missing or not signed by a trusted key; nothing is "
                            "downloaded. Download canceled"));
        return;
    }
    m_signed = kept.files;
    for (const QString& rqstrEntry : rList)
    {
        if (!keys.isEmpty() && !m_signed.contains(updatetrust::fileKey(rqstrEntry)))
        {
            stop(QStringLiteral("The update's answer does not vouch for \"%1\"; nothing is downloaded. "
                                "Download canceled")
                     .arg(rqstrEntry));
            return;
        }
    }
    // room on the disk for what comes and what it unpacks to, before a byte
    const QString qstrShort = diskroom::shortfall(diskroom::bytesNeeded(m_signed, rList),
                                                  diskroom::freeBytes(pSync->updateDataFolder()));
    if (!qstrShort.isEmpty())
    {
        stop(qstrShort + QStringLiteral(" Download canceled"));
        return;
    }
    // The installer gets this update's files, none that an earlier run left.
    // The parts of listed files stay, with their records, to be continued;
    // the signed digest checks each file whole.
    QStringList listed = rList;
    for (const QString& rqstrEntry : rList)
        listed << rqstrEntry + QStringLiteral(".temp") << rqstrEntry + QStringLiteral(".temp.state");
    const int iStray = updatetrust::removeStrayFiles(pSync->updateDataFolder(), listed);
    if (iStray == 1)
        emit m_controller.UpdateMessageEventSignal(
            QStringLiteral("1 file that the update does not list was removed from its folder."));
    else if (iStray > 1)
        emit m_controller.UpdateMessageEventSignal(
            QStringLiteral("%1 files that the update does not list were removed from its folder.")
                .arg(iStray));

    emit m_controller.RemoteUpdateDownloadStartedSignal();
    m_running = true;
    m_installMode = qstrInstallMode;
    m_next = 0;
    m_done = 0;
    m_inFlight.clear();
    m_retries.fill(0, rList.size());
    m_doneBytes.fill(-1, rList.size());
    m_shown = -1;
    m_reportedUpTo = 0;
    fill();
}

void UpdateDownloadFlow::fill()
{
    const int iSize = m_model.syncModel()->downloadList().size();
    while (m_running && m_inFlight.size() < kInFlight && m_next < iSize)
        startEntry(m_next++);
    reportLowestEntry();
}

void UpdateDownloadFlow::startEntry(int iEntry)
{
    const SyncModel* pSync = m_model.syncModel();
    const QString qstrEntry = pSync->downloadList().at(iEntry);
    const updatesteps::EntryParts parts = updatesteps::splitEntry(qstrEntry);
    if (parts.directory.isEmpty())
        emit m_controller.UpdateMessageEventSignal(QStringLiteral("Downloading ") + parts.name);
    else
        emit m_controller.UpdateMessageEventSignal(QStringLiteral("Downloading ") + parts.name +
                                                   QStringLiteral(" to ") +
                                                   QDir::toNativeSeparators(parts.directory));

    TransferRequest request;
    request.targetPath = pSync->updateDataFolder() + parts.directory + parts.name;
    const auto signedFile = m_signed.constFind(updatetrust::fileKey(qstrEntry));
    if (signedFile != m_signed.constEnd())
    {
        request.expectedSize = signedFile->size;
        request.expectedSha256 = signedFile->sha256;
    }
    // no link planted below the data folder leads a file out of it
    request.confinedTo = pSync->updateDataFolder();
    // a file that broke off, here or in an earlier run, is continued
    request.resume = true;
    const QString qstrLocation = pSync->updateLocation();
    const int iPort = updatesteps::downloadPort(qstrLocation, pSync->port());
    if (pSync->method() == QLatin1String("GET"))
    {
        request.url = QUrl(QString(qstrLocation + qstrEntry).replace(QLatin1Char('\\'), QLatin1Char('/')),
                           QUrl::TolerantMode);
    }
    else
    {
        request.url = QUrl(qstrLocation, QUrl::TolerantMode);
        request.method = QByteArrayLiteral("POST");
        request.headers.append(
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")});
        request.body = QByteArrayLiteral("path_name=") +
                       QString(qstrEntry).replace(QLatin1Char('/'), QLatin1Char('\\')).toUtf8();
    }
    request.url.setPort(iPort);
    m_inFlight.insert(m_engine.start(request), iEntry);
}

void UpdateDownloadFlow::onProgress(quint64 uiId, qint64 iReceived, qint64 iTotal)
{
    if (m_running && m_inFlight.value(uiId, -1) == m_shown && m_shown >= 0)
        emit m_controller.UpdatesMinorProgressSignal(iReceived, iTotal);
}

void UpdateDownloadFlow::reportLowestEntry()
{
    if (!m_running)
        return;
    const int iSize = m_doneBytes.size();
    // files that ended while an earlier one was shown count now, in order
    while (m_reportedUpTo < iSize && m_doneBytes[m_reportedUpTo] >= 0)
    {
        if (m_reportedUpTo != m_shown)
            emit m_controller.UpdatesMajorProgressSignal(m_reportedUpTo, iSize);
        emit m_controller.UpdatesMinorProgressSignal(m_doneBytes[m_reportedUpTo],
                                                     m_doneBytes[m_reportedUpTo]);
        ++m_reportedUpTo;
    }
    if (m_reportedUpTo < m_next && m_reportedUpTo != m_shown)
    {
        m_shown = m_reportedUpTo;
        emit m_controller.UpdatesMajorProgressSignal(m_shown, iSize);
    }
}

void UpdateDownloadFlow::onFinished(const TransferResult& rResult)
{
    const auto it = m_inFlight.find(rResult.id);
    if (it == m_inFlight.end())
        return;
    const int iEntry = it.value();
    m_inFlight.erase(it);
    if (!m_running)
        return;
    SyncModel* pSync = m_model.syncModel();

    if (rResult.delivered())
    {
        const updatesteps::EntryParts parts = updatesteps::splitEntry(pSync->downloadList().at(iEntry));
        const QString qstrFinal = pSync->updateDataFolder() + parts.directory + parts.name;
        if (qstrFinal.endsWith(QLatin1String(".exe")) &&
            pSync->actionTarget().endsWith(QLatin1String(".exe")))
        {
            const QString qstrRefusal = placeUpdateExecutable(qstrFinal);
            // the run ends here, not in the installer of an earlier update
            if (!qstrRefusal.isEmpty())
            {
                stop(qstrRefusal);
                return;
            }
        }
        m_retries[iEntry] = 0;
        m_doneBytes[iEntry] = rResult.bytes;
        ++m_done;
        if (m_done == pSync->downloadList().size())
        {
            reportLowestEntry();
            complete();
            return;
        }
        fill();
        return;
    }

    if (rResult.outcome == TransferOutcome::NotCreated)
    {
        emit m_controller.UpdateMessageEventSignal(
            QStringLiteral("%1 cannot be written: %2").arg(pSync->downloadList().at(iEntry), rResult.detail));
        emit m_controller.UpdateMessageEventSignal(QStringLiteral("Could not create temp file. Aborting"));
        stop(QStringLiteral("Download canceled"));
        return;
    }
    if (rResult.outcome == TransferOutcome::Canceled)
        return;
    // A disk that is full or refuses the write is no network fault: another
    // attempt meets it again, and used to be told as a "download error".
    if (rResult.outcome == TransferOutcome::WriteFailed)
    {
        emit m_controller.UpdateMessageEventSignal(
            QStringLiteral("%1 could not be written to the data folder's disk: %2. Make room there and press "
                           "Download again.")
                .arg(pSync->downloadList().at(iEntry), rResult.detail));
        stop(QStringLiteral("Download canceled"));
        return;
    }
    emit m_controller.UpdateMessageEventSignal(
        QStringLiteral("%1 did not arrive: %2").arg(pSync->downloadList().at(iEntry), rResult.detail));
    if (m_retries[iEntry] < kMaxRetries)
    {
        ++m_retries[iEntry];
        emit m_controller.UpdateMessageEventSignal(QStringLiteral("Download error occurred. Retry number: ") +
                                                   QString::number(m_retries[iEntry]));
        if (iEntry == m_shown)
            emit m_controller.UpdatesMajorProgressSignal(iEntry, m_doneBytes.size());
        startEntry(iEntry);
        return;
    }
    stop(QStringLiteral("Download canceled"));
}

void UpdateDownloadFlow::complete()
{
    SyncModel* pSync = m_model.syncModel();
    m_running = false;
    if (!updatesteps::writeMarkerFile(pSync->statusMarkerFile(), QStringLiteral("COMPLETE")))
    {
        // a later start would not find the update whole, and an installer
        // started now would not either
        stop(QStringLiteral("The update's status file %1 cannot be written. Download canceled")
                 .arg(QDir::toNativeSeparators(pSync->statusMarkerFile())));
        return;
    }
    emit m_controller.RemoteUpdateDownloadCompletedSignal();
    emit m_controller.ActivateUpdateDownloadButtonSignal(false, QStringLiteral("Downloaded"));
    emit m_controller.ActivateUpdateInstallButtonSignal(true, QString());
    emit m_controller.ActivateUpdateCancelButtonSignal(false, QString());
    emit m_controller.UpdateDownloadEndedSignal(true);
    if (pSync->autoUpdate())
        m_controller.InstallUpdate(m_installMode);
}

void UpdateDownloadFlow::cancel()
{
    m_model.syncModel()->setAutoUpdate(false);
    if (m_running)
        stop(QStringLiteral("Download canceled"));
}

void UpdateDownloadFlow::stop(const QString& qstrMessage)
{
    m_running = false;
    for (auto it = m_inFlight.cbegin(); it != m_inFlight.cend(); ++it)
        m_engine.cancel(it.key());
    m_model.syncModel()->setAutoUpdate(false);
    emit m_controller.UpdateMessageEventSignal(qstrMessage);
    emit m_controller.ActivateUpdateDownloadButtonSignal(true, QStringLiteral("Download"));
    emit m_controller.ActivateUpdateCancelButtonSignal(false, QString());
    emit m_controller.ActivateUpdateAutoButtonSignal(true, QString());
    emit m_controller.ActivateUpdateVerifyButtonSignal(true, QString());
    emit m_controller.UpdateDownloadEndedSignal(false);
}

QString UpdateDownloadFlow::placeUpdateExecutable(const QString& qstrDownloaded)
{
    SyncModel* pSync = m_model.syncModel();
    // code is only ever started when it came over verified TLS
    if (updatesteps::isPlainHttp(pSync->updateLocation()))
    {
        return QStringLiteral("The update's installer came over an unencrypted connection "
                              "(http://) and is not used.");
    }
    const QString qstrTarget = m_model.updatesPath() + pSync->actionTarget();
    const QString qstrFailure =
        QStringLiteral("The update program could not be written to %1. Download canceled")
            .arg(QDir::toNativeSeparators(qstrTarget));
    // Written beside the program it replaces, which stays whole until the new
    // one takes its name. Neither name is written through: a file or link at
    // the temporary name goes first, one that appears there meanwhile fails
    // the creation, and the rename replaces a link at the program's name.
    QString qstrDetail;
    const int iFolder = pathrules::openFolderBelow(m_model.updatesPath(), QString(), qstrDetail);
    if (iFolder < 0)
        return qstrFailure;
    const QByteArray name = QFile::encodeName(pSync->actionTarget());
    const QByteArray tempName = name + QByteArrayLiteral(".temp");
    ::unlinkat(iFolder, tempName.constData(), 0);
    const int iFile =
        ::openat(iFolder, tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    QFile source(qstrDownloaded);
    QFile target;
    bool bPlaced = iFile >= 0 && target.open(iFile, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) &&
                   source.open(QIODevice::ReadOnly);
    if (iFile >= 0 && !target.isOpen())
        ::close(iFile);
    char buffer[64 * 1024];
    while (bPlaced)
    {
        const qint64 iRead = source.read(buffer, sizeof buffer);
        if (iRead == 0)
            break;
        bPlaced = iRead > 0 && target.write(buffer, iRead) == iRead;
    }
    struct stat info;
    // a program: executable by everyone who may read it
    bPlaced = bPlaced && target.flush() && ::fstat(target.handle(), &info) == 0 &&
              ::fchmod(target.handle(), (info.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH) == 0 &&
              ::fsync(target.handle()) == 0;
    target.close();
    bPlaced = bPlaced && ::renameat(iFolder, tempName.constData(), iFolder, name.constData()) == 0;
    if (!bPlaced && iFile >= 0)
        ::unlinkat(iFolder, tempName.constData(), 0);
    ::close(iFolder);
    if (!bPlaced)
        return qstrFailure;
    source.close();
    source.remove();
    return QString();
}
