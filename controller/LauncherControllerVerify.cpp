#include "controller/LauncherController.h"

// Install integrity verification.

void LauncherController::VerifyInstall() {}
void LauncherController::CancelVerification() {}
bool LauncherController::IsVerifying() const
{
    return false;
}
void LauncherController::FinishVerifyCheck() {}
void LauncherController::ErrorVerifyCheck(QNetworkReply::NetworkError eCode)
{
    Q_UNUSED(eCode);
}
void LauncherController::IntegrityCheckPassed(QString rqstrPath)
{
    Q_UNUSED(rqstrPath);
}
void LauncherController::IntegrityCheckFailed(QString rqstrPath)
{
    Q_UNUSED(rqstrPath);
}
void LauncherController::FinishIntegrityCheck() {}
