#pragma once

#include <QDialog>

#include <memory>
#include <string>

namespace Ui
{
class LoginDialog;
}

class LauncherController;
class LauncherModel;

// Takes the e-mail address and password, starts the controller's login and
// closes when the attempt ends; a failed attempt is explained by a
// LoginResultsDialog first.
class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    LoginDialog(LauncherModel& rModel, LauncherController& rController, QWidget* parent = nullptr,
                Qt::WindowFlags flags = {});
    ~LoginDialog() override;

    // A remembered account: both fields filled and "Remember" ticked. Without
    // a kept password only the address is filled.
    void setRememberedAccount(const QString& rqstrEmail, const QString& rqstrPassword);

public slots:
    void LoginButtonReleaseEvent();
    void ErrorLoginEvent(std::string const& rstrErrorMsg);
    void FinishLoginEventA();

private:
    std::unique_ptr<Ui::LoginDialog> ui;
    LauncherModel& m_model;
    LauncherController& m_controller;
    bool m_finishing = false;
};
