/*
 * Forwards the controller's public operations and slots to one flow object per task, each held in
 * a unique_ptr member and built by madeOnFirstUse. The update download flow and the mod queue flow
 * receive the same TransferEngine from engine(). That engine takes the stored rate limit when it
 * is created, and SetDownloadLimit passes later changes to it. IsVerifying and CancelModDownloads
 * only read an existing flow and never create one.
 */
#include "controller/LauncherController.h"

#include "controller/InstallFlow.h"
#include "controller/IntegrityCheckFlow.h"
#include "controller/LoginFlow.h"
#include "controller/ModQueueFlow.h"
#include "controller/RepairFlow.h"
#include "controller/TransferEngine.h"
#include "controller/UpdateCheckFlow.h"
#include "controller/UpdateDownloadFlow.h"

#include <memory>
#include <utility>

// The facade's operations and slots, each handed to the flow it belongs to.
// A flow is made with its first use.

namespace
{

// The caller still evaluates the arguments on every call, so engine() runs each time
// downloadFlow() is used, but Part is constructed only while rPart is null.
template <class Part, class... Arguments>
Part& madeOnFirstUse(std::unique_ptr<Part>& rPart, Arguments&&... arguments)
{
    if (!rPart)
        rPart = std::make_unique<Part>(std::forward<Arguments>(arguments)...);
    return *rPart;
}

} // namespace

// One engine for the update download and the mod queue, so that one limit
// holds for both.
TransferEngine& LauncherController::engine()
{
    // The check comes first so that the stored limit is applied only once, at creation. Later
    // changes reach the engine through SetDownloadLimit.
    if (!m_engine)
        madeOnFirstUse(m_engine).setRateLimit(m_downloadLimit);
    return *m_engine;
}

void LauncherController::SetDownloadLimit(qint64 iBytesPerSecond)
{
    // Anything not positive is stored as 0. For example, -500 becomes 0 and 2048 stays 2048.
    m_downloadLimit = iBytesPerSecond > 0 ? iBytesPerSecond : 0;
    // an engine not made yet takes it when it is
    if (m_engine)
        m_engine->setRateLimit(m_downloadLimit);
}

UpdateDownloadFlow& LauncherController::downloadFlow()
{
    // The download flow and the mod flow receive the same engine reference, so both share its
    // single rate limit.
    return madeOnFirstUse(m_downloadFlow, m_model, *this, engine());
}

ModQueueFlow& LauncherController::modFlow()
{
    return madeOnFirstUse(m_modFlow, m_model, *this, engine());
}

UpdateCheckFlow& LauncherController::updateCheckFlow()
{
    return madeOnFirstUse(m_updateCheckFlow, m_model, *this);
}

InstallFlow& LauncherController::installFlow()
{
    return madeOnFirstUse(m_installFlow, m_model, *this);
}

IntegrityCheckFlow& LauncherController::integrityFlow()
{
    return madeOnFirstUse(m_integrityFlow, m_model, *this);
}

RepairFlow& LauncherController::repairFlow()
{
    return madeOnFirstUse(m_repairFlow, m_model, *this);
}

LoginFlow& LauncherController::loginFlow()
{
    return madeOnFirstUse(m_loginFlow, m_model, *this);
}

void LauncherController::Login(const QString& qstrEmail, const QString& qstrPassword, bool bRemember)
{
    loginFlow().start(qstrEmail, qstrPassword, bRemember);
}

void LauncherController::LoginOnce(const QString& qstrEmail, const QString& qstrPassword)
{
    // Passing Keep::AsItIs makes a successful login neither save nor forget the remembered
    // account.
    loginFlow().start(qstrEmail, qstrPassword, false, LoginFlow::Keep::AsItIs);
}

void LauncherController::SetLoginDeadline(std::chrono::milliseconds deadline)
{
    // This creates the flow if needed, so a deadline set before the first login holds for that
    // login.
    loginFlow().setDeadline(deadline);
}

void LauncherController::CheckForUpdates()
{
    updateCheckFlow().start();
}

void LauncherController::StartAutomaticUpdate()
{
    updateCheckFlow().startAutomaticUpdate();
}

void LauncherController::FinishUpdateCheck()
{
    updateCheckFlow().finishQuery();
}

void LauncherController::ErrorUpdateCheck(QNetworkReply::NetworkError eCode)
{
    updateCheckFlow().queryError(eCode);
}

void LauncherController::InstallUpdate(const QString& qstrMode)
{
    installFlow().start(qstrMode);
}

void LauncherController::StartRepair()
{
    repairFlow().start();
}

bool LauncherController::CheckAfterRepair()
{
    return repairFlow().checkAfterRepair();
}

void LauncherController::StartRepairDownload()
{
    // The repair download uses the same download flow as an update, selected by the "repair"
    // argument.
    downloadFlow().start(QStringLiteral("repair"));
}

void LauncherController::VerifyInstall()
{
    integrityFlow().start();
}

void LauncherController::CancelVerification()
{
    integrityFlow().cancel();
}

bool LauncherController::IsVerifying() const
{
    // A const method cannot create the flow, so it answers false when no flow exists yet.
    return m_integrityFlow && m_integrityFlow->isRunning();
}

void LauncherController::FinishVerifyCheck()
{
    integrityFlow().finishQuery();
}

void LauncherController::ErrorVerifyCheck(QNetworkReply::NetworkError eCode)
{
    integrityFlow().queryError(eCode);
}

void LauncherController::IntegrityCheckPassed(QString rqstrPath)
{
    integrityFlow().filePassed(rqstrPath);
}

void LauncherController::IntegrityCheckFailed(QString rqstrPath)
{
    integrityFlow().fileFailed(rqstrPath);
}

void LauncherController::FinishIntegrityCheck()
{
    integrityFlow().finishRun();
}

void LauncherController::StartUpdateDownload()
{
    downloadFlow().start();
}

void LauncherController::CancelUpdateDownload()
{
    downloadFlow().cancel();
}

bool LauncherController::StartModDownload(QUrl rURL)
{
    return modFlow().add(rURL);
}

void LauncherController::CancelModDownloads()
{
    // Canceling does not create a mod flow when there is nothing to cancel.
    if (m_modFlow)
        m_modFlow->cancel();
}

void LauncherController::DownloadModProgress(qint64 qintBytesRecieved, qint64 qintBytesTotal)
{
    emit ModDownloadProgressSignal(qintBytesRecieved, qintBytesTotal);
}
