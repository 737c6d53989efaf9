/*
 * Collects the address and password, hands them to the controller's Login and waits for the
 * controller's finish signal. The model's login status then decides whether a LoginResultsDialog
 * explains a failure before the dialog ends. The dialog deletes itself once closed. The login
 * button stays disabled from a submission until the attempt finishes.
 */
#include "ui/LoginDialog.h"

#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "ui/LoginResultsDialog.h"
#include "ui_LoginDialog.h"

LoginDialog::LoginDialog(LauncherModel& rModel, LauncherController& rController, QWidget* parent,
                         Qt::WindowFlags flags)
    : QDialog(parent, flags), ui(std::make_unique<Ui::LoginDialog>()), m_model(rModel),
      m_controller(rController)
{
    ui->setupUi(this);
    // The dialog is deleted once it closes, so no pointer to it should be kept past its end.
    setAttribute(Qt::WA_DeleteOnClose);
    connect(ui->LoginButton, &QPushButton::released, this, &LoginDialog::LoginButtonReleaseEvent);
    connect(&m_controller, &LauncherController::ErrorLoginSignal, this, &LoginDialog::ErrorLoginEvent);
    connect(&m_controller, &LauncherController::FinishLoginSignal, this, &LoginDialog::FinishLoginEventA);
}

LoginDialog::~LoginDialog() = default;

void LoginDialog::setRememberedAccount(const QString& rqstrEmail, const QString& rqstrPassword)
{
    // the secret store answers late: what the user typed meanwhile stays
    if (!ui->LoginEmailLineEdit->text().isEmpty() || !ui->LoginPasswordLine->text().isEmpty())
        return;
    ui->LoginEmailLineEdit->setText(rqstrEmail);
    ui->LoginPasswordLine->setText(rqstrPassword);
    ui->RememberCredentialsCheckBox->setChecked(true);
}

void LoginDialog::LoginButtonReleaseEvent()
{
    const QString email = ui->LoginEmailLineEdit->text();
    const QString password = ui->LoginPasswordLine->text();
    if (email.isEmpty() || password.isEmpty())
        return;
    // A second click cannot start another login while one runs; FinishLoginEventA enables the
    // button again.
    ui->LoginButton->setEnabled(false);
    m_controller.Login(email, password, ui->RememberCredentialsCheckBox->isChecked());
    // The finish handler reads this status back to choose between success and the failure
    // explanation.
    m_model.setLoginStatus(LauncherModel::LoginInProgress, QString());
}

void LoginDialog::ErrorLoginEvent(std::string const& /*rstrErrorMsg*/)
{
    // the model keeps the status and the text for the result dialog
}

void LoginDialog::FinishLoginEventA()
{
    // another login's end may arrive while the result dialog is up
    if (m_finishing)
        return;
    // Set before the nested exec below, so a finish arriving during it returns early. It is never
    // reset, so only the first finish ends the dialog.
    m_finishing = true;
    ui->LoginButton->setEnabled(true);
    if (m_model.loginStatus() != LauncherModel::LoginSucceeded)
    {
        hide();
        // Parented to this dialog; it deletes itself when its Close button closes it, and exec
        // blocks until then.
        auto* pResults = new LoginResultsDialog(this, Qt::WindowFlags());
        pResults->setResultText(LoginResultsDialog::failureText(m_model.loginStatusMessage()));
        pResults->exec();
    }
    // Reached on success directly, and after the failure text has been dismissed on failure.
    done(0);
}
