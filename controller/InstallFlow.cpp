#include "controller/InstallFlow.h"

#include "controller/LauncherController.h"
#include "controller/PathRules.h"

#include "controller/ControllerPrompts.h"
#include "controller/UpdateSteps.h"
#include "controller/UpdateTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "platform/ElevatedInstall.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <memory>

// The hand-off to the installer: it gets the install's paths and the two
// builds, and the launcher quits so that its files can be replaced.

namespace
{

const QLatin1String kInstaller("PatchHost.exe");

std::string nativePath(const QString& qstrPath)
{
    return QFile::encodeName(QDir::toNativeSeparators(qstrPath)).toStdString();
}

} // namespace

InstallFlow::InstallFlow(LauncherModel& rModel, LauncherController& rController)
    : m_model(rModel), m_controller(rController)
{
}

void InstallFlow::start(const QString& qstrMode)
{
    emit m_controller.InstallEndedSignal(handOff(qstrMode));
}

bool InstallFlow::handOff(const QString& qstrMode)
{
    SyncModel* pSync = m_model.syncModel();
    const QString qstrUpdates = m_model.updatesPath();
    const QString qstrLocation = pSync->updateLocation();

    // A stand-alone update program in the updates folder: the one the
    // update service's answer named, which its download put there, or one
    // that the location names itself.
    QString qstrProgram;
    if (updatesteps::isWebLocation(qstrLocation) && pSync->actionTarget().endsWith(QLatin1String(".exe")) &&
        QFile::exists(qstrUpdates + pSync->actionTarget()))
        qstrProgram = pSync->actionTarget();
    else if (qstrLocation.endsWith(QLatin1String(".exe")) && QFile::exists(qstrUpdates + qstrLocation))
        qstrProgram = qstrLocation;
    if (!qstrProgram.isEmpty())
    {
        if (!pathrules::isPlainFileName(qstrProgram))
        {
            pSync->setAutoUpdate(false);
            emit m_controller.UpdateMessageEventSignal(
                QStringLiteral("The update program \"%1\" is not in the updates folder and is not started.")
                    .arg(qstrProgram));
            return false;
        }
        // code is only ever started when it came over verified TLS
        if (updatesteps::isPlainHttp(qstrLocation))
        {
            pSync->setAutoUpdate(false);
            emit m_controller.UpdateMessageEventSignal(QStringLiteral(
                "The update program came over an unencrypted connection (http://) and is not started."));
            return false;
        }
        const QString qstrRefusal = checkProgram(qstrProgram);
        if (!qstrRefusal.isEmpty())
        {
            pSync->setAutoUpdate(false);
            emit m_controller.UpdateMessageEventSignal(qstrRefusal);
            return false;
        }
        return startUpdateProgram(qstrUpdates + qstrProgram, QStringLiteral("launched"), qstrUpdates,
                                  QStringLiteral("Failed to launch update"));
    }

    const QString qstrDataFolder = pSync->updateDataFolder();
    const bool bMonolithic = qstrLocation.endsWith(QLatin1String(".vlbz2"));
    const bool bHasData =
        qstrDataFolder.endsWith(QLatin1String("Data/")) && QFileInfo(qstrDataFolder).isDir();
    if ((!bHasData && !bMonolithic) || pSync->targetBuild() == 0)
        return false;

    // what is handed over is what the update service vouched for
    const QString qstrRefusal = bMonolithic ? checkPackage(qstrUpdates + qstrLocation) : checkFolder();
    if (!qstrRefusal.isEmpty())
    {
        pSync->setAutoUpdate(false);
        emit m_controller.UpdateMessageEventSignal(qstrRefusal);
        return false;
    }

    const QString qstrInstaller = qstrUpdates + kInstaller;
    if (!bMonolithic)
    {
        const QString qstrPacked =
            updatesteps::updateFolder(qstrUpdates, m_model.buildNumber(), pSync->targetBuild()) +
            QStringLiteral("Data/Updates/PatchHost.exe.vlbz2");
        if (QFile::exists(qstrPacked))
        {
            // code is only ever started when it came over verified TLS; an
            // update found on disk came from where its ".url" file says
            if (updatesteps::isPlainHttp(updateOrigin()))
            {
                pSync->setAutoUpdate(false);
                emit m_controller.UpdateMessageEventSignal(QStringLiteral(
                    "The update's installer came over an unencrypted connection (http://) and is "
                    "not started."));
                return false;
            }
            // the working installer is only replaced by one that unpacked whole
            if (!updatesteps::unpackBzip2(qstrPacked, qstrInstaller,
                                          [] { QCoreApplication::processEvents(); }))
            {
                pSync->setAutoUpdate(false);
                showFailure(QStringLiteral("Failed to launch Patch Host"));
                return false;
            }
        }
    }

    const QString qstrCommandLine =
        updatesteps::installerCommandLine(qstrMode, QFileInfo(QDir::currentPath()).path(), m_model.dataPath(),
                                          m_model.buildNumber(), pSync->targetBuild(), bMonolithic);
    return startUpdateProgram(qstrInstaller, qstrCommandLine, qstrUpdates,
                              QStringLiteral("Failed to launch Patch Host"));
}

QString InstallFlow::updateOrigin() const
{
    const SyncModel* pSync = m_model.syncModel();
    const QString qstrLocation = pSync->updateLocation();
    if (!updatesteps::isFolderLocation(qstrLocation))
        return qstrLocation;
    QFile marker(qstrLocation + QString::number(pSync->targetBuild()) + QStringLiteral(".url"));
    // a folder that does not say where its files came from is not trusted
    // to have come over TLS
    return marker.open(QIODevice::ReadOnly) ? QString::fromUtf8(marker.read(64 * 1024)).trimmed()
                                            : QStringLiteral("http://unknown/");
}

QString InstallFlow::checkFolder()
{
    SyncModel* pSync = m_model.syncModel();
    const quint32 uiTarget = pSync->targetBuild();
    const QString qstrFolder =
        updatesteps::updateFolder(m_model.updatesPath(), m_model.buildNumber(), uiTarget);
    const QString qstrAction = qstrFolder + QString::number(uiTarget) + QStringLiteral(".action");
    QStringList entries;
    if (QFile::exists(qstrAction) &&
        !updatesteps::readActionFile(qstrAction, m_model.isModModeInstalled(), entries))
        return QStringLiteral("The update to build %1 is not installed: its file list could not be read.")
            .arg(uiTarget);
    // the installer gets this update's files and none an earlier run left
    updatetrust::removeStrayFiles(pSync->updateDataFolder(), entries);

    const QList<QByteArray> keys = updatetrust::trustedKeys();
    if (keys.isEmpty())
        return QString();
    const updatetrust::AnswerCheck kept =
        updatetrust::readKeptAnswer(qstrFolder, uiTarget, m_model.buildNumber(), keys);
    if (kept.verdict != updatetrust::Verdict::Accepted)
        return QStringLiteral(
                   "The update to build %1 is not installed: its answer is missing or its signature "
                   "does not match.")
            .arg(uiTarget);
    QVector<QPair<QString, updatetrust::SignedFile>> files;
    for (const QString& entry : entries)
    {
        const auto it = kept.files.constFind(updatetrust::fileKey(entry));
        if (it == kept.files.constEnd())
            return QStringLiteral("The update to build %1 is not installed: its answer does not vouch for "
                                  "\"%2\".")
                .arg(uiTarget)
                .arg(entry);
        files.append({pSync->updateDataFolder() + updatetrust::fileKey(entry), *it});
    }
    const QString qstrChanged = firstChangedFile(files);
    if (!qstrChanged.isEmpty())
        return QStringLiteral(
                   "The update to build %1 is not installed: %2 is not the file its answer vouches "
                   "for.")
            .arg(uiTarget)
            .arg(QDir::toNativeSeparators(qstrChanged));
    return QString();
}

QString InstallFlow::checkProgram(const QString& qstrProgram)
{
    const QList<QByteArray> keys = updatetrust::trustedKeys();
    if (keys.isEmpty())
        return QString();
    const SyncModel* pSync = m_model.syncModel();
    const updatetrust::AnswerCheck kept = updatetrust::readKeptAnswer(
        updatesteps::updateFolder(m_model.updatesPath(), m_model.buildNumber(), pSync->targetBuild()),
        pSync->targetBuild(), m_model.buildNumber(), keys);
    const auto it = kept.files.constFind(updatetrust::fileKey(qstrProgram));
    if (kept.verdict != updatetrust::Verdict::Accepted || it == kept.files.constEnd())
        return QStringLiteral("The update program \"%1\" is not started: no signed answer vouches for it.")
            .arg(qstrProgram);
    if (!firstChangedFile({{m_model.updatesPath() + qstrProgram, *it}}).isEmpty())
        return QStringLiteral(
                   "The update program \"%1\" is not started: it is not the file its signed answer "
                   "vouches for.")
            .arg(qstrProgram);
    return QString();
}

QString InstallFlow::checkPackage(const QString& qstrPackage)
{
    const QList<QByteArray> keys = updatetrust::trustedKeys();
    if (keys.isEmpty())
        return QString();
    QFile signature(qstrPackage + QStringLiteral(".sig"));
    const updatetrust::PackageManifest manifest =
        signature.open(QIODevice::ReadOnly)
            ? updatetrust::readPackageManifest(signature.read(64 * 1024), keys)
            : updatetrust::PackageManifest();
    const QString qstrName = QFileInfo(qstrPackage).fileName();
    if (!manifest.valid || manifest.package != qstrName || manifest.from != m_model.buildNumber() ||
        manifest.to != m_model.syncModel()->targetBuild())
        return QStringLiteral(
                   "The package %1 is not installed: its signature file is missing or does not match.")
            .arg(qstrName);
    if (!firstChangedFile({{qstrPackage, manifest.file}}).isEmpty())
        return QStringLiteral(
                   "The package %1 is not installed: it is not the file its signature vouches for.")
            .arg(qstrName);
    return QString();
}

QString InstallFlow::firstChangedFile(const QVector<QPair<QString, updatetrust::SignedFile>>& rFiles)
{
    // hashed off the window's thread, which goes on serving the window
    QString qstrChanged;
    QEventLoop loop;
    std::unique_ptr<QThread> pHasher(QThread::create(
        [&rFiles, &qstrChanged]
        {
            for (const auto& rFile : rFiles)
            {
                const updatetrust::FileDigest digest = updatetrust::digestOfFile(rFile.first);
                if (digest.size != rFile.second.size || digest.sha256 != rFile.second.sha256)
                {
                    qstrChanged = rFile.first;
                    return;
                }
            }
        }));
    connect(pHasher.get(), &QThread::finished, &loop, &QEventLoop::quit);
    pHasher->start();
    loop.exec();
    pHasher->wait();
    return qstrChanged;
}

bool InstallFlow::startUpdateProgram(const QString& qstrProgram, const QString& qstrCommandLine,
                                     const QString& qstrWorkingDirectory, const QString& qstrFailure)
{
    m_controller.DetectWindowsVersion();
    const std::string strProgram = nativePath(qstrProgram);
    const std::string strCommandLine = QFile::encodeName(qstrCommandLine).toStdString();
    const std::string strWorkingDirectory = nativePath(qstrWorkingDirectory);
    int iError = 0;
    if (m_model.windowsVersionIndex() == 0 || m_model.windowsVersionIndex() == 1)
    {
        iError = platform::startDetached(strProgram, strCommandLine, strWorkingDirectory);
    }
    else
    {
        // the installer writes into the install: elevation where the user
        // cannot, and then root runs only the file checked here
        const std::string strInstallRoot = nativePath(QFileInfo(QDir::currentPath()).path());
        const std::string strDigest =
            platform::needsElevation(strInstallRoot) ? platform::fileSha256(strProgram) : std::string();
        iError = platform::startElevated(strProgram, strCommandLine, strWorkingDirectory, strInstallRoot,
                                         strDigest);
    }
    if (iError == 0)
    {
        QCoreApplication::exit(0);
        return true;
    }
    m_model.syncModel()->setAutoUpdate(false);
    showFailure(qstrFailure);
    return false;
}

void InstallFlow::showFailure(const QString& qstrText)
{
    m_controller.inform(qstrText,
                        QStringLiteral("Ensure that PatchHost.exe is located in the Update directory"));
}
