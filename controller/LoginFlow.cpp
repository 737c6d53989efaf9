#include "controller/LoginFlow.h"

#include "controller/LauncherController.h"

#include "controller/AccountLogin.h"
#include "controller/RememberedCredentials.h"
#include "model/LauncherModel.h"
#include "platform/ThreadHandOff.h"

#include <QMetaObject>
#include <QTimer>

LoginFlow::LoginFlow(LauncherModel& rModel, LauncherController& rController)
    : m_model(rModel), m_controller(rController)
{
}

LoginFlow::~LoginFlow() = default;

void LoginFlow::start(const QString& qstrEmail, const QString& qstrPassword, bool bRemember, Keep eKeep)
{
    m_keep = eKeep;
    if (!m_accountLogin)
        m_accountLogin = std::make_unique<AccountLogin>();
    m_model.setRememberLogin(bRemember);
    m_accountLogin->module.GetUserInformation().SetCredentials(qstrEmail.toStdString(),
                                                               qstrPassword.toStdString());
    // in progress before the request leaves: a fast answer comes after this
    m_model.setLoginStatus(LauncherModel::LoginInProgress, QString());
    // The callback runs on a worker of the network client; the model and the
    // signals are the GUI thread's, so the outcome goes there.
    const nVorn::UserInformation* pRecord = &m_accountLogin->module.GetUserInformation();
    // Precise: a coarse timer may fire a twentieth early. Not a member: the
    // flow may go on another thread at exit, where a running timer cannot
    // be stopped.
    const quint64 uiAttempt = ++m_uiAttempts;
    QTimer::singleShot(static_cast<int>(m_deadline.count()), Qt::PreciseTimer, this,
                       [this, uiAttempt]
                       {
                           if (uiAttempt == m_uiAttempts)
                               deadlinePassed();
                       });
    m_accountLogin->module.Login(
        [this, pRecord, qstrEmail, qstrPassword](const std::string& rstrMessage)
        {
            LoginOutcome outcome;
            outcome.message = rstrMessage;
            if (rstrMessage.empty())
            {
                outcome.privateId = QString::fromStdString(pRecord->GetPrivateId());
                outcome.publicId = QString::fromStdString(pRecord->GetPublicId());
                outcome.firstName = QString::fromStdString(pRecord->GetFirstName());
                outcome.lastName = QString::fromStdString(pRecord->GetLastName());
                outcome.nickname = QString::fromStdString(pRecord->GetNickname());
                outcome.accountId = QString::fromStdString(pRecord->GetId());
            }
            // from the account service's thread
            QMetaObject::invokeMethod(this,
                                      handoff::carried([this, qstrEmail, qstrPassword, outcome]
                                                       { finish(qstrEmail, qstrPassword, outcome); }),
                                      Qt::QueuedConnection);
        });
}

void LoginFlow::deadlinePassed()
{
    // false when the result is already on its way here
    if (!m_accountLogin || !m_accountLogin->module.AbandonLogin())
        return;
    LoginOutcome outcome;
    // what any other failure to reach the service says
    outcome.message = "UNEXPECTED NETWORKING ERROR";
    finish(QString(), QString(), outcome);
}

void LoginFlow::finish(const QString& qstrEmail, const QString& qstrPassword, const LoginOutcome& rOutcome)
{
    if (!rOutcome.message.empty())
    {
        m_model.setLoginStatus(LauncherModel::LoginFailed, QString::fromStdString(rOutcome.message));
        emit m_controller.ErrorLoginSignal(rOutcome.message);
        emit m_controller.FinishLoginSignal();
        return;
    }
    m_model.setEmail(qstrEmail);
    m_model.setPassword(qstrPassword);
    m_model.setPrivateId(rOutcome.privateId);
    m_model.setPublicId(rOutcome.publicId);
    // A login without "Remember" forgets a remembered account, so that it
    // stops logging in by itself; a login for one run leaves it alone.
    const QString qstrUserData = m_model.userDataPath();
    if (m_keep == Keep::AsChosen && m_model.rememberLogin())
        m_controller.rememberedCredentials()->save(qstrUserData, {qstrEmail, qstrPassword, rOutcome.firstName,
                                                                  rOutcome.lastName, rOutcome.nickname,
                                                                  rOutcome.accountId});
    else if (m_keep == Keep::AsChosen)
        m_controller.rememberedCredentials()->forget(qstrUserData);
    m_model.setLoginStatus(LauncherModel::LoginSucceeded, QString());
    emit m_controller.FinishLoginSignal();
}
