#include "controller/LauncherController.h"

// The hand-off to the installer.

void LauncherController::InstallUpdate(const QString& qstrMode)
{
    Q_UNUSED(qstrMode);
}
