#include "controller/LauncherController.h"

// The update query: a complete update on disk, or the update service's answer.

void LauncherController::CheckForUpdates() {}
void LauncherController::FinishUpdateCheck() {}
void LauncherController::ErrorUpdateCheck(QNetworkReply::NetworkError eCode)
{
    Q_UNUSED(eCode);
}
