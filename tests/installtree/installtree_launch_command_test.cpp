// The six launches: folder, program, the command line to the byte, what the
// child reads from it, and the message pair of a failed start.
#include "installtree/LaunchCommand.h"
#include "platform/Process.h"

#include <QtTest>

#include <string>
#include <vector>

namespace
{

// Install root given to every LaunchCommand; the expected folders are built from it, e.g.
// "/opt/Velorin" + "/Bin64/" gives "/opt/Velorin/Bin64/".
const QString kRoot = QStringLiteral("/opt/Velorin");

// Fills all four login fields and leaves everything else at its default; the multiplayer and
// dedicated rows start from it.
LaunchInputs loggedIn()
{
    LaunchInputs inputs;
    inputs.email = QStringLiteral("racer@example.com");
    inputs.password = QStringLiteral("s3cret");
    inputs.publicId = QStringLiteral("PUB42");
    inputs.privateId = QStringLiteral("PRIV7");
    return inputs;
}

// Splits the built line with the platform's own splitter, so tests compare the arguments the child
// would receive rather than the raw string; the text goes to UTF-8 bytes and each piece comes back
// from UTF-8.
QStringList childArguments(const QString& qstrCommandLine)
{
    QStringList arguments;
    for (const std::string& rArgument : platform::splitCommandLine(qstrCommandLine.toUtf8().toStdString()))
        arguments << QString::fromUtf8(rArgument.c_str());
    return arguments;
}

} // namespace

// Registering LaunchInputs as a metatype is what lets it be a QTest column through
// addColumn<LaunchInputs> and be read back with QFETCH.
Q_DECLARE_METATYPE(LaunchInputs)

class LaunchCommandTest : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void valuesArriveAsOneArgument_data();
    void valuesArriveAsOneArgument();
    void perKind_data();
    void perKind();
};

void LaunchCommandTest::commandLine_data()
{
    // The kind travels as an int and is cast back to LaunchCommand::Kind when the row is run.
    QTest::addColumn<int>("kind");
    QTest::addColumn<LaunchInputs>("inputs");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("commandLine");

    // Default inputs: rows built on none expect Bin32, so a default use64Bit picks the 32-bit
    // folder.
    const LaunchInputs none;
    LaunchInputs in64 = none;
    in64.use64Bit = true;

    // Reset plus a text with embedded quotes; the expected line shows the text copied verbatim
    // after +uireset, quotes included.
    LaunchInputs singleOptions = in64;
    singleOptions.resetUi = true;
    singleOptions.singlePlayerCli = QStringLiteral("-windowed +fps \"60\"");
    LaunchInputs singleText = in64;
    singleText.singlePlayerCli = QStringLiteral("-windowed");
    LaunchInputs singleReset = in64;
    singleReset.resetUi = true;
    // texts of the other modes never leak into a launch
    LaunchInputs everyText = in64;
    everyText.singlePlayerCli = QStringLiteral("S");
    everyText.multiplayerCli = QStringLiteral("M");
    everyText.developerCli = QStringLiteral("D");
    everyText.dedicatedCli = QStringLiteral("H");

    LaunchInputs multi = loggedIn();
    multi.use64Bit = true;
    LaunchInputs multiOptions = multi;
    multiOptions.resetUi = true;
    multiOptions.multiplayerCli = QStringLiteral("+connect 10.0.0.1");
    // Login fields are present but the ids are empty; the expected line still carries "+publicid="
    // and "+privateid=" as bare tokens.
    LaunchInputs multiNoIds = multi;
    multiNoIds.publicId.clear();
    multiNoIds.privateId.clear();

    // Built from loggedIn, so the ids are set, yet every dedicated row expects no +publicid or
    // +privateid token.
    LaunchInputs dedicatedConsole = loggedIn();
    dedicatedConsole.use64Bit = true;
    dedicatedConsole.dedicatedUi = QStringLiteral("CONSOLE");
    LaunchInputs dedicatedWin32 = in64;
    dedicatedWin32.dedicatedCli = QStringLiteral("+port 27015");
    dedicatedWin32.dedicatedUi = QStringLiteral("WIN32");
    // This also clears dedicatedUi, so the expected " +path=\"..\" " shows that an empty ui adds
    // no +ui token.
    LaunchInputs dedicatedNoPassword = dedicatedConsole;
    dedicatedNoPassword.password.clear();
    dedicatedNoPassword.dedicatedUi.clear();
    // The password is restored and the e-mail cleared: the login tokens appear only when both
    // e-mail and password are non-empty.
    LaunchInputs dedicatedNoEmail = dedicatedNoPassword;
    dedicatedNoEmail.email.clear();
    dedicatedNoEmail.password = QStringLiteral("s3cret");
    LaunchInputs dedicatedAll = dedicatedConsole;
    dedicatedAll.dedicatedCli = QStringLiteral("+maxplayers 8");

    // Same as singleOptions except for the bitness; only the folder changes to Bin32 and the
    // command line stays identical.
    LaunchInputs forced32 = singleOptions;
    forced32.use64Bit = false;

    // Both folders end in a slash, because commandLine() checks program() as exactly folder +
    // executableName.
    const QString bin64 = kRoot + "/Bin64/";
    const QString bin32 = kRoot + "/Bin32/";
    // The values are streamed in the same order as the addColumn calls above: kind, inputs,
    // folder, commandLine.
    auto row = [](const char* pszName, LaunchCommand::Kind kind, const LaunchInputs& rInputs,
                  const QString& rqstrFolder, const QString& rqstrLine)
    { QTest::newRow(pszName) << int(kind) << rInputs << rqstrFolder << rqstrLine; };

    // Each line starts with a space and the path token is followed by a space; any further token
    // adds a second space, which is why reset alone gives " +path=\"..\"  +uireset".
    row("single player alone is the path token", LaunchCommand::SinglePlayer, in64, bin64, " +path=\"..\" ");
    row("single player: two spaces before the reset token", LaunchCommand::SinglePlayer, singleReset, bin64,
        " +path=\"..\"  +uireset");
    row("single player: two spaces before the user's text", LaunchCommand::SinglePlayer, singleText, bin64,
        " +path=\"..\"  -windowed");
    row("single player: reset, then the text as it stands", LaunchCommand::SinglePlayer, singleOptions, bin64,
        " +path=\"..\"  +uireset -windowed +fps \"60\"");
    // everyText fills all four mode texts; single player must pick only S.
    row("single player takes only its own text", LaunchCommand::SinglePlayer, everyText, bin64,
        " +path=\"..\"  S");
    row("single player on a 32-bit choice", LaunchCommand::SinglePlayer, forced32, bin32,
        " +path=\"..\"  +uireset -windowed +fps \"60\"");
    // Multiplayer puts +multiplayer before the path, then e-mail, pass, publicid and privateid in
    // that order; the next row shows that reset and then the text follow them.
    row("multiplayer token order", LaunchCommand::Multiplayer, multi, bin64,
        " +multiplayer +path=\"..\"  +email=racer@example.com +pass=s3cret +publicid=PUB42 +privateid=PRIV7");
    row("multiplayer with reset and text", LaunchCommand::Multiplayer, multiOptions, bin64,
        " +multiplayer +path=\"..\"  +email=racer@example.com +pass=s3cret +publicid=PUB42 +privateid=PRIV7"
        " +uireset +connect 10.0.0.1");
    row("multiplayer keeps empty identifiers as bare tokens", LaunchCommand::Multiplayer, multiNoIds, bin64,
        " +multiplayer +path=\"..\"  +email=racer@example.com +pass=s3cret +publicid= +privateid=");
    row("mod mode alone", LaunchCommand::ModMode, in64, bin64, " +path=\"..\" ");
    row("mod mode takes only its own text", LaunchCommand::ModMode, everyText, bin64, " +path=\"..\"  D");
    row("mod mode on a 32-bit choice", LaunchCommand::ModMode, none, bin32, " +path=\"..\" ");
    // The mod manager and configuration tool expect Bin32 even though everyText has use64Bit set,
    // and they ignore every text.
    row("mod manager is always 32-bit and takes no text", LaunchCommand::ModManager, everyText, bin32,
        " +path=\"..\" ");
    row("configuration tool is always 32-bit and takes no text", LaunchCommand::ConfigTool, everyText, bin32,
        " +path=\"..\" ");
    row("dedicated server alone", LaunchCommand::DedicatedServer, in64, bin64, " +path=\"..\" ");
    // Dedicated order is login (e-mail and pass only), then the text, then +ui last, as the
    // every-piece row confirms.
    row("dedicated server: login without identifiers, console last", LaunchCommand::DedicatedServer,
        dedicatedConsole, bin64, " +path=\"..\"  +email=racer@example.com +pass=s3cret +ui=CONSOLE");
    row("dedicated server: text, then WIN32", LaunchCommand::DedicatedServer, dedicatedWin32, bin64,
        " +path=\"..\"  +port 27015 +ui=WIN32");
    row("dedicated server: no password, no login", LaunchCommand::DedicatedServer, dedicatedNoPassword, bin64,
        " +path=\"..\" ");
    row("dedicated server: no e-mail, no login", LaunchCommand::DedicatedServer, dedicatedNoEmail, bin64,
        " +path=\"..\" ");
    row("dedicated server: every piece", LaunchCommand::DedicatedServer, dedicatedAll, bin64,
        " +path=\"..\"  +email=racer@example.com +pass=s3cret +maxplayers 8 +ui=CONSOLE");
    row("dedicated server on a 32-bit choice", LaunchCommand::DedicatedServer, none, bin32, " +path=\"..\" ");
}

void LaunchCommandTest::commandLine()
{
    QFETCH(int, kind);
    QFETCH(LaunchInputs, inputs);
    QFETCH(QString, folder);
    QFETCH(QString, commandLine);

    // A single construction covers all three outputs for the row's kind, root and inputs.
    const LaunchCommand command(LaunchCommand::Kind(kind), kRoot, inputs);
    QCOMPARE(command.commandLine(), commandLine);
    QCOMPARE(command.folder(), folder);
    QCOMPARE(command.program(), folder + LaunchCommand::executableName(LaunchCommand::Kind(kind)));
}

// Login values hold blanks, quotes, tabs and trailing backslashes; each must reach the child as
// one argument, while the user's own text is still split.
void LaunchCommandTest::valuesArriveAsOneArgument_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<LaunchInputs>("inputs");
    QTest::addColumn<QStringList>("arguments");

    LaunchInputs hostile = loggedIn();
    hostile.email = QStringLiteral("a b@example.com");
    // The password carries a quote and "+ui=WIN32"; it is expected back as one argument, so it
    // never becomes a token of its own.
    hostile.password = QStringLiteral("p\" +ui=WIN32 \"x");
    hostile.publicId = QStringLiteral("id with\ttab");
    // The trailing backslash must not swallow the closing quote and join this value with the next
    // token.
    hostile.privateId = QStringLiteral("ends in \\");
    hostile.multiplayerCli = QStringLiteral("+connect \"my server\"");
    QTest::newRow("multiplayer: blanks, quotes, tabs and backslashes stay in their values")
        << int(LaunchCommand::Multiplayer) << hostile
        << QStringList{"+multiplayer",
                       "+path=..",
                       "+email=a b@example.com",
                       "+pass=p\" +ui=WIN32 \"x",
                       "+publicid=id with\ttab",
                       "+privateid=ends in \\",
                       "+connect",
                       "my server"};

    // The same hostile values in a dedicated launch: the expected list drops the ids and the
    // multiplayer text and holds exactly one +ui, the CONSOLE one.
    LaunchInputs server = hostile;
    server.dedicatedUi = QStringLiteral("CONSOLE");
    QTest::newRow("dedicated server: a password cannot add a token")
        << int(LaunchCommand::DedicatedServer) << server
        << QStringList{"+path=..", "+email=a b@example.com", "+pass=p\" +ui=WIN32 \"x", "+ui=CONSOLE"};

    // A backslash in the middle of a value with no blanks comes through unchanged.
    LaunchInputs plain = loggedIn();
    plain.password = QStringLiteral("back\\slash");
    QTest::newRow("a backslash without blanks is taken literally")
        << int(LaunchCommand::DedicatedServer) << plain
        << QStringList{"+path=..", "+email=racer@example.com", "+pass=back\\slash"};

    // The user's text splits on blanks, while the quoted "b c" stays one argument; the expected
    // "+path=.." shows the quotes around ".." are removed by splitting.
    LaunchInputs text = loggedIn();
    text.singlePlayerCli = QStringLiteral("+a \"b c\" +d");
    QTest::newRow("the user's own text still adds arguments")
        << int(LaunchCommand::SinglePlayer) << text << QStringList{"+path=..", "+a", "b c", "+d"};
}

void LaunchCommandTest::valuesArriveAsOneArgument()
{
    QFETCH(int, kind);
    QFETCH(LaunchInputs, inputs);
    QFETCH(QStringList, arguments);

    const LaunchCommand command(LaunchCommand::Kind(kind), kRoot, inputs);
    QCOMPARE(childArguments(command.commandLine()), arguments);
}

// Per-kind facts that do not depend on the inputs: the executable name, whether the launcher
// closes on request, and the two failure messages.
void LaunchCommandTest::perKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("closesLauncher");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informativeText");

    const QString tail = " is located in Core and this application is in the root of the install directory.";
    // Only single player, multiplayer and mod mode expect closesLauncher to be true.
    QTest::newRow("single player") << int(LaunchCommand::SinglePlayer) << "Velorin2.exe" << true
                                   << "Failed to launch Velorin"
                                   << "Ensure that Velorin2.exe" + tail;
    QTest::newRow("multiplayer") << int(LaunchCommand::Multiplayer) << "Velorin2.exe" << true
                                 << "Failed to launch Velorin"
                                 << "Ensure that Velorin2.exe" + tail;
    QTest::newRow("mod mode") << int(LaunchCommand::ModMode) << "Velorin2 Mod Mode.exe" << true
                              << "Failed to launch Mod Development Tool"
                              << "Ensure that Velorin2 Mod Mode 32bit.exe" + tail;
    QTest::newRow("mod manager") << int(LaunchCommand::ModManager) << "PkgMgr.exe" << false
                                 << "Failed to launch Mod Manager"
                                 << "Ensure that PkgMgr.exe" + tail;
    QTest::newRow("dedicated server") << int(LaunchCommand::DedicatedServer) << "Velorin2 Dedicated.exe"
                                      << false << "Failed to launch Velorin Dedicated Server"
                                      << "Ensure that Velorin Dedicated.exe" + tail;
    QTest::newRow("configuration tool") << int(LaunchCommand::ConfigTool) << "Vl Config.exe" << false
                                        << "Failed to launch Velorin Configuration"
                                        << "Ensure that Vl Config.exe" + tail;
}

void LaunchCommandTest::perKind()
{
    QFETCH(int, kind);
    QFETCH(QString, executable);
    QFETCH(bool, closesLauncher);
    QFETCH(QString, text);
    QFETCH(QString, informativeText);

    // Default inputs are enough here, since these rows expect results that depend on the kind
    // alone.
    const LaunchCommand command(LaunchCommand::Kind(kind), kRoot, LaunchInputs());
    // Feeding command.kind() into the static executableName also checks that the kind survives
    // construction.
    QCOMPARE(LaunchCommand::executableName(command.kind()), executable);
    QCOMPARE(command.closesLauncherOnRequest(), closesLauncher);
    QCOMPARE(command.failureText(), text);
    QCOMPARE(command.failureInformativeText(), informativeText);
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(LaunchCommandTest)
#include "installtree_launch_command_test.moc"
