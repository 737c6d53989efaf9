#pragma once

#include <QString>

class LauncherModel;

// What a launch takes from the model and the settings, read at the click.
struct LaunchInputs
{
    QString email;
    QString password;
    QString publicId;
    QString privateId;
    bool resetUi = false;
    QString singlePlayerCli;
    QString multiplayerCli;
    QString developerCli;
    QString dedicatedCli;
    QString dedicatedUi;
    bool use64Bit = false;

    static LaunchInputs fromModel(const LauncherModel& rModel);
};

// One start of the simulation or one of its tools: the program under the
// install root, its folder (also its working directory), its command line and
// the message pair shown when it cannot be started.
class LaunchCommand
{
public:
    enum Kind
    {
        SinglePlayer,
        Multiplayer,
        ModMode,
        ModManager,
        DedicatedServer,
        ConfigTool,
    };

    LaunchCommand(Kind kind, const QString& qstrInstallRoot, const LaunchInputs& rInputs);

    Kind kind() const { return m_kind; }
    // install root + "/Bin64/" or "/Bin32/"
    QString folder() const { return m_folder; }
    QString program() const { return m_folder + executableName(m_kind); }
    // The whole command line, without a program name in front. Account values
    // with blanks or quotes are quoted so that each stays one argument; the
    // user's own parameters are added as they stand.
    QString commandLine() const { return m_commandLine; }
    // Whether a successful start ends the launcher when the user asked for it.
    bool closesLauncherOnRequest() const;

    QString failureText() const;
    QString failureInformativeText() const;

    // Starts the program without waiting for it; 0 or the error of the start.
    int start() const;

    static QString executableName(Kind kind);
    // The account value as it goes into a command line.
    static QString quotedValue(const QString& qstrValue);

private:
    Kind m_kind;
    QString m_folder;
    QString m_commandLine;
};
