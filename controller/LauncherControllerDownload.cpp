#include "controller/LauncherController.h"

// The update's package download.

void LauncherController::StartUpdateDownload() {}
void LauncherController::CancelUpdateDownload() {}
void LauncherController::FinishDownload() {}
void LauncherController::DownloadReadData() {}
