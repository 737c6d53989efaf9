/*
 * Hands an update over to the program that installs it, and ends the launcher once that program
 * runs. handOff picks one of three ways: a stand-alone update program in the updates folder, the
 * installer over an update's unpacked files, or the installer over a single package. Each way
 * checks the signed answer or manifest and the file digests, then fills a Start and passes it to
 * startProgram. When the install needs elevation, a root helper is asked instead, and the flow
 * waits on the helper's verdict pipe until readVerdict settles it. A hand-off that returns at
 * once, or one that readVerdict settles, ends in ended().
 */
#include "controller/InstallFlow.h"

#include "controller/DataFolder.h"
#include "controller/LauncherController.h"
#include "controller/PathRules.h"
#include "controller/UpdateSteps.h"
#include "controller/UpdateTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "platform/Process.h"
#include "trust/Bzip2Unpack.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace
{

const QLatin1String kInstaller("PatchHost.exe");
const QString kLaunchFailure = QStringLiteral("Failed to launch Patch Host");
const QString kProgramFailure = QStringLiteral("Failed to launch update");

// Paths for platform calls get native separators and are then encoded as Qt file-name bytes.
std::string nativePath(const QString& qstrPath)
{
    return QFile::encodeName(QDir::toNativeSeparators(qstrPath)).toStdString();
}

} // namespace

InstallFlow::InstallFlow(LauncherModel& rModel, LauncherController& rController)
    : m_model(rModel), m_controller(rController)
{
}

// readVerdict resets m_child after it closes the pipe, so the descriptor is closed here only while
// a verdict is still awaited.
InstallFlow::~InstallFlow()
{
    // a helper still asking for the password is let go: its verdict finds
    // no reader, and it starts nothing
    if (m_child.verdict >= 0)
        ::close(m_child.verdict);
}

// m_busy blocks a second start while a hand-off is being checked or awaited. A Waiting outcome
// leaves m_busy set until readVerdict calls ended().
void InstallFlow::start(const QString& qstrMode)
{
    if (m_busy)
        return;
    m_busy = true;
    const Outcome eOutcome = handOff(qstrMode);
    if (eOutcome != Outcome::Waiting)
        ended(eOutcome == Outcome::Started);
}

// On success the application's event loop is told to exit with status 0. On failure, automatic
// updating is turned off before the buttons come back.
void InstallFlow::ended(bool bStarted)
{
    m_busy = false;
    if (bStarted)
        QCoreApplication::exit(0);
    else
    {
        m_model.syncModel()->setAutoUpdate(false);
        // a hand-off that did not happen leaves the tab usable: the update
        // may be tried again, the install checked
        emit m_controller.ActivateUpdateAutoButtonSignal(true, QString());
        emit m_controller.ActivateUpdateVerifyButtonSignal(true, QString());
    }
    emit m_controller.InstallEndedSignal(bStarted);
}

// Logs the reason and returns NotStarted, so a check can end with return refuse(...). Unlike
// showFailure, it puts up no prompt.
InstallFlow::Outcome InstallFlow::refuse(const QString& qstrWhy)
{
    emit m_controller.UpdateMessageEventSignal(qstrWhy);
    return Outcome::NotStarted;
}

// An empty informative text is replaced by a hint about where the installer must be.
void InstallFlow::showFailure(const QString& qstrText, const QString& qstrInformativeText)
{
    m_controller.inform(qstrText,
                        qstrInformativeText.isEmpty()
                            ? QStringLiteral("Ensure that PatchHost.exe is located in the Update directory")
                            : qstrInformativeText);
}

// The version is detected first so that the model's index is current; indexes 0 and 1 never need
// elevation. The path checked is the parent of the working directory, the same path passed as
// core_path.
bool InstallFlow::needsElevation()
{
    m_controller.DetectWindowsVersion();
    // the oldest systems know no elevation
    if (m_model.windowsVersionIndex() == 0 || m_model.windowsVersionIndex() == 1)
        return false;
    return platform::needsElevation(nativePath(QFileInfo(QDir::currentPath()).path()));
}

InstallFlow::Outcome InstallFlow::handOff(const QString& qstrMode)
{
    SyncModel* pSync = m_model.syncModel();
    const QString qstrUpdates = m_model.updatesPath();
    const QString qstrLocation = pSync->updateLocation();
    DataFolder data(m_model.dataPath());

    // A stand-alone update program in the updates folder: the one the
    // update service's answer named, which its download put there, or one
    // that the location names itself, or the one the answer kept with a
    // complete update names.
    const bool bMonolithic = qstrLocation.endsWith(QLatin1String(".vlbz2"));
    // what the update's answer, kept beside its files, says
    const updatetrust::AnswerCheck kept =
        bMonolithic || pSync->targetBuild() == 0
            ? updatetrust::AnswerCheck()
            : updatetrust::readKeptAnswer(
                  data, updatesteps::updateFolder(qstrUpdates, m_model.buildNumber(), pSync->targetBuild()),
                  pSync->targetBuild(), m_model.buildNumber(), updatetrust::trustedKeys());
    // The program is chosen in this order: the action target of a web download, a location that
    // names an .exe itself, then the executable that a usable kept answer names for a folder
    // location. The first that applies wins, and each of the first two must also exist in the
    // updates folder.
    QString qstrProgram;
    if (updatesteps::isWebLocation(qstrLocation) && pSync->actionTarget().endsWith(QLatin1String(".exe")) &&
        QFile::exists(qstrUpdates + pSync->actionTarget()))
        qstrProgram = pSync->actionTarget();
    else if (qstrLocation.endsWith(QLatin1String(".exe")) && QFile::exists(qstrUpdates + qstrLocation))
        qstrProgram = qstrLocation;
    else if (updatesteps::isFolderLocation(qstrLocation) && kept.usable() && kept.answer.executable.usable())
        qstrProgram = QString::fromStdString(kept.answer.executable.value);
    if (!qstrProgram.isEmpty())
        return handOffProgram(data, kept, qstrProgram);

    // Without a program, a hand-off needs either a package location or an update data folder
    // ending in "Data/" that exists as a folder.
    const QString qstrDataFolder = pSync->updateDataFolder();
    const bool bHasData = qstrDataFolder.endsWith(QLatin1String("Data/")) && data.isFolder(qstrDataFolder);
    // a data folder reached through a link is none, and is said to be
    if (!bHasData && !bMonolithic && qstrDataFolder.endsWith(QLatin1String("Data/")) &&
        !data.folder(qstrDataFolder, false).isOpen() && data.refusedALink())
        return refuse(QStringLiteral("The update to build %1 is not installed: %2.")
                          .arg(pSync->targetBuild())
                          .arg(data.why()));
    // A missing data folder that is not refused for a link, or a target build of 0, ends the
    // hand-off here without any message.
    if ((!bHasData && !bMonolithic) || pSync->targetBuild() == 0)
        return Outcome::NotStarted;
    // the hand-off runs its checks with the window alive: no second one
    emit m_controller.ActivateUpdateInstallButtonSignal(false, QString());
    // The install button comes back only on NotStarted. On Started the launcher exits, and on
    // Waiting readVerdict turns the button back on if the helper refuses.
    const Outcome eOutcome = bMonolithic ? handOffPackage(data) : handOffFiles(data, kept, qstrMode);
    if (eOutcome == Outcome::NotStarted)
        emit m_controller.ActivateUpdateInstallButtonSignal(true, QString());
    return eOutcome;
}

// Checks the program's name and origin. When the launcher has keys, it also checks that the kept
// answer is signed, names this same program as its executable and lists its size and digest. Those
// values go into the Start, so startProgram compares the file just before running it. Without
// keys, the program starts with no digest check.
InstallFlow::Outcome InstallFlow::handOffProgram(DataFolder& rData, const updatetrust::AnswerCheck& rKept,
                                                 const QString& qstrProgram)
{
    SyncModel* pSync = m_model.syncModel();
    // A name that pathrules does not take as a plain file name is refused, so only a file directly
    // in the updates folder can be started.
    if (!pathrules::isPlainFileName(qstrProgram))
        return refuse(
            QStringLiteral("The update program \"%1\" is not in the updates folder and is not started.")
                .arg(qstrProgram));
    // code is only ever started when it came over verified TLS
    if (updatesteps::isPlainHttp(updateOrigin(rData)))
        return refuse(QStringLiteral(
            "The update program came over an unencrypted connection (http://) and is not started."));
    const QString qstrFolder =
        updatesteps::updateFolder(m_model.updatesPath(), m_model.buildNumber(), pSync->targetBuild());
    Start start;
    start.program = m_model.updatesPath() + qstrProgram;
    start.commandLine = QStringLiteral("launched");
    start.failureText = kProgramFailure;
    // Once the program runs, this status file is marked STARTED.
    start.programStatusFile = qstrFolder + QString::number(pSync->targetBuild()) + QStringLiteral(".status");
    if (updatetrust::hasKeys())
    {
        const auto it = rKept.files.constFind(updatetrust::fileKey(qstrProgram));
        if (!rKept.vouched() || !rKept.answer.executable.usable() ||
            rKept.answer.executable.value != qstrProgram.toStdString() || it == rKept.files.constEnd())
            return refuse(
                QStringLiteral("The update program \"%1\" is not started: no signed answer vouches for it.")
                    .arg(qstrProgram));
        start.size = it->size;
        start.sha256 = it->sha256;
    }
    start.helperRequest = helperRequest(QStringLiteral("update"), false, qstrProgram);
    return startProgram(rData, start);
}

// Runs its checks in order, and each failure is refused as "not installed". The checks are: no
// link on the way to the files, a signed answer when keys exist, a readable .action list,
// trust::handOffFiles turning that list into the entries to hand over, and removal of other files
// left beside them. After that, either the root helper takes over, or each entry is checked here
// and the installer package, if there is one, is unpacked over the working installer.
InstallFlow::Outcome InstallFlow::handOffFiles(DataFolder& rData, const updatetrust::AnswerCheck& rKept,
                                               const QString& qstrMode)
{
    SyncModel* pSync = m_model.syncModel();
    const quint32 uiTarget = pSync->targetBuild();
    const QString qstrFolder =
        updatesteps::updateFolder(m_model.updatesPath(), m_model.buildNumber(), uiTarget);
    const QString qstrNotInstalled =
        QStringLiteral("The update to build %1 is not installed: ").arg(uiTarget);
    // no link on the way to the update's files
    if (!rData.folder(pSync->updateDataFolder(), false).isOpen())
        return refuse(qstrNotInstalled + rData.why() + QLatin1Char('.'));
    const updatetrust::AnswerCheck& kept = rKept;
    if (updatetrust::hasKeys() && !kept.vouched())
        return refuse(qstrNotInstalled +
                      QStringLiteral("its answer is missing or its signature does not match."));

    QStringList listed;
    if (!updatesteps::readActionFile(rData,
                                     qstrFolder + QString::number(uiTarget) + QStringLiteral(".action"),
                                     m_model.isModModeInstalled(), listed))
        return refuse(qstrNotInstalled + QStringLiteral("its file list could not be read."));
    std::vector<std::string> entries;
    for (const QString& rqstrEntry : listed)
        entries.push_back(rqstrEntry.toStdString());
    trust::HandOffFiles files;
    std::string why;
    // the files of the answer's list, whole: an update whose list is cut
    // short, or that has none, is never handed over as if it were whole
    if (!trust::handOffFiles(kept.answer,
                             qstrMode == QLatin1String("repair") ? trust::HandOff::Repair
                                                                 : trust::HandOff::Update,
                             m_model.isModModeInstalled(), kept.vouched(), entries, files, why))
        return refuse(qstrNotInstalled + QString::fromStdString(why) + QLatin1Char('.'));
    QStringList handed;
    for (const std::string& entry : files.entries)
        handed << QString::fromStdString(entry);
    // the installer gets this update's files and none an earlier run left
    if (updatetrust::removeStrayFiles(rData, pSync->updateDataFolder(), handed) < 0)
        return refuse(qstrNotInstalled + rData.why() + QLatin1Char('.'));

    Start start;
    start.program = m_model.updatesPath() + kInstaller;
    start.failureText = kLaunchFailure;
    start.commandLine =
        updatesteps::installerCommandLine(qstrMode, QFileInfo(QDir::currentPath()).path(), m_model.dataPath(),
                                          m_model.buildNumber(), uiTarget, false);
    start.helperRequest = helperRequest(qstrMode, false, QString());
    // A signed answer that carries no installer is refused, so an installer kept from an earlier
    // update never runs over these files.
    if (!files.installer && kept.vouched())
        return refuse(
            qstrNotInstalled +
            QStringLiteral("no installer that its signed answer vouches for belongs to it, and none kept "
                           "from before is started."));
    if (files.installer && updatesteps::isPlainHttp(updateOrigin(rData)))
        // code is only ever started when it came over verified TLS; an
        // update found on disk came from where its ".url" file says
        return refuse(
            QStringLiteral("The update's installer came over an unencrypted connection (http://) and is "
                           "not started."));
    // as root the helper checks and unpacks all of it on its own copies
    if (needsElevation())
        return startProgram(rData, start);

    // every file of the list is there, and the one its answer vouches for
    QVector<QPair<QString, QPair<qint64, QByteArray>>> checked;
    // Entries the answer lists are queued for a size and digest check; entries it does not list
    // only need to exist as plain files.
    for (const QString& rqstrEntry : handed)
    {
        const QString qstrPath = pSync->updateDataFolder() + updatetrust::fileKey(rqstrEntry);
        const auto it = kept.files.constFind(updatetrust::fileKey(rqstrEntry));
        if (it != kept.files.constEnd())
            checked.append({qstrPath, {it->size, it->sha256}});
        else if (!rData.isFile(qstrPath))
            return refuse(qstrNotInstalled +
                          QStringLiteral("%1 is missing.").arg(QDir::toNativeSeparators(qstrPath)));
    }
    const QString qstrChanged = firstChangedFile(rData, checked);
    if (!qstrChanged.isEmpty())
        return refuse(qstrNotInstalled + QStringLiteral("%1 is not the file its answer vouches for.")
                                             .arg(QDir::toNativeSeparators(qstrChanged)));

    if (files.installer)
    {
        // the working installer is only replaced by one that unpacked whole,
        // and never by more than its answer says it unpacks to
        const auto it = kept.files.constFind(QString::fromLatin1(trust::kInstallerPackage));
        const qint64 iLimit =
            it != kept.files.constEnd() && it->unpacked >= 0 ? it->unpacked : trust::kInstallerUnpackCap;
        QString qstrWhy;
        // The callback processes events during the unpack, so the window keeps responding while a
        // large installer is written.
        if (!updatesteps::unpackInstaller(
                rData, pSync->updateDataFolder() + QLatin1String(trust::kInstallerPackage), start.program,
                iLimit, [] { QCoreApplication::processEvents(); }, start.sha256, qstrWhy))
        {
            emit m_controller.UpdateMessageEventSignal(
                QStringLiteral("The update's installer could not be unpacked: %1").arg(qstrWhy));
            showFailure(kLaunchFailure);
            return Outcome::NotStarted;
        }
        // The size is taken from the unpacked file, and startProgram checks it together with
        // start.sha256.
        start.size = QFileInfo(start.program).size();
    }
    return startProgram(rData, start);
}

// With keys, the package's signed manifest must name this package and the move from the installed
// build to the target, and it must vouch for an installer. When no elevation is needed, the
// package must also match its signed digest. The installer's signed size and digest go into the
// Start. Without keys, the package goes to the installer unchecked.
InstallFlow::Outcome InstallFlow::handOffPackage(DataFolder& rData)
{
    SyncModel* pSync = m_model.syncModel();
    const QString qstrPackage = m_model.updatesPath() + pSync->updateLocation();
    const QString qstrName = QFileInfo(qstrPackage).fileName();
    Start start;
    start.program = m_model.updatesPath() + kInstaller;
    start.failureText = kLaunchFailure;
    start.commandLine = updatesteps::installerCommandLine(
        QStringLiteral("update"), QFileInfo(QDir::currentPath()).path(), m_model.dataPath(),
        m_model.buildNumber(), pSync->targetBuild(), true);
    start.helperRequest = helperRequest(QStringLiteral("update"), true, QString());
    const QList<QByteArray> keys = updatetrust::trustedKeys();
    if (!keys.isEmpty())
    {
        trust::PackageManifest manifest;
        if (!updatetrust::readPackageManifest(rData, qstrPackage, keys, manifest) ||
            manifest.package != qstrName.toStdString() || manifest.from != m_model.buildNumber() ||
            manifest.to != pSync->targetBuild())
            return refuse(
                QStringLiteral(
                    "The package %1 is not installed: its signature file is missing or does not match.")
                    .arg(qstrName));
        if (!manifest.hasInstaller)
            return refuse(QStringLiteral("The package %1 is not installed: its signature file vouches for no "
                                         "installer, and none kept from before is started.")
                              .arg(qstrName));
        start.size = manifest.installer.size;
        start.sha256 = QByteArray::fromStdString(manifest.installer.sha256);
        if (!needsElevation() &&
            !firstChangedFile(
                 rData,
                 {{qstrPackage, {manifest.file.size, QByteArray::fromStdString(manifest.file.sha256)}}})
                 .isEmpty())
            return refuse(
                QStringLiteral(
                    "The package %1 is not installed: it is not the file its signature vouches for.")
                    .arg(qstrName));
    }
    return startProgram(rData, start);
}

// Under elevation nothing is started here; the helper gets the request instead. Otherwise, when a
// digest is known, the program is checked once more right before the detached start, which
// shortens the time in which the file could change.
InstallFlow::Outcome InstallFlow::startProgram(DataFolder& rData, const Start& rStart)
{
    if (needsElevation())
    {
        // root runs only what a key vouches for, which a build without
        // keys cannot tell
        if (!updatetrust::hasKeys())
        {
            showFailure(
                rStart.failureText,
                QStringLiteral("The install is not yours to change, and this launcher has no key to check "
                               "an installer with: it starts none as root."));
            return Outcome::NotStarted;
        }
        return askHelper(rStart);
    }
    // the program that starts is the one checked, right before it starts
    if (!rStart.sha256.isEmpty() &&
        !updatetrust::fileMatches(rData, rStart.program, rStart.size, rStart.sha256))
    {
        showFailure(rStart.failureText, QStringLiteral("%1 changed after it was checked; it is not started.")
                                            .arg(QDir::toNativeSeparators(rStart.program)));
        return Outcome::NotStarted;
    }
    // startDetached returns an error number, 0 on success; the started program's working folder is
    // the updates folder.
    const int iError = platform::startDetached(nativePath(rStart.program),
                                               QFile::encodeName(rStart.commandLine).toStdString(),
                                               nativePath(m_model.updatesPath()));
    if (iError != 0)
    {
        showFailure(rStart.failureText);
        return Outcome::NotStarted;
    }
    // a program that ran is done with: its folder is no complete update any more
    if (!rStart.programStatusFile.isEmpty() && rData.isFile(rStart.programStatusFile))
        updatesteps::writeMarkerFile(rData, rStart.programStatusFile, QStringLiteral("STARTED"));
    return Outcome::Started;
}

// Builds the helper's arguments. First comes each relaunch environment variable that is set, as
// "--env" followed by "NAME=value", then the lock variable as "--lock" if it is set. Then come the
// mode and key=value pairs for the core and data paths and the two builds. Last comes either
// "monolithic" or the program's name. Unset variables are left out.
std::vector<std::string> InstallFlow::helperRequest(const QString& qstrMode, bool bMonolithic,
                                                    const QString& qstrProgram) const
{
    std::vector<std::string> request;
    for (const std::string& name : platform::relaunchEnvironment())
    {
        if (const char* value = std::getenv(name.c_str()))
            request.insert(request.end(), {"--env", name + "=" + value});
    }
    if (const char* lock = std::getenv("VELORIN_LAUNCHER_LOCK"))
        request.insert(request.end(), {"--lock", lock});
    request.push_back(QFile::encodeName(qstrMode).toStdString());
    request.push_back("core_path=" + nativePath(QFileInfo(QDir::currentPath()).path()));
    request.push_back("data_path=" + nativePath(m_model.dataPath()));
    request.push_back("origin_build=" + std::to_string(m_model.buildNumber()));
    request.push_back("destination_build=" + std::to_string(m_model.syncModel()->targetBuild()));
    if (bMonolithic)
        request.push_back("monolithic");
    else if (!qstrProgram.isEmpty())
        request.push_back("program=" + QFile::encodeName(qstrProgram).toStdString());
    return request;
}

// Any error other than EPERM is shown as its system text. On success the Start is kept in
// m_waiting, because readVerdict still needs its failure text and status file after this call
// returns.
InstallFlow::Outcome InstallFlow::askHelper(const Start& rStart)
{
    m_child = platform::startElevatedChild(rStart.helperRequest);
    if (m_child.error != 0)
    {
        showFailure(
            rStart.failureText,
            m_child.error == EPERM
                ? QStringLiteral("The helper that runs installers as root is not one that only root can "
                                 "change; nothing is started.")
                : QStringLiteral("pkexec could not be started: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(m_child.error))));
        return Outcome::NotStarted;
    }
    emit m_controller.UpdateMessageEventSignal(
        QStringLiteral("The install belongs to the system: asking for the right to change it."));
    m_waiting = rStart;
    m_said.clear();
    m_verdict = new QSocketNotifier(m_child.verdict, QSocketNotifier::Read, this);
    // The notifier calls readVerdict whenever the verdict pipe can be read, including at its end.
    connect(m_verdict, &QSocketNotifier::activated, this, &InstallFlow::readVerdict);
    return Outcome::Waiting;
}

// Appends what the pipe gives to m_said, and lets elevatedVerdict decide whether the text so far,
// or the pipe's end (a read of 0 or an error), settles the outcome. Until it does, the notifier
// stays on; EINTR simply waits for the next notification.
void InstallFlow::readVerdict()
{
    char buffer[4096];
    const ssize_t iRead = ::read(m_child.verdict, buffer, sizeof buffer);
    if (iRead < 0 && errno == EINTR)
        return;
    if (iRead > 0)
        m_said.append(buffer, static_cast<std::size_t>(iRead));
    bool bKnown = false;
    const platform::ElevatedVerdict verdict =
        platform::elevatedVerdict(m_said, iRead <= 0, m_child.pid, bKnown);
    if (!bKnown)
        return;
    // The notifier is disabled and deleted later rather than at once, because this slot runs from
    // its signal. m_child is reset so that the destructor does not close the pipe again.
    m_verdict->setEnabled(false);
    m_verdict->deleteLater();
    m_verdict = nullptr;
    ::close(m_child.verdict);
    m_child = platform::ElevatedChild();
    if (verdict.outcome == platform::ElevatedOutcome::Started)
    {
        // The status file is marked through a fresh DataFolder, because the one used for the
        // checks ended with handOff.
        if (!m_waiting.programStatusFile.isEmpty())
        {
            DataFolder data(m_model.dataPath());
            if (data.isFile(m_waiting.programStatusFile))
                updatesteps::writeMarkerFile(data, m_waiting.programStatusFile, QStringLiteral("STARTED"));
        }
        ended(true);
        return;
    }
    emit m_controller.ActivateUpdateInstallButtonSignal(true, QString());
    const QString qstrReason = QString::fromStdString(verdict.reason);
    emit m_controller.UpdateMessageEventSignal(
        QStringLiteral("The installer was not started as root: %1.").arg(qstrReason));
    showFailure(
        m_waiting.failureText,
        QStringLiteral("The installer was not started as root: %1. Nothing was changed.").arg(qstrReason));
    ended(false);
}

// For a location that is not a folder, the location itself is the origin. For a folder, the origin
// is the trimmed text of its <target>.url file, read with a bound of 64 KiB.
QString InstallFlow::updateOrigin(DataFolder& rData) const
{
    const SyncModel* pSync = m_model.syncModel();
    const QString qstrLocation = pSync->updateLocation();
    if (!updatesteps::isFolderLocation(qstrLocation))
        return qstrLocation;
    QByteArray origin;
    // a folder that does not say where its files came from is not trusted
    // to have come over TLS
    return rData.read(qstrLocation + QString::number(pSync->targetBuild()) + QStringLiteral(".url"),
                      64 * 1024, origin)
               ? QString::fromUtf8(origin).trimmed()
               : QStringLiteral("http://unknown/");
}

// Checks the files in order on a worker thread while a local event loop keeps serving events.
// Returns the path of the first file that fails fileMatches, or an empty string when all match.
// The lambda holds references to this call's objects, which stay alive because the function
// returns only after the thread has finished and been waited for.
QString InstallFlow::firstChangedFile(DataFolder& rData,
                                      const QVector<QPair<QString, QPair<qint64, QByteArray>>>& rFiles)
{
    // hashed off the window's thread, which goes on serving the window
    QString qstrChanged;
    QEventLoop loop;
    std::unique_ptr<QThread> pHasher(QThread::create(
        [&rData, &rFiles, &qstrChanged]
        {
            for (const auto& rFile : rFiles)
            {
                if (!updatetrust::fileMatches(rData, rFile.first, rFile.second.first, rFile.second.second))
                {
                    qstrChanged = rFile.first;
                    return;
                }
            }
        }));
    // The connection crosses threads and is queued, so a quit sent before exec() starts is still
    // handled once the loop runs.
    connect(pHasher.get(), &QThread::finished, &loop, &QEventLoop::quit);
    pHasher->start();
    loop.exec();
    pHasher->wait();
    return qstrChanged;
}
