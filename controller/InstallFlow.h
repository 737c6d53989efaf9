#pragma once

#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>

#include "controller/UpdateTrust.h"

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
    // True when the installer was started.
    bool handOff(const QString& qstrMode);
    // Starts an installer (elevated where the install needs it) and ends the
    // launcher; a refused start is shown as `qstrFailure`. True when started.
    bool startUpdateProgram(const QString& qstrProgram, const QString& qstrCommandLine,
                            const QString& qstrWorkingDirectory, const QString& qstrFailure);
    void showFailure(const QString& qstrText);
    // Where the update's files came from: its address, or for an update
    // found on disk the address its ".url" file keeps.
    QString updateOrigin() const;
    // Why the update folder's files may not be handed over, after the files
    // it does not list were removed; empty when they may.
    QString checkFolder();
    // The same for a stand-alone update program in the updates folder.
    QString checkProgram(const QString& qstrProgram);
    // The same for a package put into the updates folder by hand.
    QString checkPackage(const QString& qstrPackage);
    // The first file whose size or SHA-256 is not the one given; empty when
    // all match.
    static QString firstChangedFile(const QVector<QPair<QString, updatetrust::SignedFile>>& rFiles);

    LauncherModel& m_model;
    LauncherController& m_controller;
};
