#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>

class LauncherController;
class LauncherModel;
struct AccountLogin;

// The login hand-off: the account service's client runs on the network
// client's workers; its outcome comes back to this object's thread, which
// writes the model, keeps or forgets the remembered account and reports
// through the controller's login signals.
class LoginFlow : public QObject
{
public:
    LoginFlow(LauncherModel& rModel, LauncherController& rController);
    ~LoginFlow() override;

    // What a successful login does to the remembered account.
    enum class Keep
    {
        // as the "Remember" choice says: kept, or forgotten
        AsChosen,
        AsItIs,
    };

    void start(const QString& qstrEmail, const QString& qstrPassword, bool bRemember,
               Keep eKeep = Keep::AsChosen);

private:
    // What the completion needs of the account record, read on the worker
    // that completes the login, through the record's lock.
    struct LoginOutcome
    {
        std::string message;
        QString privateId;
        QString publicId;
        QString firstName;
        QString lastName;
        QString nickname;
        QString accountId;
    };
    void finish(const QString& qstrEmail, const QString& qstrPassword, const LoginOutcome& rOutcome);

    LauncherModel& m_model;
    LauncherController& m_controller;
    Keep m_keep = Keep::AsChosen;
    // the network client and the login module, made with the first login
    std::unique_ptr<AccountLogin> m_accountLogin;
};
