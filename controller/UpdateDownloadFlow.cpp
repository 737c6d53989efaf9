/*
 * Fetches every file an update lists into the update's data folder, several at a time through the
 * transfer engine, and turns the status marker from INCOMPLETE to COMPLETE once all of them have
 * arrived. Before anything is requested, start checks the list, the kept answer, the disk room and
 * any stray files. Then fill and startEntry keep up to kInFlight transfers going, and onFinished
 * records each result: it retries a failure, or ends the run through complete or stop. m_running
 * gates the callbacks, so a result that comes after a run has ended is dropped. The bars follow
 * the lowest unfinished entry, and a stand-alone update program is copied into the updates folder
 * as soon as it lands.
 */
#include "controller/UpdateDownloadFlow.h"

#include "controller/DataFolder.h"
#include "controller/DiskRoom.h"
#include "controller/LauncherController.h"
#include "controller/PathRules.h"
#include "controller/TransferEngine.h"
#include "controller/UpdateSteps.h"
#include "controller/UpdateTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "trust/HandOffFiles.h"
#include "trust/Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

UpdateDownloadFlow::UpdateDownloadFlow(LauncherModel& rModel, LauncherController& rController,
                                       TransferEngine& rEngine)
    : m_model(rModel), m_controller(rController), m_engine(rEngine)
{
    // The engine reports on every transfer it runs; onFinished and onProgress pick out their own
    // by the ids kept in m_inFlight.
    connect(&m_engine, &TransferEngine::finished, this, &UpdateDownloadFlow::onFinished);
    connect(&m_engine, &TransferEngine::progress, this, &UpdateDownloadFlow::onProgress);
}

void UpdateDownloadFlow::start(const QString& qstrInstallMode)
{
    SyncModel* pSync = m_model.syncModel();
    // With no location there is nothing to fetch from. A second start during a run is ignored
    // instead of resetting the counters of the run under way.
    if (pSync->updateLocation().isEmpty() || m_running)
        return;

    // Every update button is disabled for the run except Cancel; stop and complete enable the ones
    // the user needs afterwards.
    emit m_controller.ActivateUpdateQueryButtonSignal(false, QString());
    emit m_controller.ActivateUpdateAutoButtonSignal(false, QString());
    emit m_controller.ActivateUpdateVerifyButtonSignal(false, QString());
    emit m_controller.ActivateUpdateDownloadButtonSignal(false, QStringLiteral("Downloading..."));
    emit m_controller.ActivateUpdateCancelButtonSignal(true, QString());
    emit m_controller.ActivateUpdateInstallButtonSignal(false, QString());

    DataFolder data(m_model.dataPath());
    // The marker is set to INCOMPLETE before any file is touched, so a run that breaks off leaves
    // the update marked as not whole.
    if (!updatesteps::writeMarkerFile(data, pSync->statusMarkerFile(), QStringLiteral("INCOMPLETE")))
    {
        stop(QStringLiteral("The update's status file %1 cannot be written (%2). Download canceled")
                 .arg(QDir::toNativeSeparators(pSync->statusMarkerFile()), data.why()));
        return;
    }

    // The list is the model's own, filled in place; onFinished and startEntry index it by entry
    // number, so it must stay unchanged while a run is under way.
    QStringList& rList = pSync->downloadList();
    rList.clear();
    const QString qstrAction = pSync->actionTarget();
    // A target ending in .action names a list file. One ending in .exe is itself the only entry.
    // Any other target leaves the list empty, and the run stops below as listing no files.
    if (qstrAction.endsWith(QLatin1String(".action")))
    {
        // a list cut short would be installed as if it were whole
        if (!updatesteps::readActionFile(data, qstrAction, m_model.isModModeInstalled(), rList))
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
    // Only the first entry that leaves the folder is named; the loop goes on, but the message is
    // kept.
    for (const QString& rqstrEntry : rList)
    {
        if (qstrRefusal.isEmpty() && !pathrules::staysInside(rqstrEntry))
            qstrRefusal =
                QStringLiteral("The update names a file outside its folder: \"%1\".").arg(rqstrEntry);
    }
    if (!qstrRefusal.isEmpty())
    {
        // The list is cleared so that nothing later takes the refused entries as the update's
        // files.
        rList.clear();
        stop(qstrRefusal + QStringLiteral(" The update was refused."));
        return;
    }
    // without a method no request can be made
    if (pSync->method().isEmpty() && !rList.isEmpty())
    {
        // A method is needed only when there is something to fetch; an empty list reaches the next
        // check instead.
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
    // Without a key nothing but TLS vouches for a package: one that would
    // come over plain http could be anything on its way.
    if (keys.isEmpty() && updatesteps::isPlainHttp(pSync->updateLocation()))
    {
        stop(QStringLiteral(
            "The update's packages would come over an unencrypted connection (http://), and this "
            "launcher has no key to check them with; nothing is downloaded. Download canceled"));
        return;
    }
    // The answer is read from the folder holding the status marker. It is checked against the
    // target build, the running build and the trusted keys.
    const updatetrust::AnswerCheck kept =
        updatetrust::readKeptAnswer(data, QFileInfo(pSync->statusMarkerFile()).path() + QLatin1Char('/'),
                                    pSync->targetBuild(), m_model.buildNumber(), keys);
    if (!kept.usable())
    {
        stop(QStringLiteral("The update's answer is missing or not signed by a trusted key; nothing is "
                            "downloaded. Download canceled"));
        return;
    }
    // m_signed takes the answer's files whether or not the answer is vouched for; only a vouched
    // answer has the list compared with it.
    m_signed = kept.files;
    if (kept.vouched())
    {
        // the list is the signed answer's, whole: not one cut short or lengthened
        std::string why;
        trust::HandOffFiles files;
        std::vector<std::string> listed;
        for (const QString& rqstrEntry : rList)
            listed.push_back(rqstrEntry.toStdString());
        // For a program target, the signed answer must name exactly this executable. For a list,
        // handOffFiles must find the list matching the answer for the mode: "repair" maps to
        // Repair, any other mode to Update. Its reason lands in why.
        const bool bProgram = qstrAction.endsWith(QLatin1String(".exe"));
        if (bProgram
                ? kept.answer.executable.value != qstrAction.toStdString()
                : !trust::handOffFiles(kept.answer,
                                       qstrInstallMode == QLatin1String("repair") ? trust::HandOff::Repair
                                                                                  : trust::HandOff::Update,
                                       m_model.isModModeInstalled(), true, listed, files, why))
        {
            stop(QStringLiteral(
                     "The update's file list is not the one its signed answer gives (%1); nothing is "
                     "downloaded. Download canceled")
                     .arg(bProgram ? QStringLiteral("another update program") : QString::fromStdString(why)));
            return;
        }
    }
    // room on the disk for what comes and what it unpacks to, before a byte
    const QString qstrShort = diskroom::shortfall(diskroom::bytesNeeded(m_signed, rList),
                                                  diskroom::freeBytes(pSync->updateDataFolder()));
    // shortfall gives an empty text when the data folder's free bytes cover what bytesNeeded
    // computes from the signed sizes and the list; otherwise its text opens the message.
    if (!qstrShort.isEmpty())
    {
        stop(qstrShort + QStringLiteral(" Download canceled"));
        return;
    }
    // The installer gets this update's files, none that an earlier run left.
    // The parts of listed files stay, with their records, to be continued;
    // the signed digest checks each file whole.
    QStringList listed = rList;
    // Each entry keeps itself and its .temp and .temp.state companions. For entries "a" and "b/c",
    // six names are kept: a, a.temp, a.temp.state, b/c, b/c.temp and b/c.temp.state.
    for (const QString& rqstrEntry : rList)
        listed << rqstrEntry + QStringLiteral(".temp") << rqstrEntry + QStringLiteral(".temp.state");
    // A negative count means the folder could not be used; otherwise it is the number of files
    // removed.
    const int iStray = updatetrust::removeStrayFiles(data, pSync->updateDataFolder(), listed);
    if (iStray < 0)
    {
        stop(QStringLiteral("The update's folder %1 cannot be used (%2). Download canceled")
                 .arg(QDir::toNativeSeparators(pSync->updateDataFolder()), data.why()));
        return;
    }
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
    // The per-entry vectors are sized to the list. A value of -1 in m_doneBytes marks an entry not
    // yet done, which reportLowestEntry relies on.
    m_retries.fill(0, rList.size());
    m_doneBytes.fill(-1, rList.size());
    // With -1 as the shown entry, the first reportLowestEntry announces entry 0.
    m_shown = -1;
    m_reportedUpTo = 0;
    fill();
}

void UpdateDownloadFlow::fill()
{
    const int iSize = m_model.syncModel()->downloadList().size();
    // m_next only grows, so this loop starts each entry once; retries go straight through
    // startEntry. With 20 entries, the first call starts entries 0 to 7, and each finished file
    // lets one more in.
    while (m_running && m_inFlight.size() < kInFlight && m_next < iSize)
        startEntry(m_next++);
    reportLowestEntry();
}

void UpdateDownloadFlow::startEntry(int iEntry)
{
    const SyncModel* pSync = m_model.syncModel();
    const QString qstrEntry = pSync->downloadList().at(iEntry);
    const updatesteps::EntryParts parts = updatesteps::splitEntry(qstrEntry);
    // The message names the file and, when the entry has one, the folder it goes to.
    if (parts.directory.isEmpty())
        emit m_controller.UpdateMessageEventSignal(QStringLiteral("Downloading ") + parts.name);
    else
        emit m_controller.UpdateMessageEventSignal(QStringLiteral("Downloading ") + parts.name +
                                                   QStringLiteral(" to ") +
                                                   QDir::toNativeSeparators(parts.directory));

    TransferRequest request;
    // splitEntry has already turned backslashes into slashes, so the target path under the
    // update's data folder uses slashes only.
    request.targetPath = pSync->updateDataFolder() + parts.directory + parts.name;
    // The expected size and digest are set only when the answer lists the file under its key.
    const auto signedFile = m_signed.constFind(updatetrust::fileKey(qstrEntry));
    if (signedFile != m_signed.constEnd())
    {
        request.expectedSize = signedFile->size;
        request.expectedSha256 = signedFile->sha256;
    }
    // no link planted anywhere below the data folder leads a file out of it
    request.confinedTo = m_model.dataPath();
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
    // This overrides any port in the location: the configured port when nonzero, else 443 for
    // https and 80 otherwise.
    request.url.setPort(iPort);
    // A retry gets a new id from the engine under the same entry number.
    m_inFlight.insert(m_engine.start(request), iEntry);
}

void UpdateDownloadFlow::onProgress(quint64 uiId, qint64 iReceived, qint64 iTotal)
{
    // Only the transfer of the entry the bar follows moves the minor bar. The others are shown
    // full when reportLowestEntry reaches them.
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
        // The shown entry already had its major step announced, so only its minor bar is filled.
        if (m_reportedUpTo != m_shown)
            emit m_controller.UpdatesMajorProgressSignal(m_reportedUpTo, iSize);
        emit m_controller.UpdatesMinorProgressSignal(m_doneBytes[m_reportedUpTo],
                                                     m_doneBytes[m_reportedUpTo]);
        ++m_reportedUpTo;
    }
    // The lowest entry that has been started but is not done becomes the shown one; the comparison
    // with m_next keeps unstarted entries out.
    if (m_reportedUpTo < m_next && m_reportedUpTo != m_shown)
    {
        m_shown = m_reportedUpTo;
        emit m_controller.UpdatesMajorProgressSignal(m_shown, iSize);
    }
}

void UpdateDownloadFlow::onFinished(const TransferResult& rResult)
{
    // An id that is not in the table belongs to another transfer or to one already handled.
    // Erasing it before the m_running check clears out transfers that stop canceled.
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
        // Only when the target is a program is a delivered .exe moved into the updates folder. If
        // that fails, the run ends.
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
        // m_retries counts consecutive failures, so a delivery starts it over.
        m_retries[iEntry] = 0;
        m_doneBytes[iEntry] = rResult.bytes;
        ++m_done;
        // m_done counts delivered entries. reportLowestEntry runs before complete because complete
        // clears m_running, after which reportLowestEntry reports nothing.
        if (m_done == pSync->downloadList().size())
        {
            reportLowestEntry();
            complete();
            return;
        }
        fill();
        return;
    }

    // A target file that cannot be created would fail on every attempt, so the run stops without a
    // retry.
    if (rResult.outcome == TransferOutcome::NotCreated)
    {
        emit m_controller.UpdateMessageEventSignal(
            QStringLiteral("%1 cannot be written: %2").arg(pSync->downloadList().at(iEntry), rResult.detail));
        emit m_controller.UpdateMessageEventSignal(QStringLiteral("Could not create temp file. Aborting"));
        stop(QStringLiteral("Download canceled"));
        return;
    }
    // A canceled transfer gets no retry and no message.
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
    // Any other failure is retried up to kMaxRetries (3) times, so an entry is asked for at most
    // four times in a row; the fourth failure in a row stops the run.
    if (m_retries[iEntry] < kMaxRetries)
    {
        ++m_retries[iEntry];
        emit m_controller.UpdateMessageEventSignal(QStringLiteral("Download error occurred. Retry number: ") +
                                                   QString::number(m_retries[iEntry]));
        // The shown entry starts over, so its major step is announced again for the attempt that
        // begins now.
        if (iEntry == m_shown)
            emit m_controller.UpdatesMajorProgressSignal(iEntry, m_doneBytes.size());
        // The retry bypasses fill, so m_next is not touched. The count in flight stays the same
        // because the old id was erased.
        startEntry(iEntry);
        return;
    }
    stop(QStringLiteral("Download canceled"));
}

void UpdateDownloadFlow::complete()
{
    SyncModel* pSync = m_model.syncModel();
    // After this, any late result is dropped in onFinished.
    m_running = false;
    DataFolder data(m_model.dataPath());
    // COMPLETE is written only once every listed file has been delivered.
    if (!updatesteps::writeMarkerFile(data, pSync->statusMarkerFile(), QStringLiteral("COMPLETE")))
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
    // An automatic run goes on to the installer with the mode start was given. cancel and stop
    // clear autoUpdate, so a run that ended early never gets here with it set.
    if (pSync->autoUpdate())
        m_controller.InstallUpdate(m_installMode);
}

void UpdateDownloadFlow::cancel()
{
    // This is cleared even when nothing is downloading, so a pending automatic run does not go on
    // to install.
    m_model.syncModel()->setAutoUpdate(false);
    if (m_running)
        stop(QStringLiteral("Download canceled"));
}

void UpdateDownloadFlow::stop(const QString& qstrMessage)
{
    m_running = false;
    // Every transfer still in flight is canceled. Any result that still comes for one is dropped
    // in onFinished because m_running is already false.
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
    // The action target was checked in start to be a plain file name, so the program lands
    // directly in the updates folder.
    const QString qstrTarget = m_model.updatesPath() + pSync->actionTarget();
    // Written beside the program it replaces, which stays whole until the new
    // one takes its name; neither name is written through, and no link on
    // the way is followed.
    DataFolder data(m_model.dataPath());
    // The copy goes through DataFolder's root with mode 0755, and hashStream streams the source
    // into the target descriptor.
    const int iSource = data.openFile(qstrDownloaded);
    std::string why;
    // a program: executable by everyone who may read it
    const bool bPlaced =
        iSource >= 0 && data.root().writeFileWith(
                            QFile::encodeName(data.relative(qstrTarget)).toStdString(), 0755,
                            [iSource](int iTarget)
                            {
                                std::int64_t iSize = 0;
                                std::string digest;
                                return trust::hashStream(iSource, iTarget, -1, iSize, digest);
                            },
                            why);
    // The source descriptor is closed whether or not the copy succeeded.
    if (iSource >= 0)
        ::close(iSource);
    if (!bPlaced)
        return QStringLiteral("The update program could not be written to %1%2. Download canceled")
            .arg(QDir::toNativeSeparators(qstrTarget),
                 why.empty() ? QString() : QStringLiteral(" (%1)").arg(QString::fromStdString(why)));
    // The downloaded copy is removed only once the program is in place; after a failure it stays.
    data.remove(qstrDownloaded);
    return QString();
}
