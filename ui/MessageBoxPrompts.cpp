/*
 * Implements the controller's prompts with a fresh modal QMessageBox per call. inform offers only
 * the default button. askRetry and confirm offer two buttons and report whether the first was
 * chosen.
 */
#include "ui/MessageBoxPrompts.h"

#include <QMessageBox>

void MessageBoxPrompts::inform(const QString& qstrText, const QString& qstrInformativeText)
{
    QMessageBox box;
    box.setText(qstrText);
    box.setInformativeText(qstrInformativeText);
    box.exec();
}

bool MessageBoxPrompts::askRetry(const QString& qstrText, const QString& qstrInformativeText)
{
    QMessageBox box;
    box.setText(qstrText);
    box.setInformativeText(qstrInformativeText);
    box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Retry);
    // Any result other than Retry, closing the box included, returns false.
    return box.exec() == QMessageBox::Retry;
}

bool MessageBoxPrompts::confirm(const QString& qstrText, const QString& qstrInformativeText)
{
    QMessageBox box;
    box.setText(qstrText);
    box.setInformativeText(qstrInformativeText);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    // Yes is the default button, so Enter confirms; every other outcome gives false.
    return box.exec() == QMessageBox::Yes;
}
