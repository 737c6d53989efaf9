// The command line in a demo install laid out by the demo script, against the
// stand-in services: each command's exit status and what it says, the
// account's sources, the JSON lines, the single-instance rule, and that a
// command needs no display and loads nothing of Qt Widgets or WebKit. Every
// run has DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM removed.
#include "cli/ExitStatus.h"
#include "platform/SingleInstanceLock.h"
#include "json/JSONValue.h"

#include "tests/cli/SafeText.h"
#include "tests/net/http/raw_http_peer.h"
#include "tests/support/Bzip2.h"
#include "tests/support/InstallTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sstream>

namespace
{

using testsupport::readFile;
using testsupport::writeFile;

// The demo account's address: it goes after --email, into the remembered Account.json, and is what
// the launcher names when it logs in with the remembered address.
const QByteArray kAccount = "demo@velorin.test";

// What one launcher run left behind, filled by launch().
struct Run
{
    // Stays -1 when the process did not start within 10 s, did not end within 120 s, or ended
    // other than normally; otherwise its exit code.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

// QtTest runs the private slots in the order they are declared, with init() before each. That
// order is why updateStartsTheInstaller, which leaves the install at build 1600, comes last.
class CliCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void commandEndsWithItsStatus_data();
    void commandEndsWithItsStatus();
    void jsonLinesReadBack();
    void commandLoadsNoWidgets();
    void windowRunningRefusesCommand();
    void serverTextReachesNoTerminalRaw_data();
    void serverTextReachesNoTerminalRaw();
    void updateStartsTheInstaller();

private:
    Run launch(const QStringList& arguments, const QByteArray& input = QByteArray(),
               const QProcessEnvironment& extra = QProcessEnvironment());
    // Joins with '/' only, with no cleaning: path("Core/Version.txt") gives
    // "<root>/Core/Version.txt".
    QString path(const QString& qstrRelative) const { return m_root + QLatin1Char('/') + qstrRelative; }

    QTemporaryDir m_dir;
    QString m_root;
    QString m_runtime;
    // What init() writes back into Core/Version.txt; updateStartsTheInstaller replaces it with
    // build 1600's.
    QByteArray m_installedVersion;
    // The program as laid out. The "damaged" rows append to it, and @PACKED@ is computed from its
    // bzip2 size.
    QByteArray m_program;
    std::unique_ptr<testsupport::StandInServices> m_services;
};

void CliCommandsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_root = m_dir.filePath(QStringLiteral("demo"));
    const QString qstrError = testsupport::layOutDemoInstall(
        DEMO_SCRIPT, m_root, STANDIN_PATH, {"--build", "1583", "--launcher", LAUNCHER_PATH});
    QVERIFY2(qstrError.isEmpty(), qPrintable(qstrError));
    m_services = std::make_unique<testsupport::StandInServices>(
        std::vector<std::string>{"--install-root", m_root.toStdString()});
    // Every launched command gets this as XDG_RUNTIME_DIR, so every command's lock file is
    // m_runtime/VelorinLauncher.lock, the file windowRunningRefusesCommand holds and the installer
    // is told to wait on.
    m_runtime = m_dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(m_runtime));
    // Owner-only, as a session's runtime folder is, so the launcher takes it as the lock's folder
    // without a warning on standard error.
    QVERIFY(QFile::setPermissions(m_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
    m_installedVersion = readFile(path(QStringLiteral("Core/Version.txt")));
    m_program = readFile(path(QStringLiteral("Bin64/Velorin2.exe")));
    // The layout must match the build the rows below count on as installed.
    QVERIFY(m_installedVersion.contains(" 1583"));
}

// every test starts from the install as laid out, with no remembered account
void CliCommandsTest::init()
{
    // commandEndsWithItsStatus rewrites Version.txt and the damaged rows change the program, so
    // both are written back before every test; without this a damaged program would make a later
    // "every file passes" row fail.
    QVERIFY(writeFile(path(QStringLiteral("Core/Version.txt")), m_installedVersion));
    QVERIFY(writeFile(path(QStringLiteral("Bin64/Velorin2.exe")), m_program));
    QFile::remove(path(QStringLiteral("Data/UserData/Account.json")));
}

Run CliCommandsTest::launch(const QStringList& arguments, const QByteArray& input,
                            const QProcessEnvironment& extra)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* pszName : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
        environment.remove(QLatin1String(pszName));
    for (const char* pszName :
         {"VELORIN_ACCOUNT_URL", "VELORIN_UPDATE_URL", "VELORIN_WEB_URL", "VELORIN_CA_FILE"})
        environment.insert(QLatin1String(pszName), QString::fromStdString(m_services->variable(pszName)));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    environment.insert(extra);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(path(QStringLiteral("Launcher")));
    process.start(path(QStringLiteral("Launcher/VelorinLauncher")), arguments);
    Run run;
    if (!process.waitForStarted(10000))
        return run;
    // Closing standard input right after the input is written ends it, so --password-stdin with
    // empty input meets end of input and finds no password rather than waiting.
    process.write(input);
    process.closeWriteChannel();
    // On timeout the process is killed and reaped, and the run is returned with status -1 and no
    // output.
    if (!process.waitForFinished(120000))
    {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

void CliCommandsTest::commandEndsWithItsStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("installedBuild");
    QTest::addColumn<bool>("damaged");    // a program of the install changed by hand
    QTest::addColumn<bool>("remembered"); // Account.json names the demo account
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("said"); // on standard output or error

    // The three arguments that name the account and make the launcher read the password from
    // standard input.
    const QStringList email{QStringLiteral("--email"), QString::fromLatin1(kAccount),
                            QStringLiteral("--password-stdin")};
    QTest::newRow("check-update at the latest build")
        << (QStringList{"check-update"} + email) << QByteArray("demo\n") << QByteArray("1600") << false
        << false << int(cli::kDone) << QByteArray("Build 1600 is current.");
    QTest::newRow("check-update with an update offered")
        << (QStringList{"check-update"} + email) << QByteArray("demo\n") << QByteArray("1583") << false
        << false << int(cli::kUpdateOffered) << QByteArray("Build 1600 is offered; build 1583 is installed.");
    QTest::newRow("verify, every file passes")
        << (QStringList{"verify"} + email) << QByteArray("demo\n") << QByteArray("1583") << false << false
        << int(cli::kDone) << QByteArray("Every file passed verification.");
    QTest::newRow("verify names the file that fails")
        << (QStringList{"verify"} + email) << QByteArray("demo\n") << QByteArray("1583") << true << false
        << int(cli::kFilesFailed) << QByteArray("failed verification: ../Bin64/Velorin2.exe");
    // @PACKED@ is filled in by the test function from the program's packed size.
    QTest::newRow("repair without --yes shows its preview and changes nothing")
        << (QStringList{"repair"} + email) << QByteArray("demo\n") << QByteArray("1583") << true << false
        << int(cli::kFilesFailed) << QByteArray("1 file, @PACKED@ MB will be downloaded again.");
    QTest::newRow("a wrong password")
        << (QStringList{"check-update"} + email) << QByteArray("wrong\n") << QByteArray("1583") << false
        << false << int(cli::kLoginRefused) << QByteArray("refused the login: Unauthorized");
    // No --email and no Account.json: the command finds no account before it reads any input.
    QTest::newRow("no account remembered and none given")
        << QStringList{"verify"} << QByteArray() << QByteArray("1583") << false << false
        << int(cli::kNoAccount) << QByteArray("No account: none is remembered");
    // The password line ends in "\r\n"; the offered update shows that the login with "demo" still
    // succeeded.
    QTest::newRow("the remembered address with the password from standard input")
        << QStringList{"check-update", "--password-stdin"} << QByteArray("demo\r\n") << QByteArray("1583")
        << false << true << int(cli::kUpdateOffered) << QByteArray("Logging in as demo@velorin.test.");
    QTest::newRow("standard input holds no password")
        << (QStringList{"verify"} + email) << QByteArray() << QByteArray("1583") << false << false
        << int(cli::kNoAccount) << QByteArray("No password");
    QTest::newRow("--email without --password-stdin")
        << QStringList{"verify", "--email", QString::fromLatin1(kAccount)} << QByteArray()
        << QByteArray("1583") << false << false << int(cli::kUsage)
        << QByteArray("--email needs --password-stdin");
    QTest::newRow("an unknown command")
        << QStringList{"upgrade"} << QByteArray() << QByteArray("1583") << false << false << int(cli::kUsage)
        << QByteArray("Unknown command: upgrade");
    // No arguments means the window; with every display variable removed the launcher ends with
    // kNoDisplay instead.
    QTest::newRow("the window, with no display to show it on")
        << QStringList() << QByteArray() << QByteArray("1583") << false << false << int(cli::kNoDisplay)
        << QByteArray("no display to open the window on");
}

void CliCommandsTest::commandEndsWithItsStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, installedBuild);
    QFETCH(bool, damaged);
    QFETCH(bool, remembered);
    QFETCH(int, status);
    QFETCH(QByteArray, said);

    // The installed build is the second word of "2.4 <build>\r\n", the form the laid-out install
    // uses.
    QVERIFY(writeFile(path(QStringLiteral("Core/Version.txt")), "2.4 " + installedBuild + "\r\n"));
    if (damaged)
        QVERIFY(writeFile(path(QStringLiteral("Bin64/Velorin2.exe")), m_program + "changed by hand\n"));
    if (remembered)
    {
        QVERIFY(QDir().mkpath(path(QStringLiteral("Data/UserData"))));
        QVERIFY(writeFile(path(QStringLiteral("Data/UserData/Account.json")),
                          "{\"email\": \"" + kAccount + "\"}"));
    }
    // Taken after the damage, so the comparison at the end checks only what the command itself did
    // to the program.
    const QByteArray before = readFile(path(QStringLiteral("Bin64/Velorin2.exe")));

    const Run run = launch(arguments, input);
    const QByteArray all = run.out + run.err;
    // the package of the program as this build made it, as the services pack it
    said.replace("@PACKED@",
                 QByteArray::number(static_cast<double>(testsupport::bzip2(m_program).size()) / 1e6, 'f', 1));
    // By now @PACKED@ is the packed size in MB with one decimal: a bzip2 output of 2,345,678 bytes
    // gives "2.3". On a wrong status the message is everything the run printed.
    QVERIFY2(run.status == status, all.constData());
    QVERIFY2(all.contains(said), all.constData());
    // the password never shows
    QVERIFY2(!all.contains("wrong") && !all.contains(": demo\n"), all.constData());
    // only a repair with --yes changes the install
    QCOMPARE(readFile(path(QStringLiteral("Bin64/Velorin2.exe"))), before);
}

// With --json, verify must print nothing on standard error and one JSON object per line on
// standard output. The last object is the only "result", which carries the command, the status and
// the failed files.
void CliCommandsTest::jsonLinesReadBack()
{
    QVERIFY(writeFile(path(QStringLiteral("Bin64/Velorin2.exe")), m_program + "changed by hand\n"));
    const Run run =
        launch({"verify", "--json", "--email", QString::fromLatin1(kAccount), "--password-stdin"}, "demo\n");
    QVERIFY2(run.status == cli::kFilesFailed, run.err.constData());
    QVERIFY2(run.err.isEmpty(), run.err.constData());

    QStringList events;
    QStringList messages;
    ZTKUtility::JSONValue last;
    // Splitting on '\n' leaves an empty piece after the final line end; it is skipped below.
    for (const QByteArray& line : run.out.split('\n'))
    {
        if (line.isEmpty())
            continue;
        // one whole object per line
        std::istringstream in(line.toStdString());
        ZTKUtility::JSONValue event;
        try
        {
            in >> event;
        }
        catch (const std::exception& rError)
        {
            // QFAIL returns from the test, naming the line that did not parse and the parser's
            // reason.
            QFAIL(qPrintable(QStringLiteral("%1: %2").arg(QString::fromUtf8(line), rError.what())));
        }
        QVERIFY2(event.contains("event"), line.constData());
        events << QString::fromStdString(event["event"].as<std::string>());
        if (events.last() == QLatin1String("message"))
            messages << QString::fromStdString(event["text"].as<std::string>());
        last = event;
    }
    QVERIFY2(messages.contains(QStringLiteral("Getting verification data. Please wait for result.")),
             run.out.constData());
    QVERIFY2(messages.contains(QStringLiteral("../Bin64/Velorin2.exe failed integrity check.")),
             run.out.constData());
    QCOMPARE(events.count(QStringLiteral("result")), 1);
    QCOMPARE(events.last(), QStringLiteral("result"));
    QCOMPARE(last["command"].as<std::string>(), std::string("verify"));
    QCOMPARE(last["status"].as<int>(), int(cli::kFilesFailed));
    // Exactly one failed file, since only the program was changed.
    QCOMPARE(last["failed"].size(), std::size_t(1));
    QCOMPARE(last["failed"][0].as<std::string>(), std::string("../Bin64/Velorin2.exe"));
}

void CliCommandsTest::commandLoadsNoWidgets()
{
    // the dynamic loader names every library the process loads, those opened
    // later (plug-ins) too
    const QString qstrTrace = m_dir.filePath(QStringLiteral("ld-trace"));
    // LD_DEBUG=files makes the dynamic loader log every library it maps, those opened later by
    // dlopen too. LD_DEBUG_OUTPUT makes it write to "<name>.<pid>", one file per process, so every
    // ld-trace.* file is read below.
    QProcessEnvironment trace;
    trace.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    trace.insert(QStringLiteral("LD_DEBUG_OUTPUT"), qstrTrace);
    const Run run = launch({"check-update", "--email", QString::fromLatin1(kAccount), "--password-stdin"},
                           "demo\n", trace);
    // The update offered proves the command really logged in and asked the update service, not
    // that it stopped early.
    QVERIFY2(run.status == cli::kUpdateOffered, (run.out + run.err).constData());

    QByteArray loaded;
    for (const QFileInfo& file :
         QDir(m_dir.path()).entryInfoList({QStringLiteral("ld-trace.*")}, QDir::Files))
        loaded += readFile(file.filePath());
    // what shows that the trace saw the process at all
    QVERIFY2(loaded.contains("file=libQt5Network.so.5"), loaded.left(2000).constData());
    QVERIFY2(!loaded.contains("libQt5Widgets"), "Qt Widgets was loaded");
    QVERIFY2(!loaded.contains("libQt5WebKit"), "Qt WebKit was loaded");
    QVERIFY2(!loaded.contains("libQt5Gui"), "Qt Gui was loaded");
}

void CliCommandsTest::windowRunningRefusesCommand()
{
    // held as the window holds it, by another process than the command's
    testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", m_runtime.toStdString());
    // The default LockPlaces are this test process's own, so XDG_RUNTIME_DIR is set first; this
    // lock is then the very file the launched command tries to take.
    platform::SingleInstanceLock window("VelorinLauncher");
    QVERIFY(window.tryAcquire());
    // The service log is compared after the run: a refused command must not have sent a single
    // request.
    const std::string requestsBefore = m_services->requestLog();

    const Run run =
        launch({"check-update", "--email", QString::fromLatin1(kAccount), "--password-stdin"}, "demo\n");
    QVERIFY2(run.status == cli::kAlreadyRunning, (run.out + run.err).constData());
    QVERIFY2(run.err.contains("Launcher is already running"), run.err.constData());
    // it ended before it asked anything of the services
    QCOMPARE(m_services->requestLog(), requestsBefore);

    // With the marker released the same command runs to its usual status, which shows that the
    // refusal came from the lock alone.
    window.release();
    const Run after =
        launch({"check-update", "--email", QString::fromLatin1(kAccount), "--password-stdin"}, "demo\n");
    QVERIFY2(after.status == cli::kUpdateOffered, (after.out + after.err).constData());
}

void CliCommandsTest::serverTextReachesNoTerminalRaw_data()
{
    // In "shown" each control character and each invalid byte becomes U+FFFD. In "read" the
    // controls stay as they were, since JSON escapes them; invalid UTF-8 becomes U+FFFD in both
    // forms.
    QTest::addColumn<QByteArray>("reason"); // the account service's reason phrase, as sent
    QTest::addColumn<QString>("shown");     // in the plain form
    QTest::addColumn<QString>("read");      // what a JSON parser reads from the --json form

    const QString mark(QChar::ReplacementCharacter);
    // ESC, BEL and ESC again: three controls, so three marks.
    QTest::newRow("an escape sequence that sets the title and clears the screen")
        << QByteArray("Bad \x1B]0;owned\x07\x1B[2J") << QStringLiteral("Bad %1]0;owned%1%1[2J").arg(mark)
        << QStringLiteral("Bad \x1B]0;owned\x07\x1B[2J");
    QTest::newRow("a carriage return that would write over the line")
        << QByteArray("No\rpe") << QStringLiteral("No%1pe").arg(mark) << QStringLiteral("No\rpe");
    // "\xC2\x9B" is the UTF-8 form of the C1 character U+009B; it and DEL each become one mark.
    QTest::newRow("DEL and a C1 control sequence introducer")
        << QByteArray("a\x7F\xC2\x9B"
                      "31m")
        << QStringLiteral("a") + mark + mark + QStringLiteral("31m")
        << QStringLiteral("a\x7F") + QChar(0x9B) + QStringLiteral("31m");
    // 0xFF is never valid, and 0xC3 before '(' starts a sequence that '(' does not continue: two
    // marks.
    QTest::newRow("invalid UTF-8") << QByteArray("\xFF\xC3(") << QStringLiteral("%1%1(").arg(mark)
                                   << QStringLiteral("%1%1(").arg(mark);
    // Two-byte and three-byte sequences must pass unchanged, so the replacing is limited to
    // controls and invalid bytes.
    const QString multiByte = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F \xE9\x9B\xAA");
    QTest::newRow("valid multi-byte UTF-8 stays as it is") << multiByte.toUtf8() << multiByte << multiByte;
}

void CliCommandsTest::serverTextReachesNoTerminalRaw()
{
    QFETCH(QByteArray, reason);
    QFETCH(QString, shown);
    QFETCH(QString, read);

    // an account service that refuses every login with that reason phrase
    rawhttp::RawHttpPeer service(
        rawhttp::Script({rawhttp::Answer(
            {rawhttp::Send("HTTP/1.1 401 " + reason.toStdString() + "\r\nContent-Length: 0\r\n\r\n")})}),
        "server");
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("VELORIN_ACCOUNT_URL"),
                       QStringLiteral("https://127.0.0.1:%1/api").arg(service.port()));
    environment.insert(QStringLiteral("VELORIN_CA_FILE"),
                       QString::fromStdString(testsupport::TestCertificates::instance().caFile()));
    const QStringList arguments{"check-update", "--email", QString::fromLatin1(kAccount), "--password-stdin"};
    const QString refused = QStringLiteral("The account service refused the login: ");

    const Run plain = launch(arguments, "demo\n", environment);
    QVERIFY2(plain.status == cli::kLoginRefused, (plain.out + plain.err).constData());
    // clitest::unsafe rejects any control, and split() has removed the line ends, so one raw ESC,
    // CR, DEL or C1 byte anywhere fails here.
    for (const QByteArray& line : (plain.out + plain.err).split('\n'))
        QVERIFY2(clitest::unsafe(line).isEmpty(), qPrintable(clitest::unsafe(line)));
    QVERIFY2(
        QString::fromUtf8(plain.err).contains(QStringLiteral("velorin-launcher: ") + refused + shown + '\n'),
        plain.err.constData());

    // The same refusal with --json: every line must again be terminal-safe, so controls may only
    // appear escaped.
    const Run json = launch(arguments + QStringList{"--json"}, "demo\n", environment);
    QVERIFY2(json.status == cli::kLoginRefused, (json.out + json.err).constData());
    QJsonObject last;
    for (const QByteArray& line : json.out.split('\n'))
    {
        if (line.isEmpty())
            continue;
        QVERIFY2(clitest::unsafe(line).isEmpty(), qPrintable(clitest::unsafe(line)));
        QJsonParseError error;
        last = QJsonDocument::fromJson(line, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError,
                 qPrintable(error.errorString() + QLatin1Char(' ') + line));
    }
    QCOMPARE(last.value(QLatin1String("event")).toString(), QStringLiteral("result"));
    QCOMPARE(last.value(QLatin1String("text")).toString(), refused + read);
}

// Last: it updates the install to build 1600.
void CliCommandsTest::updateStartsTheInstaller()
{
    // The command hands over to the installer and ends with kDone without waiting for it.
    const Run run =
        launch({"update", "--email", QString::fromLatin1(kAccount), "--password-stdin"}, "demo\n");
    QVERIFY2(run.status == cli::kDone, (run.out + run.err).constData());
    QVERIFY2(run.out.contains("The installer was started: it puts build 1600 in place"), run.out.constData());

    // the installer's record, its work, and its start of the launcher again,
    // which has no display here and ends
    const QString qstrLaunches = path(QStringLiteral("launch.log"));
    // The installer works after the command has ended; "relaunched" is its last step, which starts
    // the launcher again. With no display, that launcher ends.
    QVERIFY(
        QTest::qWaitFor([&] { return readFile(qstrLaunches).contains("PatchHost.exe relaunched"); }, 60000));
    const QByteArray launches = readFile(qstrLaunches);
    QVERIFY2(launches.contains("arg [update]\n") && launches.contains("arg [destination_build=1600]\n"),
             launches.constData());
    // it waited on the very file the launcher held, which the launcher named to it
    QVERIFY2(launches.contains("(lock " + QFile::encodeName(m_runtime) +
                               "/VelorinLauncher.lock, named by VELORIN_LAUNCHER_LOCK)\n"),
             launches.constData());
    QCOMPARE(readFile(path(QStringLiteral("Core/Version.txt"))), QByteArray("2.4 1600\r\n"));
    // From now on init() writes back build 1600, which matches what the installer left in place.
    m_installedVersion = readFile(path(QStringLiteral("Core/Version.txt")));
}

QTEST_GUILESS_MAIN(CliCommandsTest)
#include "cli_commands_test.moc"
