/*
 * Builds one start of the simulation or one of its tools from a launch kind, the install root and
 * a snapshot of the user's account and settings. LaunchInputs::fromModel takes that snapshot. The
 * constructor then fixes the folder and the whole command line as copied strings, so later changes
 * to the model do not alter a command already made. The kind alone picks the executable name and
 * the pair of failure messages. start hands program, command line and folder to
 * platform::startDetached.
 */
#include "installtree/LaunchCommand.h"

#include "model/LauncherModel.h"
#include "model/LauncherSettings.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QFile>

namespace
{

// The simulation resolves ".." against its own folder, which names the
// install root.
const QString kPathToken = QStringLiteral(" +path=\"..\" ");

QString launcherText(const char* pszText)
{
    // Every text is looked up in the translation context "LauncherClass", so a translation must be
    // filed under that context to appear.
    return QCoreApplication::translate("LauncherClass", pszText);
}

// " " and the user's parameters, when there are any.
QString userParameters(const QString& qstrText)
{
    return qstrText.isEmpty() ? QString() : QStringLiteral(" ") + qstrText;
}

// Both values go through quotedValue, so a blank in the password keeps it one argument; an empty
// email still yields " +email=" with nothing after it.
QString accountLogin(const LaunchInputs& rInputs)
{
    return QStringLiteral(" +email=") + LaunchCommand::quotedValue(rInputs.email) +
           QStringLiteral(" +pass=") + LaunchCommand::quotedValue(rInputs.password);
}

QString uiReset(const LaunchInputs& rInputs)
{
    return rInputs.resetUi ? QStringLiteral(" +uireset") : QString();
}

// Every line begins with a blank, because kPathToken does, and the user's parameters always come
// last so they can add to what precedes them.
QString buildCommandLine(LaunchCommand::Kind kind, const LaunchInputs& rInputs)
{
    switch (kind)
    {
    case LaunchCommand::SinglePlayer:
        return kPathToken + uiReset(rInputs) + userParameters(rInputs.singlePlayerCli);
    case LaunchCommand::Multiplayer:
        // mid(1) drops the path token's leading blank, since " +multiplayer " already ends with
        // one.
        return QStringLiteral(" +multiplayer ") + kPathToken.mid(1) + accountLogin(rInputs) +
               QStringLiteral(" +publicid=") + LaunchCommand::quotedValue(rInputs.publicId) +
               QStringLiteral(" +privateid=") + LaunchCommand::quotedValue(rInputs.privateId) +
               uiReset(rInputs) + userParameters(rInputs.multiplayerCli);
    case LaunchCommand::ModMode:
        return kPathToken + userParameters(rInputs.developerCli);
    case LaunchCommand::DedicatedServer:
    {
        QString qstrLine = kPathToken;
        // The dedicated server logs in only when both email and password are set; with either
        // empty no account arguments appear at all.
        if (!rInputs.email.isEmpty() && !rInputs.password.isEmpty())
            qstrLine += accountLogin(rInputs);
        qstrLine += userParameters(rInputs.dedicatedCli);
        // The UI value is appended unquoted, after the user's parameters.
        if (!rInputs.dedicatedUi.isEmpty())
            qstrLine += QStringLiteral(" +ui=") + rInputs.dedicatedUi;
        return qstrLine;
    }
    // These two kinds take only the path token; falling out of the switch also covers any value
    // outside the enum.
    case LaunchCommand::ModManager:
    case LaunchCommand::ConfigTool:
        break;
    }
    return kPathToken;
}

bool hasBothBuilds(LaunchCommand::Kind kind)
{
    // Mod manager and config tool always run from Bin32; for example ModManager with use64Bit set
    // and root "C:/Game" gives folder "C:/Game/Bin32/", while SinglePlayer gives "C:/Game/Bin64/".
    return kind != LaunchCommand::ModManager && kind != LaunchCommand::ConfigTool;
}

} // namespace

// Copies every field at this call, so a command built from the result reflects the model as it was
// then.
LaunchInputs LaunchInputs::fromModel(const LauncherModel& rModel)
{
    const LauncherSettings* pSettings = rModel.settings();
    LaunchInputs inputs;
    inputs.email = rModel.email();
    inputs.password = rModel.password();
    inputs.publicId = rModel.publicId();
    inputs.privateId = rModel.privateId();
    inputs.resetUi = rModel.resetUiOnNextStart();
    inputs.singlePlayerCli = pSettings->singlePlayerCli();
    inputs.multiplayerCli = pSettings->multiplayerCli();
    inputs.developerCli = pSettings->developerCli();
    inputs.dedicatedCli = pSettings->dedicatedCli();
    inputs.dedicatedUi = pSettings->dedicatedUi();
    inputs.use64Bit = pSettings->use64BitExecutables();
    return inputs;
}

LaunchCommand::LaunchCommand(Kind kind, const QString& qstrInstallRoot, const LaunchInputs& rInputs)
    : m_kind(kind),
      m_folder(qstrInstallRoot + (hasBothBuilds(kind) && rInputs.use64Bit ? QStringLiteral("/Bin64/")
                                                                          : QStringLiteral("/Bin32/"))),
      m_commandLine(buildCommandLine(kind, rInputs))
{
}

bool LaunchCommand::closesLauncherOnRequest() const
{
    // Only the kinds that start the simulation itself qualify; the server and the tools leave the
    // launcher open.
    return m_kind == SinglePlayer || m_kind == Multiplayer || m_kind == ModMode;
}

QString LaunchCommand::executableName(Kind kind)
{
    switch (kind)
    {
    case SinglePlayer:
    case Multiplayer:
        return QStringLiteral("Velorin2.exe");
    case ModMode:
        return QStringLiteral("Velorin2 Mod Mode.exe");
    case ModManager:
        return QStringLiteral("PkgMgr.exe");
    case DedicatedServer:
        return QStringLiteral("Velorin2 Dedicated.exe");
    case ConfigTool:
        break;
    }
    // ConfigTool, and any value outside the enum, end here.
    return QStringLiteral("Vl Config.exe");
}

QString LaunchCommand::quotedValue(const QString& qstrValue)
{
    // an empty value stays empty, as "+publicid=" alone already is one argument
    if (qstrValue.isEmpty())
        return qstrValue;
    // UTF-8 never uses the bytes of blanks, quotes or backslashes inside a
    // character, so quoting the bytes quotes the text
    return QString::fromStdString(platform::quoteArgument(qstrValue.toUtf8().toStdString()));
}

QString LaunchCommand::failureText() const
{
    switch (m_kind)
    {
    case SinglePlayer:
    case Multiplayer:
        return launcherText("Failed to launch Velorin");
    case ModMode:
        return launcherText("Failed to launch Mod Development Tool");
    case ModManager:
        return launcherText("Failed to launch Mod Manager");
    case DedicatedServer:
        return launcherText("Failed to launch Velorin Dedicated Server");
    case ConfigTool:
        break;
    }
    return launcherText("Failed to launch Velorin Configuration");
}

QString LaunchCommand::failureInformativeText() const
{
    switch (m_kind)
    {
    case SinglePlayer:
    case Multiplayer:
        return launcherText(
            "Ensure that Velorin2.exe is located in Core and this application is in the root of the install "
            "directory.");
    case ModMode:
        return launcherText("Ensure that Velorin2 Mod Mode 32bit.exe is located in Core and this application "
                            "is in the root of the install directory.");
    case ModManager:
        return launcherText(
            "Ensure that PkgMgr.exe is located in Core and this application is in the root of the install "
            "directory.");
    case DedicatedServer:
        return launcherText(
            "Ensure that Velorin Dedicated.exe is located in Core and this application is in the root of the "
            "install directory.");
    case ConfigTool:
        break;
    }
    return launcherText(
        "Ensure that Vl Config.exe is located in Core and this application is in the root of the install "
        "directory.");
}

int LaunchCommand::start() const
{
    // File paths go through QFile::encodeName and the command line through the local 8-bit
    // encoding before reaching the platform call, whose result is returned as it stands.
    return platform::startDetached(QFile::encodeName(program()).toStdString(),
                                   m_commandLine.toLocal8Bit().toStdString(),
                                   QFile::encodeName(m_folder).toStdString());
}
