// The login hand-off: the account service's client runs on the network
// client's workers; its completion writes the model and reports through the
// controller's login signals, which reach the window queued.
#include "controller/LauncherController.h"

#include "controller/AccountLogin.h"
#include "controller/RememberedCredentials.h"
#include "model/LauncherModel.h"

#include <QMetaObject>

void LauncherController::Login(const QString& qstrEmail, const QString& qstrPassword, bool bRemember)
{
    if (!m_accountLogin)
        m_accountLogin = std::make_unique<AccountLogin>();
    m_model.setRememberLogin(bRemember);
    m_accountLogin->module.GetUserInformation().SetCredentials(qstrEmail.toStdString(),
                                                               qstrPassword.toStdString());
    // the callback runs on a worker of the network client
    m_accountLogin->module.Login([this, qstrEmail, qstrPassword](const std::string& rstrMessage)
                                 { FinishLogin(qstrEmail, qstrPassword, rstrMessage); });
    m_model.setLoginStatus(LauncherModel::LoginInProgress, QString());
}

void LauncherController::FinishLogin(const QString& qstrEmail, const QString& qstrPassword,
                                     const std::string& rstrMessage)
{
    if (!rstrMessage.empty())
    {
        m_model.setLoginStatus(LauncherModel::LoginFailed, QString::fromStdString(rstrMessage));
        emit ErrorLoginSignal(rstrMessage);
        emit FinishLoginSignal();
        return;
    }
    const nVorn::UserInformation& rRecord = m_accountLogin->module.GetUserInformation();
    m_model.setEmail(qstrEmail);
    m_model.setPassword(qstrPassword);
    m_model.setPrivateId(QString::fromStdString(rRecord.GetPrivateId()));
    m_model.setPublicId(QString::fromStdString(rRecord.GetPublicId()));
    RememberedAccount account;
    if (m_model.rememberLogin())
    {
        account.email = qstrEmail;
        account.password = qstrPassword;
        account.firstName = QString::fromStdString(rRecord.GetFirstName());
        account.lastName = QString::fromStdString(rRecord.GetLastName());
        account.nickname = QString::fromStdString(rRecord.GetNickname());
        account.accountId = QString::fromStdString(rRecord.GetId());
    }
    // The secret store is spoken to from the GUI thread. A login without
    // "Remember" forgets a remembered account, so that it stops logging in
    // by itself.
    QMetaObject::invokeMethod(
        m_remembered,
        [pRemembered = m_remembered, pModel = &m_model, account]
        {
            // the data path belongs to the GUI thread
            const QString qstrUserData = pModel->userDataPath();
            if (account.isEmpty())
                pRemembered->forget(qstrUserData);
            else
                pRemembered->save(qstrUserData, account);
        },
        Qt::QueuedConnection);
    m_model.setLoginStatus(LauncherModel::LoginSucceeded, QString());
    emit FinishLoginSignal();
}
