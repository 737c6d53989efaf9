#pragma once

#include "controller/LauncherController.h"
#include "controller/UpdateTrust.h"
#include "model/LauncherModel.h"

// The model and the controller a window is built on, made as main() makes
// them; a test keeps one for as long as its windows and dialogs live. Its
// launcher trusts no update key, as a build configured without keys; the
// tests of signed updates give it keys of their own.
struct LauncherFixture
{
    LauncherFixture() { updatetrust::setTrustedKeys({}); }

    LauncherModel model;
    LauncherController controller{model};
};
