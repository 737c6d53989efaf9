#include "controller/InstallFlow.h"

#include "controller/LauncherController.h"
#include "controller/PathRules.h"

#include "controller/ControllerPrompts.h"
#include "controller/UpdateSteps.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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
            return;
        }
        // code is only ever started when it came over verified TLS
        if (updatesteps::isPlainHttp(qstrLocation))
        {
            pSync->setAutoUpdate(false);
            emit m_controller.UpdateMessageEventSignal(QStringLiteral(
                "The update program came over an unencrypted connection (http://) and is not started."));
            return;
        }
        startUpdateProgram(qstrUpdates + qstrProgram, QStringLiteral("launched"), qstrUpdates,
                           QStringLiteral("Failed to launch update"));
        return;
    }

    const QString qstrDataFolder = pSync->updateDataFolder();
    const bool bMonolithic = qstrLocation.endsWith(QLatin1String(".vlbz2"));
    const bool bHasData =
        qstrDataFolder.endsWith(QLatin1String("Data/")) && QFileInfo(qstrDataFolder).isDir();
    if ((!bHasData && !bMonolithic) || pSync->targetBuild() == 0)
        return;

    const QString qstrInstaller = qstrUpdates + kInstaller;
    if (!bMonolithic)
    {
        const QString qstrPacked =
            updatesteps::updateFolder(qstrUpdates, m_model.buildNumber(), pSync->targetBuild()) +
            QStringLiteral("Data/Updates/PatchHost.exe.vlbz2");
        if (QFile::exists(qstrPacked))
        {
            // code is only ever started when it came over verified TLS
            if (updatesteps::isPlainHttp(qstrLocation))
            {
                pSync->setAutoUpdate(false);
                emit m_controller.UpdateMessageEventSignal(QStringLiteral(
                    "The update's installer came over an unencrypted connection (http://) and is "
                    "not started."));
                return;
            }
            // the working installer is only replaced by one that unpacked whole
            if (!updatesteps::unpackBzip2(qstrPacked, qstrInstaller,
                                          [] { QCoreApplication::processEvents(); }))
            {
                pSync->setAutoUpdate(false);
                showFailure(QStringLiteral("Failed to launch Patch Host"));
                return;
            }
        }
    }

    const QString qstrCommandLine =
        updatesteps::installerCommandLine(qstrMode, QFileInfo(QDir::currentPath()).path(), m_model.dataPath(),
                                          m_model.buildNumber(), pSync->targetBuild(), bMonolithic);
    startUpdateProgram(qstrInstaller, qstrCommandLine, qstrUpdates,
                       QStringLiteral("Failed to launch Patch Host"));
}

void InstallFlow::startUpdateProgram(const QString& qstrProgram, const QString& qstrCommandLine,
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
        // the installer writes into the install: elevation where the user cannot
        const std::string strInstallRoot = nativePath(QFileInfo(QDir::currentPath()).path());
        iError = platform::startElevated(strProgram, strCommandLine, strWorkingDirectory, strInstallRoot);
    }
    if (iError == 0)
    {
        QCoreApplication::exit(0);
        return;
    }
    m_model.syncModel()->setAutoUpdate(false);
    showFailure(qstrFailure);
}

void InstallFlow::showFailure(const QString& qstrText)
{
    m_controller.inform(qstrText,
                        QStringLiteral("Ensure that PatchHost.exe is located in the Update directory"));
}
