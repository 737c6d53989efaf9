// What the window does when it is used: the six launches, run for real in a
// demo install (tools/make_demo_install.py, the stand-in program under every
// executable name, its records in launch.log), and the Advanced tab's texts,
// check boxes, data path and uninstall buttons, checked on disk.
#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "model/LauncherSettings.h"
#include "ui/LauncherView.h"

#include "tests/support/DialogAnswerer.h"
#include "tests/support/InstallTree.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/TestFiles.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace
{

using testsupport::DialogAnswerer;
using testsupport::endsTheEventLoop;
using testsupport::readFile;
using testsupport::ShownBox;
using testsupport::writeFile;

// One start recorded by the stand-in program.
struct Launch
{
    // Executable name only, taken from everything after the first " started " of a record's header
    // line; the test compares it with the part after the folder, e.g. "Velorin2 Mod Mode.exe" for
    // "Bin64/Velorin2 Mod Mode.exe".
    QString program;
    // Stays empty until a "  cwd [" line follows the header; compared with the install root plus
    // the program's folder.
    QString workingDirectory;
    // One entry per "  arg [" line, in log order, so arguments keep their order and each value
    // keeps its blanks and quotes.
    QStringList arguments;
};

// Builds one Launch per unindented line holding " started ", then fills the latest one from the
// indented cwd and arg lines that follow it; lines of any other shape add nothing.
QList<Launch> readLaunchLog(const QString& qstrPath)
{
    QList<Launch> launches;
    // A trailing newline leaves an empty last line, which matches no branch below and is dropped.
    const QStringList lines = QString::fromUtf8(readFile(qstrPath)).split('\n');
    for (const QString& rqstrLine : lines)
    {
        // Cuts off the tag and the closing bracket: for "  arg [+path=..]" the tag has 7
        // characters, so mid(7, 16 - 7 - 1) gives "+path=..".
        const auto field = [&](const char* pszTag)
        { return rqstrLine.mid(int(qstrlen(pszTag)), rqstrLine.size() - int(qstrlen(pszTag)) - 1); };
        // The "launches.isEmpty()" branch after this keeps indented lines that come before any
        // header from reaching last() on an empty list.
        if (!rqstrLine.startsWith(' ') && rqstrLine.contains(" started "))
            launches.append({rqstrLine.section(" started ", 1), QString(), QStringList()});
        else if (launches.isEmpty())
            continue;
        else if (rqstrLine.startsWith("  cwd ["))
            launches.last().workingDirectory = field("  cwd [");
        else if (rqstrLine.startsWith("  arg ["))
            launches.last().arguments << field("  arg [");
    }
    // Holds only records whose headers were in the file when it was read; a program still writing
    // may add more later.
    return launches;
}

// Expected bytes of Launcher.config: keys in a fixed order, CRLF endings and booleans as
// True/False; config("", "", "", "") gives "Auto Close:False\r\nSingle CLI:\r\n...Disable 64
// bit:False\r\n". Callers append a "Download Limit:" line where a limit should be written.
QByteArray config(const char* pszSingle, const char* pszMulti, const char* pszDev, const char* pszDedicated,
                  const char* pszUi = "", bool bAutoClose = false, bool bDisable64 = false)
{
    // Each char pointer is appended to the QByteArray as it stands, so blanks and quotes in the
    // CLI texts reach the expected file unchanged.
    return QByteArray("Auto Close:") + (bAutoClose ? "True" : "False") + "\r\nSingle CLI:" + pszSingle +
           "\r\nMulti CLI:" + pszMulti + "\r\nDev CLI:" + pszDev + "\r\nDedicated CLI:" + pszDedicated +
           "\r\nDedicated UI:" + pszUi + "\r\nDisable 64 bit:" + (bDisable64 ? "True" : "False") + "\r\n";
}

// Indexed by the tab column of the text tests, in the same order as kSaveButtons and as the
// expected texts of the refill test, so the three must stay aligned.
const char* const kEdits[] = {"TestingCommandLinePlainTextEdit", "MultiplayerCommandLinePlainTextEdit",
                              "ModModeCommandLinePlainTextEdit", "DedicatedCommandLinePlainTextEdit"};
const char* const kSaveButtons[] = {"SavingTestingCLI_Button", "SavingMultiplayerCLI_Button",
                                    "SavingModModeCLI_Button", "SavingDedicatedCLI_Button"};

} // namespace

// Receives the file URLs the window hands to the desktop.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed to open, in the order it came.
    QList<QUrl> urls;
public slots:
    // Named by the string "open" when registered with QDesktopServices, so it must stay a slot
    // with this name and a QUrl argument.
    void open(const QUrl& rUrl) { urls << rUrl; }
};

// Each test row gets its own demo install: init lays it out in a new temporary folder and cleanup
// removes it, while m_launcher lives for the whole run and is reset in init.
class LauncherViewActionsTest : public QObject
{
    Q_OBJECT

    // made first and gone last: every window and dialog of the test is built on it
    LauncherFixture m_launcher;

private slots:
    // Runs once, before any row, to save what init and the rows change in the process.
    void initTestCase();
    // Runs before every row, including each row of a data-driven test.
    void init();
    // Runs after every row, also after a failed one.
    void cleanup();

    // QtTest pairs each "_data" slot with the test slot of the same name and runs the test once
    // per row it adds.
    void launchStartsItsProgram_data();
    void launchStartsItsProgram();
    void failedLaunchShowsItsMessage_data();
    void failedLaunchShowsItsMessage();
    void autoCloseEndsTheLauncher_data();
    void autoCloseEndsTheLauncher();
    void launchThatDoesNothing_data();
    void launchThatDoesNothing();

    void textEditsAndSaveButtons_data();
    void textEditsAndSaveButtons();
    void saveWritesTheOtherTextsToo();
    void unwritableSettingsKeepTheButtonEnabled();
    void checkBoxes_data();
    void checkBoxes();
    void autoCloseReleasedWithoutChangeWritesNothing();
    void downloadLimitBox_data();
    void downloadLimitBox();
    void showingAdvancedRefillsIt_data();
    void showingAdvancedRefillsIt();
    void changeDataPath_data();
    void changeDataPath();
    void openDataPathHandsTheFolderToTheDesktop();

    void uninstall_data();
    void uninstall();

private:
    QString root() const { return m_root; }
    // Follows the data path init sets; the data-path test checks that the settings' own file path
    // moves with a new choice.
    QString configFile() const { return m_root + "/Data/UserData/Launcher.config"; }
    // At the install root, shared by all six launches of a row; a fresh install per row keeps
    // earlier records out.
    QString launchLog() const { return m_root + "/launch.log"; }
    // Launches run as separate processes, so their records reach the log some time after the slot
    // returns.
    QList<Launch> waitForLaunches(int iCount) const;
    // qFatal stops the whole run, not just one row, so a renamed widget is reported by name at
    // once.
    template <typename T> T* find(const LauncherView& rView, const char* pszName)
    {
        T* pWidget = rView.findChild<T*>(pszName);
        if (!pWidget)
            qFatal("no widget %s", pszName);
        return pWidget;
    }

    // Owned here: made in init and deleted in cleanup, which removes the install tree with it.
    QTemporaryDir* m_tmp = nullptr;
    QString m_root;
    // Restored after every row, before the temporary folder goes away.
    QString m_previousDir;
    // Kept as read; qgetenv gives a null array for an unset variable, which cleanup uses to choose
    // between unsetting and restoring.
    QByteArray m_home;
    QByteArray m_dataHome;
};

// Captures the working directory and environment once, so each cleanup puts back the state from
// before the first row.
void LauncherViewActionsTest::initTestCase()
{
    // Read before any init switches into a temporary install.
    m_previousDir = QDir::currentPath();
    m_home = qgetenv("HOME");
    m_dataHome = qgetenv("XDG_DATA_HOME");
    // the stand-ins write into the demo's own launch.log
    qunsetenv("VELORIN_STANDIN_LOG");
    // The folder dialog saves its state through QSettings, which keeps the
    // first config folder it saw for the whole run: one beside the test, not
    // inside a home folder of a single test that is gone by then.
    qputenv("XDG_CONFIG_HOME", (QCoreApplication::applicationDirPath() + "/config-home").toLocal8Bit());
}

// Lays out a new demo install, moves into its Launcher folder, gives the row a private home with
// its own trash, then resets the shared model so no setting from an earlier row leaks in.
void LauncherViewActionsTest::init()
{
    m_tmp = new QTemporaryDir;
    QVERIFY(m_tmp->isValid());
    // Canonical, so m_root compares equal to paths read back after symlinks are resolved, such as
    // the working directory in the launch log.
    const QString qstrTmp = QDir(m_tmp->path()).canonicalPath();
    m_root = qstrTmp + "/Velorin";

    // Returns an empty string on success; any other text is the reason and is shown in the
    // failure.
    const QString layoutError = testsupport::layOutDemoInstall(DEMO_SCRIPT, m_root, STANDIN_PATH);
    QVERIFY2(layoutError.isEmpty(), qPrintable(layoutError));
    // Run from the install's Launcher folder; the launches expect "+path=.." and a working
    // directory of root/Bin32 or root/Bin64.
    QVERIFY(QDir::setCurrent(m_root + "/Launcher"));

    // a trash of the test's own, never the user's
    QVERIFY(QDir().mkpath(qstrTmp + "/home/.local/share"));
    // The uninstall test reads the trash under this home, at .local/share/Trash/files.
    qputenv("HOME", (qstrTmp + "/home").toLocal8Bit());
    // The freedesktop trash lives under XDG_DATA_HOME, so this keeps any folder moved to the trash
    // inside the temporary tree.
    qputenv("XDG_DATA_HOME", (qstrTmp + "/home/.local/share").toLocal8Bit());

    // The same settings object serves every row, so it is replaced with defaults before the next
    // row reads it.
    LauncherSettings* pSettings = m_launcher.model.settings();
    *pSettings = LauncherSettings();
    // The download-limit test compares the controller's own limit too, so it starts each row at 0.
    m_launcher.controller.SetDownloadLimit(0);
    m_launcher.model.setEmail(QString());
    m_launcher.model.setPassword(QString());
    m_launcher.model.setPublicId(QString());
    m_launcher.model.setPrivateId(QString());
    m_launcher.model.setResetUiOnNextStart(false);
    m_launcher.model.setVerificationReport(QString());
    // Points the settings file into this row's install, which configFile() assumes.
    m_launcher.model.setDataPath(m_root + "/Data");
}

// Restores the process state saved in initTestCase, then deletes the row's install.
void LauncherViewActionsTest::cleanup()
{
    // Leaves the temporary folder before it is removed.
    QDir::setCurrent(m_previousDir);
    qputenv("HOME", m_home);
    // A null value means the variable was unset at the start, so it is unset again instead of
    // being set empty.
    if (m_dataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", m_dataHome);
    // QTemporaryDir removes its folder, and the whole demo install in it, when destroyed.
    delete m_tmp;
    m_tmp = nullptr;
}

// Polls the log for up to 20 seconds until at least iCount records show, then reads it once more;
// on a timeout it still returns what is there, so the caller's size check reports the count found.
QList<Launch> LauncherViewActionsTest::waitForLaunches(int iCount) const
{
    (void)QTest::qWaitFor([&] { return readLaunchLog(launchLog()).size() >= iCount; }, 20000);
    return readLaunchLog(launchLog());
}

// One row per launch button and case; the expected program and arguments are those recorded in the
// log.
void LauncherViewActionsTest::launchStartsItsProgram_data()
{
    // Name of the view slot that a button release calls; it is invoked by name.
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QStringList>("account"); // e-mail, password, public id, private id
    QTest::addColumn<bool>("resetUi");
    // Set as the text of all four modes, so each row shows which modes pass user text through.
    QTest::addColumn<QString>("userText"); // every mode's text
    QTest::addColumn<QString>("dedicatedUi");
    QTest::addColumn<bool>("disable64Bit");
    // Folder and executable below the install root, before the swap to Bin32 on a 32-bit system.
    QTest::addColumn<QString>("program"); // folder/executable
    QTest::addColumn<QStringList>("arguments");

    // Four empty values, so no login arguments can appear.
    const QStringList noAccount = {"", "", "", ""};
    const QStringList account = {"racer@example.com", "s3cret", "PUB42", "PRIV7"};
    // Blanks and quotes in every value show whether each login value reaches the program as one
    // argument.
    const QStringList spaced = {"a b@example.com", "p w\"d", "pub id", "priv\"7"};

    // With no account, reset or text, single player gets only "+path=..".
    QTest::newRow("single player") << QByteArray("TestingAndConfigurationButtonReleaseEvent") << noAccount
                                   << false << ""
                                   << "" << false << "Bin64/Velorin2.exe" << QStringList{"+path=.."};
    // "+uireset" comes after "+path=.." and before the user text, which is split as a command
    // line: the quoted "60 Hz" becomes one argument without its quotes.
    QTest::newRow("single player with reset and the user's text")
        << QByteArray("TestingAndConfigurationButtonReleaseEvent") << noAccount << true
        << "-windowed +fps \"60 Hz\""
        << "" << false << "Bin64/Velorin2.exe"
        << QStringList{"+path=..", "+uireset", "-windowed", "+fps", "60 Hz"};
    // Disable 64 bit picks the Bin32 copy even where Bin64 could run.
    QTest::newRow("single player, 32-bit chosen")
        << QByteArray("TestingAndConfigurationButtonReleaseEvent") << noAccount << false << ""
        << "" << true << "Bin32/Velorin2.exe" << QStringList{"+path=.."};
    // "+multiplayer" comes first, then the path and the four login values; the log shows the
    // password as "***".
    QTest::newRow("multiplayer") << QByteArray("MultiplayerButtonReleaseEvent") << account << false << ""
                                 << "" << false << "Bin64/Velorin2.exe"
                                 << QStringList{"+multiplayer", "+path=..",        "+email=racer@example.com",
                                                "+pass=***",    "+publicid=PUB42", "+privateid=PRIV7"};
    // the stand-in masks the password, so one "+pass" shows it stayed whole
    QTest::newRow("multiplayer: values with blanks and quotes stay whole")
        << QByteArray("MultiplayerButtonReleaseEvent") << spaced << false << ""
        << "" << false << "Bin64/Velorin2.exe"
        << QStringList{"+multiplayer", "+path=..",         "+email=a b@example.com",
                       "+pass=***",    "+publicid=pub id", "+privateid=priv\"7"};
    // Only the single-player row expects "+uireset"; here reset is set, yet only the path and the
    // user text are expected.
    QTest::newRow("mod mode with the user's text")
        << QByteArray("DevelopButtonReleaseEvent") << noAccount << true << "-dev"
        << "" << false << "Bin64/Velorin2 Mod Mode.exe" << QStringList{"+path=..", "-dev"};
    // Account, reset and user text are all set, yet only "+path=.." is expected, and the program
    // comes from Bin32.
    QTest::newRow("mod manager") << QByteArray("ModifyButtonReleaseEvent") << account << true << "-x"
                                 << "" << false << "Bin32/PkgMgr.exe" << QStringList{"+path=.."};
    // Dedicated gets e-mail and password but no ids, and the Dedicated UI value last as
    // "+ui=CONSOLE".
    QTest::newRow("dedicated server with login and console")
        << QByteArray("ServeButtonReleaseEvent") << account << true << ""
        << "CONSOLE" << false << "Bin64/Velorin2 Dedicated.exe"
        << QStringList{"+path=..", "+email=racer@example.com", "+pass=***", "+ui=CONSOLE"};
    // The user text "+port 27015" splits into two arguments, placed before "+ui=WIN32".
    QTest::newRow("dedicated server, 32-bit, WIN32")
        << QByteArray("ServeButtonReleaseEvent") << noAccount << false << "+port 27015"
        << "WIN32" << true << "Bin32/Velorin2 Dedicated.exe"
        << QStringList{"+path=..", "+port", "27015", "+ui=WIN32"};
    // Account and user text are set, yet only "+path=.." is expected.
    QTest::newRow("configuration tool") << QByteArray("ConfigButtonReleaseEvent") << account << false << "-x"
                                        << "" << false << "Bin32/Vl Config.exe" << QStringList{"+path=.."};
}

// Sets the account and all four texts before the view is built, presses the button by its slot,
// and expects exactly one recorded launch with no message box.
void LauncherViewActionsTest::launchStartsItsProgram()
{
    QFETCH(QByteArray, slot);
    QFETCH(QStringList, account);
    QFETCH(bool, resetUi);
    QFETCH(QString, userText);
    QFETCH(QString, dedicatedUi);
    QFETCH(bool, disable64Bit);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);

    m_launcher.model.setEmail(account[0]);
    m_launcher.model.setPassword(account[1]);
    m_launcher.model.setPublicId(account[2]);
    m_launcher.model.setPrivateId(account[3]);
    m_launcher.model.setResetUiOnNextStart(resetUi);
    LauncherSettings* pSettings = m_launcher.model.settings();
    pSettings->setSinglePlayerCli(userText);
    pSettings->setMultiplayerCli(userText);
    pSettings->setDeveloperCli(userText);
    pSettings->setDedicatedCli(userText);
    pSettings->setDedicatedUi(dedicatedUi);
    pSettings->setDisable64Bit(disable64Bit);
    // Rows already naming Bin32 are left as they are by the replace.
    if (!m_launcher.model.isWow64())
        program.replace("Bin64/", "Bin32/"); // a 32-bit system has only the one choice

    LauncherView view(m_launcher.model, m_launcher.controller);
    // Made before the press, so any box the launch shows is recorded and answered instead of
    // waiting for a user.
    DialogAnswerer answerer;
    // Fails when the view has no slot of that name.
    QVERIFY(QMetaObject::invokeMethod(&view, slot.constData()));

    // Waits for one record, but still compares the count, so a second start is also a failure.
    const QList<Launch> launches = waitForLaunches(1);
    QCOMPARE(launches.size(), 1);
    // section('/', 1) keeps the executable name and section('/', 0, 0) the folder:
    // "Bin64/Velorin2.exe" gives "Velorin2.exe", run in root/Bin64.
    QCOMPARE(launches[0].program, program.section('/', 1));
    QCOMPARE(launches[0].workingDirectory, m_root + "/" + program.section('/', 0, 0));
    QCOMPARE(launches[0].arguments, arguments);
    // A successful launch shows no box.
    QVERIFY(answerer.boxes.isEmpty());
}

// Each row breaks one program of the install and names the box that must report it.
void LauncherViewActionsTest::failedLaunchShowsItsMessage_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("program");
    // Only single player covers all three faults; the other buttons cover a missing program.
    QTest::addColumn<QString>("fault"); // "missing", "not executable", "not a program"
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informativeText");

    // Shared end of every informative text, after the name of the program.
    const QString tail = " is located in Core and this application is in the root of the install directory.";
    const QByteArray single("TestingAndConfigurationButtonReleaseEvent");
    QTest::newRow("single player, missing") << single << "Bin64/Velorin2.exe"
                                            << "missing"
                                            << "Failed to launch Velorin"
                                            << "Ensure that Velorin2.exe" + tail;
    QTest::newRow("single player, not executable") << single << "Bin64/Velorin2.exe"
                                                   << "not executable"
                                                   << "Failed to launch Velorin"
                                                   << "Ensure that Velorin2.exe" + tail;
    QTest::newRow("single player, not a program") << single << "Bin64/Velorin2.exe"
                                                  << "not a program"
                                                  << "Failed to launch Velorin"
                                                  << "Ensure that Velorin2.exe" + tail;
    QTest::newRow("multiplayer, missing")
        << QByteArray("MultiplayerButtonReleaseEvent") << "Bin64/Velorin2.exe"
        << "missing"
        << "Failed to launch Velorin"
        << "Ensure that Velorin2.exe" + tail;
    QTest::newRow("mod mode, missing")
        << QByteArray("DevelopButtonReleaseEvent") << "Bin64/Velorin2 Mod Mode.exe"
        << "missing"
        << "Failed to launch Mod Development Tool"
        << "Ensure that Velorin2 Mod Mode 32bit.exe" + tail;
    QTest::newRow("mod manager, missing") << QByteArray("ModifyButtonReleaseEvent") << "Bin32/PkgMgr.exe"
                                          << "missing"
                                          << "Failed to launch Mod Manager"
                                          << "Ensure that PkgMgr.exe" + tail;
    QTest::newRow("dedicated server, missing")
        << QByteArray("ServeButtonReleaseEvent") << "Bin64/Velorin2 Dedicated.exe"
        << "missing"
        << "Failed to launch Velorin Dedicated Server"
        << "Ensure that Velorin Dedicated.exe" + tail;
    QTest::newRow("configuration tool, missing")
        << QByteArray("ConfigButtonReleaseEvent") << "Bin32/Vl Config.exe"
        << "missing"
        << "Failed to launch Velorin Configuration"
        << "Ensure that Vl Config.exe" + tail;
}

// Breaks the program a button starts, presses the button, and expects one parentless failure box,
// with the launcher staying open despite auto close.
void LauncherViewActionsTest::failedLaunchShowsItsMessage()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, program);
    QFETCH(QString, fault);
    QFETCH(QString, text);
    QFETCH(QString, informativeText);

    if (!m_launcher.model.isWow64())
        program.replace("Bin64/", "Bin32/");
    // The demo install has every program, so removing it must succeed.
    const QString qstrPath = m_root + "/" + program;
    QVERIFY(QFile::remove(qstrPath));
    // A file that exists but has no owner-execute permission.
    if (fault == "not executable")
        QVERIFY(writeFile(qstrPath, QByteArray("\x7f"
                                               "ELF")) &&
                QFile::setPermissions(qstrPath, QFile::ReadOwner | QFile::WriteOwner));
    else if (fault == "not a program")
        QVERIFY(writeFile(qstrPath, QByteArray("MZ\x90\0", 4)) &&
                QFile::setPermissions(qstrPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // With a login set, multiplayer reaches its start instead of stopping early for a missing
    // login, which shows no box.
    m_launcher.model.setEmail("racer@example.com");
    m_launcher.model.setPassword("s3cret");
    // Auto close is on, so a launcher that quits after a failed start would show in the second
    // press below.
    m_launcher.model.settings()->setAutoClose(true);

    LauncherView view(m_launcher.model, m_launcher.controller);
    DialogAnswerer answerer;
    QVERIFY(QMetaObject::invokeMethod(&view, slot.constData()));
    // Exactly one box for one failed press.
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].text, text);
    QCOMPARE(answerer.boxes[0].informativeText, informativeText);
    // Shown without a parent window.
    QVERIFY(!answerer.boxes[0].hasParent);

    // the launcher stays, whatever auto-close says, and the user may try again
    QVERIFY(!endsTheEventLoop([&] { QMetaObject::invokeMethod(&view, slot.constData()); }));
    // The second press shows a second box, and the log stays empty: no attempt started a program.
    QCOMPARE(answerer.boxes.size(), 2);
    QVERIFY(readLaunchLog(launchLog()).isEmpty());
}

// Auto close ends the launcher for the first three buttons only; the other three keep it open with
// auto close on or off.
void LauncherViewActionsTest::autoCloseEndsTheLauncher_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<bool>("autoClose");
    QTest::addColumn<bool>("ends");

    const char* const closing[] = {"TestingAndConfigurationButtonReleaseEvent",
                                   "MultiplayerButtonReleaseEvent", "DevelopButtonReleaseEvent"};
    const char* const staying[] = {"ModifyButtonReleaseEvent", "ServeButtonReleaseEvent",
                                   "ConfigButtonReleaseEvent"};
    // Two rows per button, named after its slot: auto close on, then off.
    for (const char* pszSlot : closing)
    {
        QTest::newRow(QByteArray(pszSlot) + ", auto close") << QByteArray(pszSlot) << true << true;
        QTest::newRow(QByteArray(pszSlot) + ", no auto close") << QByteArray(pszSlot) << false << false;
    }
    for (const char* pszSlot : staying)
    {
        QTest::newRow(QByteArray(pszSlot) + ", auto close") << QByteArray(pszSlot) << true << false;
        QTest::newRow(QByteArray(pszSlot) + ", no auto close") << QByteArray(pszSlot) << false << false;
    }
}

// Every row must still record one launch, so ending or staying follows the button and setting, not
// a failed start.
void LauncherViewActionsTest::autoCloseEndsTheLauncher()
{
    QFETCH(QByteArray, slot);
    QFETCH(bool, autoClose);
    QFETCH(bool, ends);

    // Needed so the multiplayer row actually starts its program.
    m_launcher.model.setEmail("racer@example.com");
    m_launcher.model.setPassword("s3cret");
    m_launcher.model.settings()->setAutoClose(autoClose);
    LauncherView view(m_launcher.model, m_launcher.controller);
    // Builds the view after the setting, then compares whether the press ends the event loop with
    // the row's expectation.
    QCOMPARE(endsTheEventLoop([&] { QMetaObject::invokeMethod(&view, slot.constData()); }), ends);
    QCOMPARE(waitForLaunches(1).size(), 1);
}

// Presses that must neither start a program nor show a box: multiplayer with part or all of the
// login empty, and starts from a working directory that no longer exists.
void LauncherViewActionsTest::launchThatDoesNothing_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("launcherFolderGone");

    const QByteArray multi("MultiplayerButtonReleaseEvent");
    QTest::newRow("multiplayer without a login") << multi << ""
                                                 << "" << false;
    QTest::newRow("multiplayer without a password") << multi << "racer@example.com"
                                                    << "" << false;
    QTest::newRow("multiplayer without an e-mail") << multi << ""
                                                   << "s3cret" << false;
    // The launcher's working directory is deleted before the press.
    QTest::newRow("single player from a folder that is gone")
        << QByteArray("TestingAndConfigurationButtonReleaseEvent") << ""
        << "" << true;
    QTest::newRow("configuration tool from a folder that is gone")
        << QByteArray("ConfigButtonReleaseEvent") << ""
        << "" << true;
}

// Nothing may start and no message may show: with the programs removed, any
// attempt to start one would show its failure message.
void LauncherViewActionsTest::launchThatDoesNothing()
{
    QFETCH(QByteArray, slot);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, launcherFolderGone);

    // With both program folders gone, any start attempt would fail and show a box.
    QVERIFY(QDir(m_root + "/Bin32").removeRecursively());
    QVERIFY(QDir(m_root + "/Bin64").removeRecursively());
    m_launcher.model.setEmail(email);
    m_launcher.model.setPassword(password);
    // Auto close is on, so a press that ended the launcher would be seen as well.
    m_launcher.model.settings()->setAutoClose(true);
    LauncherView view(m_launcher.model, m_launcher.controller);
    DialogAnswerer answerer;
    // Enters a new folder and removes it, leaving the process in a working directory that no
    // longer exists.
    if (launcherFolderGone)
    {
        QVERIFY(QDir().mkpath(m_root + "/Launcher/Gone"));
        QVERIFY(QDir::setCurrent(m_root + "/Launcher/Gone"));
        QVERIFY(QDir().rmdir(m_root + "/Launcher/Gone"));
    }
    QVERIFY(!endsTheEventLoop([&] { QMetaObject::invokeMethod(&view, slot.constData()); }));
    // No box at all, neither a failure nor any other message.
    QCOMPARE(answerer.boxes.size(), 0);
}

// The tab index picks the edit and its button from kEdits and kSaveButtons; the expected files
// show the saved text in its own key, with quotes and blanks kept.
void LauncherViewActionsTest::textEditsAndSaveButtons_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QByteArray>("savedText");
    QTest::addColumn<QByteArray>("savedEmpty");

    QTest::newRow("single player") << 0 << config("+a \"b c\"", "", "", "") << config("", "", "", "");
    QTest::newRow("multiplayer") << 1 << config("", "+a \"b c\"", "", "") << config("", "", "", "");
    QTest::newRow("developer") << 2 << config("", "", "+a \"b c\"", "") << config("", "", "", "");
    QTest::newRow("dedicated server") << 3 << config("", "", "", "+a \"b c\"") << config("", "", "", "");
}

// Checks that only the edited mode's Save button is enabled, that only Save writes the file, and
// how emptying an edit enables Save.
void LauncherViewActionsTest::textEditsAndSaveButtons()
{
    QFETCH(int, tab);
    QFETCH(QByteArray, savedText);
    QFETCH(QByteArray, savedEmpty);

    LauncherView view(m_launcher.model, m_launcher.controller);
    auto* pEdit = find<QPlainTextEdit>(view, kEdits[tab]);
    auto* pSave = find<QPushButton>(view, kSaveButtons[tab]);
    // Enabled states in kSaveButtons order, so it compares directly with onlyThis.
    auto enabledButtons = [&]
    {
        QList<bool> enabled;
        for (const char* pszName : kSaveButtons)
            enabled << find<QPushButton>(view, pszName)->isEnabled();
        return enabled;
    };
    QList<bool> onlyThis = {false, false, false, false};
    onlyThis[tab] = true;

    // All empty settings: nothing to save at the start.
    QCOMPARE(enabledButtons(), QList<bool>({false, false, false, false}));
    pEdit->setPlainText("+a \"b c\"");
    QCOMPARE(enabledButtons(), onlyThis);
    // Typing enables Save but writes nothing.
    QVERIFY(!QFile::exists(configFile())); // edits alone write nothing

    pSave->click();
    // The saved file also holds the default values of every other key.
    QCOMPARE(readFile(configFile()), savedText);
    // A save disables its own button until the next change.
    QVERIFY(!pSave->isEnabled());

    // emptying stores the empty text but asks for no save by itself
    pEdit->clear();
    QVERIFY(!pSave->isEnabled());
    QCOMPARE(readFile(configFile()), savedText);
    // Typing "x" and clearing again enables Save, so the click below writes the empty text.
    pEdit->setPlainText("x");
    pEdit->clear();
    QVERIFY(pSave->isEnabled());
    pSave->click();
    QCOMPARE(readFile(configFile()), savedEmpty);
    QVERIFY(!pSave->isEnabled());
}

// Saving one mode writes the whole file, including another mode's text typed but not saved, whose
// own button stays enabled.
void LauncherViewActionsTest::saveWritesTheOtherTextsToo()
{
    LauncherView view(m_launcher.model, m_launcher.controller);
    find<QPlainTextEdit>(view, "MultiplayerCommandLinePlainTextEdit")->setPlainText("+connect 10.0.0.1");
    // Enter in the edit once put a line break into the file, which lost the
    // multiplayer text on the next start; it is stored as a space, shown as typed
    auto* pEdit = find<QPlainTextEdit>(view, "TestingCommandLinePlainTextEdit");
    // Return in a plain text edit inserts a line break between the two parts.
    QTest::keyClicks(pEdit, "-windowed");
    QTest::keyClick(pEdit, Qt::Key_Return);
    QTest::keyClicks(pEdit, "-fps 60");
    find<QPushButton>(view, "SavingTestingCLI_Button")->click();
    // The line break is stored as a single space in the file.
    QCOMPARE(readFile(configFile()), config("-windowed -fps 60", "+connect 10.0.0.1", "", ""));
    // The edit keeps the text as typed, line break included.
    QCOMPARE(pEdit->toPlainText(), QString("-windowed\n-fps 60"));
    // The model holds the same space-joined text as the file.
    QCOMPARE(m_launcher.model.settings()->singlePlayerCli(), QString("-windowed -fps 60"));
    QVERIFY(!find<QPushButton>(view, "SavingTestingCLI_Button")->isEnabled());
    // The multiplayer text was written only as part of the other save, so its own button stays
    // enabled.
    QVERIFY(find<QPushButton>(view, "SavingMultiplayerCLI_Button")->isEnabled());
}

// Without the UserData folder the save writes no file; the button stays enabled so the save can be
// tried again, while the model already holds the text.
void LauncherViewActionsTest::unwritableSettingsKeepTheButtonEnabled()
{
    QVERIFY(QDir(m_root + "/Data/UserData").removeRecursively());
    LauncherView view(m_launcher.model, m_launcher.controller);
    find<QPlainTextEdit>(view, "ModModeCommandLinePlainTextEdit")->setPlainText("-dev");
    auto* pSave = find<QPushButton>(view, "SavingModModeCLI_Button");
    pSave->click();
    QVERIFY(pSave->isEnabled());
    // The save does not make the missing folder.
    QVERIFY(!QFile::exists(configFile()));
    QCOMPARE(m_launcher.model.settings()->developerCli(), QString("-dev"));
}

// Each row clicks its box twice and then emits a release with no toggle, checking the file and the
// run-only reset flag after each step.
void LauncherViewActionsTest::checkBoxes_data()
{
    QTest::addColumn<QByteArray>("box");
    // Compared with written(), which gives a null array when no file exists.
    QTest::addColumn<QByteArray>("afterFirstClick"); // null: nothing written
    QTest::addColumn<QByteArray>("afterSecondClick");
    QTest::addColumn<QByteArray>("releasedUnchanged"); // the file deleted first; null: nothing written
    QTest::addColumn<QList<bool>>("resetUi");

    // Auto close is written on a toggle only, so a release with no change writes nothing.
    QTest::newRow("close after launch, saved only on a change")
        << QByteArray("CloseAfterLaunchCheckBox") << config("", "", "", "", "", true)
        << config("", "", "", "") << QByteArray() << QList<bool>{false, false};
    // Disable 64 bit is written on every release, so the untoggled release writes the defaults
    // anew.
    QTest::newRow("32-bit executables, saved on every release")
        << QByteArray("Use32BitOn64BitCheckBox") << config("", "", "", "", "", false, true)
        << config("", "", "", "") << config("", "", "", "") << QList<bool>{false, false};
    // Checked writes "CONSOLE" and unchecked writes "WIN32", never an empty value.
    QTest::newRow("console server, then WIN32 rather than nothing, saved on every release")
        << QByteArray("DedicatedUICheckBox") << config("", "", "", "", "CONSOLE")
        << config("", "", "", "", "WIN32") << config("", "", "", "", "WIN32") << QList<bool>{false, false};
    // Revert UI writes no file; only the model's reset flag follows the box, on then off.
    QTest::newRow("revert UI lasts for this run only")
        << QByteArray("RevertUICheckBox") << QByteArray() << QByteArray() << QByteArray()
        << QList<bool>{true, false};
}

// Starts from default settings, so each box starts unchecked and the first click checks it.
void LauncherViewActionsTest::checkBoxes()
{
    QFETCH(QByteArray, box);
    QFETCH(QByteArray, afterFirstClick);
    QFETCH(QByteArray, afterSecondClick);
    QFETCH(QByteArray, releasedUnchanged);
    QFETCH(QList<bool>, resetUi);

    LauncherView view(m_launcher.model, m_launcher.controller);
    auto* pBox = find<QCheckBox>(view, box.constData());
    // The file's bytes, or a null array when the file does not exist.
    auto written = [&] { return QFile::exists(configFile()) ? readFile(configFile()) : QByteArray(); };

    // A click toggles the box and emits released.
    pBox->click();
    QVERIFY(pBox->isChecked());
    QCOMPARE(written(), afterFirstClick);
    QCOMPARE(m_launcher.model.resetUiOnNextStart(), resetUi[0]);
    pBox->click();
    QVERIFY(!pBox->isChecked());
    QCOMPARE(written(), afterSecondClick);
    QCOMPARE(m_launcher.model.resetUiOnNextStart(), resetUi[1]);

    // pressed and released beside the box: released, but not toggled
    QFile::remove(configFile());
    emit pBox->released();
    QVERIFY(!pBox->isChecked());
    // Also checks that the release leaves the reset flag as the second click set it.
    QCOMPARE(written(), releasedUnchanged);
    QCOMPARE(m_launcher.model.resetUiOnNextStart(), resetUi[1]);
}

// A box checked from the settings and released with no toggle keeps auto close on and writes no
// file.
void LauncherViewActionsTest::autoCloseReleasedWithoutChangeWritesNothing()
{
    m_launcher.model.settings()->setAutoClose(true);
    LauncherView view(m_launcher.model, m_launcher.controller);
    // The view takes the box's state from the settings.
    QVERIFY(find<QCheckBox>(view, "CloseAfterLaunchCheckBox")->isChecked());
    // pressed and released beside the box: released, but not toggled
    emit find<QCheckBox>(view, "CloseAfterLaunchCheckBox")->released();
    QVERIFY(!QFile::exists(configFile()));
    QVERIFY(m_launcher.model.settings()->autoClose());
}

// One MB/s is 1,000,000 bytes per second: 20 becomes 20000000, 0.3 becomes 300000, 2500000 shows
// as "2.5 MB/s", and 0 shows "No limit".
void LauncherViewActionsTest::downloadLimitBox_data()
{
    QTest::addColumn<qint64>("stored"); // in the settings as the window opens
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("keys"); // typed over the box's text, then Enter; "up": one step up
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("file");

    // A new limit adds a "Download Limit:" line after the usual keys.
    QTest::newRow("no limit, then 20 MB/s")
        << qint64(0) << "No limit"
        << "20" << qint64(20000000) << config("", "", "", "") + "Download Limit:20000000\r\n";
    QTest::newRow("tenths of a MB are whole 100,000 bytes")
        << qint64(0) << "No limit"
        << "0.3" << qint64(300000) << config("", "", "", "") + "Download Limit:300000\r\n";
    // Setting 0 still writes the file, but without a "Download Limit:" line.
    QTest::newRow("a stored limit shows, and 0 lifts it") << qint64(2500000) << "2.5 MB/s"
                                                          << "0" << qint64(0) << config("", "", "", "");
    // One step up from 1.0 gives 1.5, i.e. a step of 500,000 bytes per second.
    QTest::newRow("a step up from a stored limit")
        << qint64(1000000) << "1.0 MB/s"
        << "up" << qint64(1500000) << config("", "", "", "") + "Download Limit:1500000\r\n";
}

// The box shows the stored limit; a change is saved and handed to the
// controller's downloads at once.
void LauncherViewActionsTest::downloadLimitBox()
{
    QFETCH(qint64, stored);
    QFETCH(QString, shown);
    QFETCH(QString, keys);
    QFETCH(qint64, limit);
    QFETCH(QByteArray, file);

    // Set before the view is built, so the box shows it as it opens.
    m_launcher.model.settings()->setDownloadLimit(stored);
    LauncherView view(m_launcher.model, m_launcher.controller);
    auto* pBox = find<QDoubleSpinBox>(view, "DownloadLimitSpinBox");
    QCOMPARE(pBox->text(), shown);
    // showing it writes nothing
    QVERIFY(!QFile::exists(configFile()));

    if (keys == QLatin1String("up"))
    {
        // One Up key is one step of the spin box.
        QTest::keyClick(pBox, Qt::Key_Up);
    }
    else
    {
        // Selected first, so the typed keys replace the shown text instead of joining it.
        pBox->selectAll();
        // The row's '.' becomes the locale's decimal point, so "0.3" is read the same in locales
        // that use a comma; Return commits the value.
        QTest::keyClicks(pBox, QString(keys).replace(QLatin1Char('.'), pBox->locale().decimalPoint()));
        QTest::keyClick(pBox, Qt::Key_Return);
    }
    // The same limit must reach the settings, the controller and the file.
    QCOMPARE(m_launcher.model.settings()->downloadLimit(), limit);
    QCOMPARE(m_launcher.controller.DownloadLimit(), limit);
    QCOMPARE(readFile(configFile()), file);
}

// Switching to the Advanced tab must refill its edits from the settings, whether or not they
// already show the same texts.
void LauncherViewActionsTest::showingAdvancedRefillsIt_data()
{
    QTest::addColumn<bool>("shownAlready");

    QTest::newRow("settings changed after the window was built") << false;
    // a refill that only reacts to a changed text leaves the buttons disabled here
    QTest::newRow("edits already showing the settings") << true;
}

// Changes the settings before or after the view is built, switches tabs, and checks the edits,
// Save buttons and log viewer only after the Advanced tab is shown.
void LauncherViewActionsTest::showingAdvancedRefillsIt()
{
    QFETCH(bool, shownAlready);

    LauncherSettings* pSettings = m_launcher.model.settings();
    auto setTexts = [&]
    {
        pSettings->setSinglePlayerCli("-windowed");
        pSettings->setDeveloperCli("-dev");
    };
    // In this row the edits get the texts when the view is built, so the refill finds nothing
    // changed.
    if (shownAlready)
        setTexts();
    LauncherView view(m_launcher.model, m_launcher.controller);
    auto* pTabs = find<QTabWidget>(view, "MainTabWidget");
    if (!shownAlready)
        setTexts();
    // Set after the view is built, so only the refill can bring it into the log viewer.
    m_launcher.model.setVerificationReport("FAILED: Bin64/Velorin2.exe\n");

    pTabs->setCurrentIndex(2); // Update: nothing of the Advanced tab changes
    // Before Advanced is shown the edit holds what it got when the view was built: the text, or
    // nothing.
    QCOMPARE(find<QPlainTextEdit>(view, kEdits[0])->toPlainText(),
             shownAlready ? QString("-windowed") : QString());
    for (const char* pszButton : kSaveButtons)
        QVERIFY2(!find<QPushButton>(view, pszButton)->isEnabled(), pszButton);

    // Showing the Advanced tab is what triggers the refill.
    pTabs->setCurrentWidget(find<QWidget>(view, "AdvancedTab"));
    // Order of kEdits: single player, multiplayer, developer, dedicated.
    const QStringList texts = {"-windowed", "", "-dev", ""};
    for (int i = 0; i < 4; ++i)
    {
        QCOMPARE(find<QPlainTextEdit>(view, kEdits[i])->toPlainText(), texts[i]);
        // a refill counts as an edit: every non-empty text can be saved
        QCOMPARE(find<QPushButton>(view, kSaveButtons[i])->isEnabled(), !texts[i].isEmpty());
    }
    // The refill also copies the verification report into the log viewer.
    QCOMPARE(find<QPlainTextEdit>(view, "LogViewerPlainTextEdit")->toPlainText(),
             QString("FAILED: Bin64/Velorin2.exe\n"));
    // The refill enables Save buttons but writes nothing.
    QVERIFY(!QFile::exists(configFile()));
}

// The folder name has a blank and a "#"; choosing the current folder and cancelling are rows of
// their own.
void LauncherViewActionsTest::changeDataPath_data()
{
    QTest::addColumn<QString>("choice"); // relative to the install root; empty: cancelled
    QTest::addColumn<QString>("dataPath");

    // Choosing a new folder makes it the data path.
    QTest::newRow("another folder") << "Other Data #1"
                                    << "Other Data #1";
    QTest::newRow("the same folder again") << "Data"
                                           << "Data";
    // An empty choice makes the dialog reject; the data path stays "Data".
    QTest::newRow("cancelled") << ""
                               << "Data";
}

// Writes "stale" into data.path and the shown path, so a rewrite and a refresh show as a change.
void LauncherViewActionsTest::changeDataPath()
{
    QFETCH(QString, choice);
    QFETCH(QString, dataPath);

    QVERIFY(QDir().mkpath(m_root + "/Other Data #1"));
    const QString qstrDataPathFile = m_root + "/Core/data.path";
    QVERIFY(writeFile(qstrDataPathFile, "stale"));
    LauncherView view(m_launcher.model, m_launcher.controller);
    auto* pShown = find<QPlainTextEdit>(view, "DataPathPlainTextEdit");
    pShown->setPlainText("stale");
    // Counts the model's data-path signals from here on.
    QSignalSpy changed(&m_launcher.model, &LauncherModel::DataPathChangedSignal);

    DialogAnswerer answerer;
    QString qstrTitle;
    QString qstrStart;
    QFileDialog::Options options;
    // Runs with the dialog open: records its title, start folder and options, then rejects or
    // chooses the row's folder.
    answerer.folderDialogAction = [&](QFileDialog* pDialog)
    {
        qstrTitle = pDialog->windowTitle();
        qstrStart = pDialog->directory().absolutePath();
        options = pDialog->options();
        if (choice.isEmpty())
        {
            pDialog->reject();
            return;
        }
        pDialog->setDirectory(m_root + "/" + choice);
        static_cast<QDialog*>(pDialog)->accept(); // QFileDialog's own takes the chosen folder
    };
    // The checks below run after the click returns, with the dialog already answered.
    find<QPushButton>(view, "ChangeDataPathPushButton")->click();

    QCOMPARE(qstrTitle, QString("Open Directory"));
    // The dialog opens at the current data path.
    QCOMPARE(qstrStart, m_root + "/Data");
    QVERIFY(options.testFlag(QFileDialog::ShowDirsOnly));
    QVERIFY(options.testFlag(QFileDialog::DontResolveSymlinks));

    // A cancel keeps root/Data; either way the settings file moves with the data path.
    QCOMPARE(m_launcher.model.dataPath(), m_root + "/" + dataPath);
    QCOMPARE(m_launcher.model.settings()->filePath(), m_root + "/" + dataPath + "/UserData/Launcher.config");
    if (choice.isEmpty())
    {
        // A cancel emits nothing and rewrites neither the file nor the display.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(readFile(qstrDataPathFile), QByteArray("stale"));
        QCOMPARE(pShown->toPlainText(), QString("stale"));
        return;
    }
    // also for the same folder: the file is rewritten and the display refreshed
    QCOMPARE(changed.count(), 1);
    // data.path holds the chosen absolute path as UTF-8 bytes, with no line end.
    QCOMPARE(readFile(qstrDataPathFile), (m_root + "/" + dataPath).toUtf8());
    QCOMPARE(pShown->toPlainText(), m_root + "/" + dataPath);
}

// A data folder with a blank, "#" and "%" in its name must reach the desktop as one file URL for
// that exact folder.
void LauncherViewActionsTest::openDataPathHandsTheFolderToTheDesktop()
{
    const QString qstrFolder = m_root + "/My Data #1 100%";
    QVERIFY(QDir().mkpath(qstrFolder));
    m_launcher.model.setDataPath(qstrFolder);
    UrlCatcher catcher;
    // File URLs go to the catcher's open slot instead of the desktop.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    // Removes the handler when the test returns, also when a failed check returns early.
    auto restore = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });

    LauncherView view(m_launcher.model, m_launcher.controller);
    find<QPushButton>(view, "OpenDataPathPushButton")->click();
    // One click hands over exactly one URL.
    QCOMPARE(catcher.urls.size(), 1);
    // "#" and "%" stay part of the path instead of starting a fragment or an escape
    QCOMPARE(catcher.urls[0].toLocalFile(), qstrFolder);
    QCOMPARE(catcher.urls[0].scheme(), QString("file"));
}

// Each row presses one uninstall button with a data path and an answer, then checks the boxes
// shown and which folders ended up in the home folder's trash.
void LauncherViewActionsTest::uninstall_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("dataPath"); // relative to the install root
    QTest::addColumn<bool>("trashAvailable");
    QTest::addColumn<int>("answer");
    // Each name is expected on a line of its own, indented by four blanks, below the install root.
    QTest::addColumn<QStringList>("named");   // folders the question lists
    QTest::addColumn<QStringList>("trashed"); // folders gone afterwards
    // Empty: only the question may show; "<root>" and "<home>" are replaced before comparing.
    QTest::addColumn<QString>("report");      // start of the last message's text

    const QStringList core = {"Core", "Bin32", "Bin64"};
    const QByteArray coreButton("UninstallCoreButton");
    const QByteArray dataButton("UninstallCoreDataButton");
    // Stored as int to fit the answer column, then turned back into a StandardButton.
    const int yes = QMessageBox::Yes;
    const int no = QMessageBox::No;
    // Answering No moves nothing and shows no further box.
    QTest::newRow("core, answered no") << coreButton << "Data" << true << no << core << QStringList() << "";
    QTest::newRow("core, answered yes")
        << coreButton << "Data" << true << yes << core << core << "Moved to the trash:";
    QTest::newRow("core and data, answered no")
        << dataButton << "Data" << true << no << core + QStringList{"Data"} << QStringList() << "";
    QTest::newRow("core and data, answered yes")
        << dataButton << "Data" << true << yes << core + QStringList{"Data"} << core + QStringList{"Data"}
        << "Moved to the trash:";
    // "." is the install root itself: no question is shown, nothing moves, and the only box gives
    // the reason.
    QTest::newRow("core and data: the install root as data folder is refused")
        << dataButton << "." << true << yes << QStringList() << QStringList()
        << "The data folder <root> holds the launcher and its install.";
    // "../home" is the row's own home folder, made in init beside the install root.
    QTest::newRow("core and data: the home folder as data folder is refused")
        << dataButton << "../home" << true << yes << QStringList() << QStringList()
        << "The data folder <home> is your home folder.";
    // The trash cannot be made here, so after Yes nothing moves and the report names Core as the
    // first folder that failed.
    QTest::newRow("no trash: nothing moves")
        << dataButton << "Data" << false << yes << core + QStringList{"Data"} << QStringList()
        << "<root>/Core could not be moved to the trash";
}

// Sets the data path, queues the row's answer, presses the button, then checks the question, the
// last box and which folders were moved to the trash.
void LauncherViewActionsTest::uninstall()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, dataPath);
    QFETCH(bool, trashAvailable);
    QFETCH(int, answer);
    QFETCH(QStringList, named);
    QFETCH(QStringList, trashed);
    QFETCH(QString, report);

    // Canonical, so the path matches the text of the home-folder refusal.
    const QString qstrHome = QDir(m_root + "/../home").canonicalPath();
    // cleanPath turns "." into the root and "../home" into the home folder beside it.
    m_launcher.model.setDataPath(QDir::cleanPath(m_root + "/" + dataPath));
    if (!trashAvailable)
    {
        // A file where the data folder should be, so no trash can be made under it.
        QVERIFY(writeFile(qstrHome + "/not-a-folder", ""));
        qputenv("XDG_DATA_HOME", (qstrHome + "/not-a-folder").toLocal8Bit());
    }
    LauncherView view(m_launcher.model, m_launcher.controller);
    DialogAnswerer answerer;
    // The only answer given; each row needs at most one.
    answerer.answers << QMessageBox::StandardButton(answer);
    find<QPushButton>(view, button.constData())->click();

    // Every row shows at least one box: a question or a refusal.
    QVERIFY(!answerer.boxes.isEmpty());
    if (!named.isEmpty())
    {
        // the question comes first, names every folder and defaults to No
        const ShownBox& rQuestion = answerer.boxes.first();
        // No must be the default button, so Enter alone removes nothing.
        QVERIFY(rQuestion.defaultsToNo);
        QVERIFY(rQuestion.hasParent);
        for (const QString& rqstrName : named)
            QVERIFY2(rQuestion.text.contains("    " + m_root + "/" + rqstrName + "\n"),
                     qPrintable(rQuestion.text));
    }
    // With no report, the question must be the only box; otherwise the last box must start with
    // the report.
    if (report.isEmpty())
        QCOMPARE(answerer.boxes.size(), 1);
    else
        QVERIFY2(answerer.boxes.last().text.startsWith(
                     QString(report).replace("<root>", m_root).replace("<home>", qstrHome)),
                 qPrintable(answerer.boxes.last().text));

    // The Launcher folder is never moved; each other folder stays exactly when the row does not
    // list it as trashed.
    for (const char* pszName : {"Launcher", "Core", "Bin32", "Bin64", "Data"})
        QCOMPARE(QFileInfo(m_root + "/" + pszName).isDir(), !trashed.contains(pszName));
    // Each moved folder keeps its name in the trash's files folder.
    for (const QString& rqstrName : trashed)
        QVERIFY2(QFileInfo(qstrHome + "/.local/share/Trash/files/" + rqstrName).isDir(),
                 qPrintable(rqstrName));
}

// Creates the application the widgets need and runs every slot of the test, including each data
// row; the moc file included below holds the code of the two Q_OBJECT classes of this file.
QTEST_MAIN(LauncherViewActionsTest)
#include "ui_view_actions_test.moc"
