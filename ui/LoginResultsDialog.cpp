/*
 * A dialog whose text box is filled by setResultText and which closes itself, and is then deleted,
 * when its Close button is released. failureText builds that text from the service's message, so
 * callers need not compose it.
 */
#include "ui/LoginResultsDialog.h"

#include "ui_LoginResultsDialog.h"

#include <QCoreApplication>

LoginResultsDialog::LoginResultsDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui(std::make_unique<Ui::LoginResultsDialog>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    connect(ui->LoginResultsCloseButton, &QPushButton::released, this,
            &LoginResultsDialog::CloseButtonReleaseEvent);
}

LoginResultsDialog::~LoginResultsDialog() = default;

void LoginResultsDialog::setResultText(const QString& rqstrText)
{
    ui->LoginResultsTextBox->setPlainText(rqstrText);
}

QString LoginResultsDialog::failureText(const QString& rqstrMessage)
{
    const QString prefix = QCoreApplication::translate("LoginResultsDialog", "Server Error: ");
    // An empty message gets a fixed offline explanation after the same prefix. Otherwise the
    // service's own message follows the prefix unchanged.
    if (rqstrMessage.isEmpty())
        return prefix + QCoreApplication::translate("LoginResultsDialog",
                                                    "Off line. Server could not provide error message.");
    return prefix + rqstrMessage;
}

void LoginResultsDialog::CloseButtonReleaseEvent()
{
    close();
}
