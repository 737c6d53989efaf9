#pragma once

#include <QDialog>

#include <memory>

namespace Ui
{
class LoginResultsDialog;
}

// Tells the user why a login failed; closed and destroyed by its button.
class LoginResultsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit LoginResultsDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~LoginResultsDialog() override;

    void setResultText(const QString& rqstrText);
    // What the dialog says for a failed login with the service's message.
    static QString failureText(const QString& rqstrMessage);

public slots:
    void CloseButtonReleaseEvent();

private:
    std::unique_ptr<Ui::LoginResultsDialog> ui;
};
