#pragma once

#include <QObject>
#include <QString>

class LauncherController;
class LauncherModel;

// The hand-off to the installer: it gets the install's paths and the two
// builds, and the launcher quits so that its files can be replaced.
class InstallFlow : public QObject
{
public:
    InstallFlow(LauncherModel& rModel, LauncherController& rController);

    void start(const QString& qstrMode);

private:
    // Starts an installer (elevated where the install needs it) and ends the
    // launcher; a refused start is shown as `qstrFailure`.
    void startUpdateProgram(const QString& qstrProgram, const QString& qstrCommandLine,
                            const QString& qstrWorkingDirectory, const QString& qstrFailure);
    void showFailure(const QString& qstrText);

    LauncherModel& m_model;
    LauncherController& m_controller;
};
