#include "controller/LauncherController.h"

#include "controller/InstallFlow.h"
#include "controller/IntegrityCheckFlow.h"
#include "controller/LoginFlow.h"
#include "controller/ModQueueFlow.h"
#include "controller/TransferEngine.h"
#include "controller/UpdateCheckFlow.h"
#include "controller/UpdateDownloadFlow.h"

// The facade's operations and slots, each handed to the flow it belongs to.
// A flow is made with its first use.

TransferEngine& LauncherController::engine()
{
    if (!m_engine)
        m_engine = std::make_unique<TransferEngine>();
    return *m_engine;
}

UpdateDownloadFlow& LauncherController::downloadFlow()
{
    if (!m_downloadFlow)
        m_downloadFlow = std::make_unique<UpdateDownloadFlow>(m_model, *this, engine());
    return *m_downloadFlow;
}

ModQueueFlow& LauncherController::modFlow()
{
    if (!m_modFlow)
        m_modFlow = std::make_unique<ModQueueFlow>(m_model, *this, engine());
    return *m_modFlow;
}

UpdateCheckFlow& LauncherController::updateCheckFlow()
{
    if (!m_updateCheckFlow)
        m_updateCheckFlow = std::make_unique<UpdateCheckFlow>(m_model, *this);
    return *m_updateCheckFlow;
}

InstallFlow& LauncherController::installFlow()
{
    if (!m_installFlow)
        m_installFlow = std::make_unique<InstallFlow>(m_model, *this);
    return *m_installFlow;
}

IntegrityCheckFlow& LauncherController::integrityFlow()
{
    if (!m_integrityFlow)
        m_integrityFlow = std::make_unique<IntegrityCheckFlow>(m_model, *this);
    return *m_integrityFlow;
}

LoginFlow& LauncherController::loginFlow()
{
    if (!m_loginFlow)
        m_loginFlow = std::make_unique<LoginFlow>(m_model, *this);
    return *m_loginFlow;
}

void LauncherController::Login(const QString& qstrEmail, const QString& qstrPassword, bool bRemember)
{
    loginFlow().start(qstrEmail, qstrPassword, bRemember);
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

void LauncherController::DownloadModProgress(qint64 qintBytesRecieved, qint64 qintBytesTotal)
{
    emit ModDownloadProgressSignal(qintBytesRecieved, qintBytesTotal);
}
