/*
 * Declares the Qt Test slots for LauncherModel; each _data slot supplies rows to its same-named
 * test slot.
 */
#pragma once

#include <QObject>

class LauncherModelTest : public QObject
{
    Q_OBJECT

private slots:
    void dataPathDerivesFoldersAndEmitsEveryTime();
    void dataPathFileLine_data();
    void dataPathFileLine();
    void buildNumberEmitsOnlyOnChange();
    void servicePortsFollowTheDeploymentAddress_data();
    void servicePortsFollowTheDeploymentAddress();
    void modModeNeedsBothExecutables_data();
    void modModeNeedsBothExecutables();
    void startsWithNoLogin();
};
