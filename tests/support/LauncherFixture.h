#pragma once

#include "controller/LauncherController.h"
#include "model/LauncherModel.h"

// The model and the controller a window is built on, made as main() makes
// them; a test keeps one for as long as its windows and dialogs live.
struct LauncherFixture
{
    LauncherModel model;
    LauncherController controller{model};
};
