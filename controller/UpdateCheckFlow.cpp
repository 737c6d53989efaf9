/*
 * Decides whether an update can be offered: either one already on disk or one named by the update
 * service. It reports each step to the window through the controller's signals. start() looks at
 * the local update first and posts the query only when there is none or it is refused.
 * finishQuery() and queryError() handle the reply, and only the reply held in updateQueryReply is
 * acted on. An accepted answer fills the SyncModel with the location, target build, folders and
 * marker files. continueAutomaticUpdate() then passes an automatic run on to a download or an
 * install.
 */
#include "controller/UpdateCheckFlow.h"

#include "controller/LauncherController.h"

#include "controller/BoundedAnswer.h"
#include "controller/DataFolder.h"

#include "controller/UpdateSteps.h"
#include "controller/UpdateTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "platform/DeploymentSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <sys/stat.h>

// The update query: a complete update already on disk, or the update
// service's answer with its marker files.

UpdateCheckFlow::UpdateCheckFlow(LauncherModel& rModel, LauncherController& rController)
    : m_model(rModel), m_controller(rController)
{
}

void UpdateCheckFlow::start()
{
    // a repair handed to the installer is checked before anything else
    if (m_controller.CheckAfterRepair())
        return;
    // The query, verify and automatic buttons are disabled while the check runs; each ending below
    // decides which of them come back.
    emit m_controller.StartUpdateCheckSignal();
    emit m_controller.ActivateUpdateQueryButtonSignal(false, QStringLiteral("Querying..."));
    emit m_controller.ActivateUpdateVerifyButtonSignal(false, QString());
    emit m_controller.ActivateUpdateAutoButtonSignal(false, QString());

    SyncModel* pSync = m_model.syncModel();
    DataFolder data(m_model.dataPath());
    // m_highestBuild is what rememberHighestBuild returns for the installed build, and both
    // rollback checks below compare a target against it as well as against the installed build.
    m_highestBuild = updatetrust::rememberHighestBuild(data, m_model.buildNumber());
    const updatesteps::LocalUpdate local =
        updatesteps::findLocalUpdate(data, m_model.updatesPath(), m_model.buildNumber());
    // A refused local update is only reported: the check then falls through to the remote query as
    // if none had been found.
    const QString qstrLocalRefusal = local.location.isEmpty() ? QString() : refuseLocal(data, local);
    if (!qstrLocalRefusal.isEmpty())
        emit m_controller.UpdateMessageEventSignal(qstrLocalRefusal);
    if (!local.location.isEmpty() && qstrLocalRefusal.isEmpty())
    {
        pSync->setTargetBuild(local.targetBuild);
        pSync->setUpdateLocation(local.location);
        // a complete folder: its data and markers are where a download put them
        if (updatesteps::isFolderLocation(local.location))
        {
            // The paths are rebuilt from the installed and target builds the same way finishQuery
            // lays them out, so the install finds the data folder, action file and URL marker
            // where a download left them.
            const QString qstrBase =
                updatesteps::updateFolder(m_model.updatesPath(), m_model.buildNumber(), local.targetBuild);
            const QString qstrTarget = QString::number(local.targetBuild);
            pSync->setUpdateDataFolder(qstrBase + QStringLiteral("Data/"));
            pSync->setActionTarget(qstrBase + qstrTarget + QStringLiteral(".action"));
            pSync->setUrlMarkerFile(qstrBase + qstrTarget + QStringLiteral(".url"));
        }
        // The query button stays disabled: a local update ends the check without asking the
        // service.
        emit m_controller.ActivateUpdateQueryButtonSignal(false, QStringLiteral("Query"));
        emit m_controller.UpdateMessageEventSignal(
            QStringLiteral("Local update found. Click the \"Update\" button to install the update"));
        emit m_controller.LocalUpdateFoundSignal();
        emit m_controller.RemoteUpdateQueryFinishSignal();
        emit m_controller.UpdateCheckEndedSignal(LauncherController::UpdateCheckEnd::UpdateFound);
        // This acts only when an automatic run was already switched on.
        continueAutomaticUpdate();
        return;
    }

    emit m_controller.UpdateMessageEventSignal(
        QStringLiteral("Checking for updates. Please wait for result."));
    emit m_controller.RemoteUpdateQueryStartSignal();
    // The answer is bounded before any of it is read; queryError tells an error caused by going
    // over the bound apart from a network failure.
    QNetworkReply* pReply = m_controller.PostToUpdateService(QStringLiteral("Sync/Unstable/"));
    BoundedAnswer::attach(pReply, BoundedAnswer::kServiceAnswerLimit);
    // Storing the reply makes it the current one; a reply from an earlier start() that ends later
    // is deleted unread, and its errors are ignored.
    updateQueryReply = pReply;
    // a query that a later one replaced ends unread
    connect(pReply, &QNetworkReply::finished, this,
            [this, pReply]
            {
                if (pReply == updateQueryReply)
                    finishQuery();
                else
                    pReply->deleteLater();
            });
    // Qt emits errorOccurred before finished, so queryError reports an error first and finishQuery
    // then only releases the reply.
    connect(pReply, &QNetworkReply::errorOccurred, this,
            [this, pReply](QNetworkReply::NetworkError eCode)
            {
                if (pReply == updateQueryReply)
                    queryError(eCode);
            });
}

void UpdateCheckFlow::finishQuery()
{
    if (!updateQueryReply)
        return;
    // the query is over once it ended; a network error had its own report
    QNetworkReply* pReply = updateQueryReply;
    // The member is cleared first so that this reply is never handled twice. deleteLater keeps the
    // object alive until control returns to the event loop, so it can still be read below.
    updateQueryReply = nullptr;
    pReply->deleteLater();
    if (pReply->error() != QNetworkReply::NoError)
        return;
    const QByteArray body = BoundedAnswer::of(pReply)->body();
    // An empty body is treated as unreadable and never reaches the signature check.
    if (body.isEmpty())
    {
        unreadableAnswer();
        return;
    }
    const QByteArray signature = pReply->rawHeader(updatetrust::kSignatureHeader);
    const updatetrust::AnswerCheck check =
        updatetrust::checkAnswer(body, signature, m_model.buildNumber(), QDateTime::currentSecsSinceEpoch(),
                                 updatetrust::trustedKeys());
    if (!check.usable())
    {
        refuseAnswer(updatetrust::refusal(check, QStringLiteral("update"), m_model.buildNumber()) +
                     QStringLiteral(" Nothing was downloaded."));
        return;
    }

    SyncModel* pSync = m_model.syncModel();
    // decoded strictly when a key vouches for it, else as it comes
    const trust::Answer& answer = check.answer;
    // A status takes precedence over the update fields: when one is present, nothing is set up
    // whatever else the answer holds.
    if (answer.status.present)
    {
        if (!answer.status.valid)
        {
            unreadableAnswer();
            return;
        }
        if (answer.status.value == "latest")
        {
            emit m_controller.UpdateMessageEventSignal(QStringLiteral("The current build is up to date."));
            emit m_controller.ActivateUpdateAutoButtonSignal(false, QString());
            emit m_controller.ActivateUpdateVerifyButtonSignal(true, QString());
            emit m_controller.UpdateCheckEndedSignal(LauncherController::UpdateCheckEnd::UpToDate);
            return;
        }
        // the window shows nothing for a status it does not know
        emit m_controller.UpdateCheckEndedSignal(LauncherController::UpdateCheckEnd::Failed);
        return;
    }

    // All four fields must be present. A field that is present but fails to convert still passes
    // this test and is caught by bConverts.
    if (!answer.update.present || !answer.url.present || !answer.port.present || !answer.method.present)
    {
        unreadableAnswer();
        return;
    }
    const bool bConverts =
        answer.update.valid && answer.url.valid && answer.port.valid && answer.method.valid;
    // no way back to an older build, nor to the installed one
    const QString qstrRollback =
        bConverts ? updatetrust::rollbackRefusal(answer.update.value, m_model.buildNumber(), m_highestBuild)
                  : QString();
    // When any field failed to convert, the rollback check is skipped and the SyncModel keeps the
    // location, method, target and port it already held.
    if (!qstrRollback.isEmpty())
    {
        refuseAnswer(qstrRollback);
        return;
    }
    if (bConverts)
    {
        pSync->setUpdateLocation(QString::fromStdString(answer.url.value));
        pSync->setMethod(QString::fromStdString(answer.method.value));
        pSync->setTargetBuild(answer.update.value);
        pSync->setPort(answer.port.value);
    }

    // The target is read back from the model. For example, installed build 120 and target 125 give
    // the folder updateFolder(updatesPath, 120, 125), holding Data/, 125.url and 125.status.
    const quint32 uiTarget = pSync->targetBuild();
    const QString qstrTarget = QString::number(uiTarget);
    const QString qstrFolder =
        updatesteps::updateFolder(m_model.updatesPath(), m_model.buildNumber(), uiTarget);
    DataFolder data(m_model.dataPath());
    // an empty folder left from before goes; one with files in it stays
    data.removeIfEmpty(qstrFolder);
    // An update with nowhere to go is not offered: its download would fail
    // at once, and a later start would find no trace of it. Nor is one whose
    // folders lead through a link.
    if (!data.makeFolder(qstrFolder + QStringLiteral("Data/")))
    {
        // The location is cleared so the model no longer names an update to fetch; refuseAnswer
        // also switches the automatic run off.
        pSync->setUpdateLocation(QString());
        refuseAnswer(
            QStringLiteral("The update to build %1 cannot be kept in %2: %3. Nothing was downloaded.")
                .arg(uiTarget)
                .arg(QDir::toNativeSeparators(qstrFolder), data.why()));
        return;
    }

    pSync->setUpdateDataFolder(qstrFolder + QStringLiteral("Data/"));
    pSync->setUrlMarkerFile(qstrFolder + qstrTarget + QStringLiteral(".url"));
    pSync->setStatusMarkerFile(qstrFolder + qstrTarget + QStringLiteral(".status"));
    // The URL marker and the kept answer with its signature lie side by side in the update folder.
    updatesteps::writeMarkerFile(data, pSync->urlMarkerFile(), pSync->updateLocation());
    // what vouches for the files, for the download and for a later start
    updatetrust::keepAnswer(data, qstrFolder, uiTarget, body, signature);

    // An action file that is present but fails to convert is not written, and the action target
    // stays as it was. The executable is used only when the answer has no action file at all.
    if (answer.actionFile.present)
    {
        if (answer.actionFile.valid)
        {
            pSync->setActionTarget(qstrFolder + qstrTarget + QStringLiteral(".action"));
            // The action text depends on whether mod mode is installed, since actionFileText is
            // given that flag.
            updatesteps::writeActionFile(
                data, pSync->actionTarget(),
                updatesteps::actionFileText(QByteArray::fromStdString(answer.actionFile.value),
                                            m_model.isModModeInstalled()));
        }
    }
    else if (answer.executable.usable())
        pSync->setActionTarget(QString::fromStdString(answer.executable.value));

    emit m_controller.ActivateUpdateQueryButtonSignal(true, QStringLiteral("Query"));
    emit m_controller.RemoteUpdateAvalibleSignal();
    emit m_controller.RemoteUpdateQueryFinishSignal();
    emit m_controller.UpdateCheckEndedSignal(LauncherController::UpdateCheckEnd::UpdateFound);
    continueAutomaticUpdate();
}

void UpdateCheckFlow::startAutomaticUpdate()
{
    SyncModel* pSync = m_model.syncModel();
    // an automatic run is already under way
    if (pSync->autoUpdate())
        return;
    pSync->setAutoUpdate(true);
    if (updatesteps::isWebLocation(pSync->updateLocation()))
        m_controller.StartUpdateDownload();
    else
        m_controller.InstallUpdate(QStringLiteral("update"));
}

void UpdateCheckFlow::continueAutomaticUpdate()
{
    const SyncModel* pSync = m_model.syncModel();
    const QString qstrLocation = pSync->updateLocation();
    // Nothing happens unless an automatic run is on and a check has filled in both a location and
    // a non-zero target.
    if (!pSync->autoUpdate() || qstrLocation.isEmpty() || pSync->targetBuild() == 0)
        return;
    // A location that is neither a web location, a .vlbz2 package nor a folder is left alone.
    if (updatesteps::isWebLocation(qstrLocation))
        m_controller.StartUpdateDownload();
    else if (qstrLocation.endsWith(QLatin1String(".vlbz2")) || updatesteps::isFolderLocation(qstrLocation))
        m_controller.InstallUpdate(QStringLiteral("update"));
}

void UpdateCheckFlow::queryError(QNetworkReply::NetworkError eCode)
{
    // The error is read again from the reply itself, so a signal for a reply that reports no error
    // does nothing.
    if (!updateQueryReply || updateQueryReply->error() == QNetworkReply::NoError)
        return;
    const BoundedAnswer* pAnswer = BoundedAnswer::of(updateQueryReply);
    if (pAnswer && pAnswer->exceeded())
    {
        // not a network failure: the service answered, too much
        refuseAnswer(pAnswer->exceededMessage(QStringLiteral("update")) +
                     QStringLiteral(" Nothing was downloaded."));
        return;
    }
    // Whatever is left of the body is read and discarded before the error is reported.
    updateQueryReply->readAll();
    // Unlike refuseAnswer, this path leaves the automatic flag as it was.
    emit m_controller.RemoteUpdateQueryErrorSignal(eCode);
    // the check is over: it can be asked again, and the install verified
    emit m_controller.ActivateUpdateQueryButtonSignal(true, QStringLiteral("Query"));
    emit m_controller.ActivateUpdateVerifyButtonSignal(true, QString());
    emit m_controller.UpdateCheckEndedSignal(LauncherController::UpdateCheckEnd::Failed);
}

QString UpdateCheckFlow::refuseLocal(DataFolder& rData, const updatesteps::LocalUpdate& rLocal) const
{
    const quint32 uiBuild = m_model.buildNumber();
    // The rollback check runs first and needs no keys.
    const QString qstrRollback = updatetrust::rollbackRefusal(rLocal.targetBuild, uiBuild, m_highestBuild);
    if (!qstrRollback.isEmpty())
        return QStringLiteral("The update in the updates folder is not offered: ") + qstrRollback;
    const QList<QByteArray> keys = updatetrust::trustedKeys();
    // With no trusted keys, nothing more is asked of a local update: it is offered once it passes
    // the rollback check.
    if (keys.isEmpty())
        return QString();
    if (updatesteps::isFolderLocation(rLocal.location))
    {
        // A folder is offered only when the answer kept for it reads back with the verdict
        // Accepted.
        const updatetrust::AnswerCheck check =
            updatetrust::readKeptAnswer(rData, rLocal.location, rLocal.targetBuild, uiBuild, keys);
        if (check.verdict != updatetrust::Verdict::Accepted)
            return QStringLiteral("The update to build %1 in %2 is not offered: its answer is missing or its "
                                  "signature does not match.")
                .arg(rLocal.targetBuild)
                .arg(QDir::toNativeSeparators(rLocal.location));
        return QString();
    }
    // a package put into the updates folder by hand vouches for itself, and
    // for the installer that may put it in place
    const QString qstrPackage = m_model.updatesPath() + rLocal.location;
    trust::PackageManifest manifest;
    // The manifest must name this very package, start from the installed build and lead to the
    // target the folder scan found. For example, a manifest for 120 to 125 is refused when the
    // installed build is 121.
    if (!updatetrust::readPackageManifest(rData, qstrPackage, keys, manifest) ||
        manifest.package != rLocal.location.toStdString() || manifest.from != uiBuild ||
        manifest.to != rLocal.targetBuild)
        return QStringLiteral("The package %1 is not offered: it needs a signature file %1.sig beside it, "
                              "signed for it by the update service.")
            .arg(rLocal.location);
    struct stat info;
    // The size is taken through the data folder's root, with the package path made relative to it,
    // and must equal the size the manifest signs.
    if (!rData.root().status(QFile::encodeName(rData.relative(qstrPackage)).toStdString(), info) ||
        info.st_size != manifest.file.size)
        return QStringLiteral("The package %1 is not offered: it is not the size its signature gives.")
            .arg(rLocal.location);
    if (!manifest.hasInstaller)
        return QStringLiteral(
                   "The package %1 is not offered: its signature file vouches for no installer to put "
                   "it in place.")
            .arg(rLocal.location);
    // An empty string means the local update is offered.
    return QString();
}

void UpdateCheckFlow::refuseAnswer(const QString& qstrWhy)
{
    emit m_controller.UpdateMessageEventSignal(qstrWhy);
    emit m_controller.ActivateUpdateQueryButtonSignal(true, QStringLiteral("Query"));
    emit m_controller.ActivateUpdateVerifyButtonSignal(true, QString());
    // Switching the automatic run off keeps continueAutomaticUpdate from acting on what the model
    // still holds.
    m_model.syncModel()->setAutoUpdate(false);
    emit m_controller.UpdateCheckEndedSignal(LauncherController::UpdateCheckEnd::Failed);
}

void UpdateCheckFlow::unreadableAnswer()
{
    // Unlike refuseAnswer, this leaves the automatic flag as it was.
    emit m_controller.UpdateMessageEventSignal(
        QStringLiteral("The update service's answer could not be read."));
    emit m_controller.ActivateUpdateQueryButtonSignal(true, QStringLiteral("Query"));
    emit m_controller.ActivateUpdateVerifyButtonSignal(true, QString());
    emit m_controller.UpdateCheckEndedSignal(LauncherController::UpdateCheckEnd::Failed);
}
