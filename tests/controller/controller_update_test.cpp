// The controller's update flows against the stand-in update service over
// verified TLS, in a temporary install: the query and its marker files, the
// package download with its retries, and the hand-off to an installer that
// records how it was started. What went over the wire is read from the
// service's request log.
#include "controller/LauncherController.h"
#include "controller/TlsTrust.h"
#include "controller/UpdateTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "platform/ElevatedInstall.h"
#include "platform/Process.h"

#include "tests/support/Bzip2.h"
#include "tests/support/InstallTree.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

#include <unistd.h>

namespace
{

using testsupport::bunzip2;
using testsupport::bzip2;
using testsupport::readFile;
using testsupport::RecordingPrompts;
using testsupport::writeFile;

// The credentials every Engine is given; queryAsksWithTheCredentialsForm shows the update service
// refuses the query when the password differs.
const char* const kEmail = "demo@velorin.test";
const char* const kPassword = "demo";
// the stand-in services' signing key
const QString kDemoKey = QStringLiteral(VELORIN_SOURCE_DIR "/tools/services/demo-update-key.DEMO-ONLY.pem");

// An installer stand-in: records its folder and arguments, one per line.
const char* const kRecorder =
    "#!/bin/sh\n"
    "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$VELORIN_RECORD_FILE.part\"\n"
    "mv \"$VELORIN_RECORD_FILE.part\" \"$VELORIN_RECORD_FILE\"\n";

// Package paths of the set "accented", as UTF-8.
const char* const kAccentedPaths[] = {"Docs/Caf\xc3\xa9.txt", "Cont\xc3\xa9nt/\xce\xa9mega \xe2\x82\xac.txt"};

// Builds one entry of the service's package list: the content description, plus the set it is
// served under and its path in that set. insert overwrites any "set" or "path" already in
// `content`.
QJsonObject package(const char* pszSet, const char* pszPath, const QJsonObject& content)
{
    QJsonObject value = content;
    value.insert(QStringLiteral("set"), QLatin1String(pszSet));
    value.insert(QStringLiteral("path"), QLatin1String(pszPath));
    return value;
}

// A package whose content is the given text; the service packs it like any other package not
// marked raw.
QJsonObject text(const char* pszText)
{
    return QJsonObject{{QStringLiteral("text"), QLatin1String(pszText)}};
}

// The controller's outward signals as one list of lines, in order.
class SignalLog : public QObject
{
public:
    // Every connection appends as the signal is emitted on this thread, so `lines` holds the
    // controller's signals in the order they came.
    explicit SignalLog(LauncherController& rController)
    {
        // Gives one handler per button signal; e.g. ActivateUpdateQueryButtonSignal(false,
        // "Querying...") is logged as "query:0:Querying...".
        const auto button = [this](const char* pszName)
        {
            return [this, pszName](bool bActivate, const QString& rqstrLabel) {
                lines << QStringLiteral("%1:%2:%3")
                             .arg(QLatin1String(pszName))
                             .arg(int(bActivate))
                             .arg(rqstrLabel);
            };
        };
        // The log is the receiving context, so the handlers go away with the log and cannot run on
        // a destroyed object.
        connect(&rController, &LauncherController::ActivateUpdateQueryButtonSignal, this, button("query"));
        connect(&rController, &LauncherController::ActivateUpdateAutoButtonSignal, this, button("auto"));
        connect(&rController, &LauncherController::ActivateUpdateVerifyButtonSignal, this, button("verify"));
        connect(&rController, &LauncherController::ActivateUpdateDownloadButtonSignal, this,
                button("download"));
        connect(&rController, &LauncherController::ActivateUpdateInstallButtonSignal, this,
                button("install"));
        connect(&rController, &LauncherController::ActivateUpdateCancelButtonSignal, this, button("cancel"));
        connect(&rController, &LauncherController::UpdateMessageEventSignal, this,
                [this](const QString& rqstrMessage) { lines << QStringLiteral("message:") + rqstrMessage; });
        connect(&rController, &LauncherController::RemoteUpdateQueryFinishSignal, this,
                [this] { lines << QStringLiteral("found"); });
        connect(&rController, &LauncherController::RemoteUpdateQueryErrorSignal, this,
                [this](QNetworkReply::NetworkError eCode)
                { lines << QStringLiteral("error:%1").arg(int(eCode)); });
        connect(&rController, &LauncherController::RemoteUpdateDownloadStartedSignal, this,
                [this] { lines << QStringLiteral("started"); });
        connect(&rController, &LauncherController::RemoteUpdateDownloadCompletedSignal, this,
                [this] { lines << QStringLiteral("completed"); });
        connect(&rController, &LauncherController::UpdatesMajorProgressSignal, this,
                [this](qint64 iCurrent, qint64 iTotal)
                { lines << QStringLiteral("major:%1/%2").arg(iCurrent).arg(iTotal); });
        // Minor progress goes to its own list, so the exact line lists compared in the tests do
        // not depend on how many progress steps a transfer makes.
        connect(&rController, &LauncherController::UpdatesMinorProgressSignal, this,
                [this](qint64 iCurrent, qint64 iTotal) { minor << qMakePair(iCurrent, iTotal); });
    }

    // The lines that start with `prefix`.
    QStringList only(const QString& prefix) const
    {
        // Keeps the order of `lines`, so callers can check first() or last() of a filtered list.
        QStringList matching;
        for (const QString& line : lines)
            if (line.startsWith(prefix))
                matching << line;
        return matching;
    }

    // Cleared by several tests after the query, so what follows only shows the download or the
    // hand-off.
    QStringList lines;
    QList<QPair<qint64, qint64>> minor;
};

// One launcher's update engine over the temporary install.
struct Engine
{
    explicit Engine(const QString& qstrDataPath, quint32 uiBuild) : log(controller)
    {
        // a build without update keys, which reads the answers as they come
        updatetrust::setTrustedKeys({});
        model.setDataPath(qstrDataPath);
        model.setBuildNumber(uiBuild);
        model.setEmail(QString::fromLatin1(kEmail));
        model.setPassword(QString::fromLatin1(kPassword));
        // The model is put into the logged-in state directly; no test here sends a login request.
        model.setLoginStatus(LauncherModel::LoginSucceeded);
        // Message boxes go to the recorder, whose `boxes` the tests read instead of any window
        // being shown.
        controller.setPrompts(&answerer);
    }

    // The update state held by the model; tests read and set it directly to steer the controller.
    SyncModel& sync() { return *model.syncModel(); }

    // Members are built in declaration order whatever the initializer list says: the model must
    // exist before the controller takes it, and the controller before the log connects to it.
    RecordingPrompts answerer;
    LauncherModel model;
    LauncherController controller{model};
    SignalLog log;
};

} // namespace

class LauncherControllerUpdateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void queryOutcome_data();
    void queryOutcome();
    void queryWritesTheMarkerFiles();
    void queryAsksWithTheCredentialsForm();
    void answerWithAnExecutable();
    void answerWithAnExecutableReplacesALinkAtItsName();
    void putKeepsTheMethodAndEmptyMethodCancels();
    void networkErrorIsReported();
    void localPackageNeedsNoRequest();
    void downloadFetchesEveryEntry_data();
    void downloadFetchesEveryEntry();
    void retries_data();
    void retries();
    void cancelDuringTheLastFile();
    void redownloadReplacesStaleFiles();
    void namesBeyondAsciiAreFetched_data();
    void namesBeyondAsciiAreFetched();
    void fileListWithAnOverlongLineIsRefused();
    void unsafePathsAreRefusedBeforeAnyRequest_data();
    void unsafePathsAreRefusedBeforeAnyRequest();
    void aLinkInTheDataFolderIsNotFollowed_data();
    void aLinkInTheDataFolderIsNotFollowed();
    void aLinkAtAnUpdateFolderIsRefused_data();
    void aLinkAtAnUpdateFolderIsRefused();
    void handOffIsWholeOrNothing_data();
    void handOffIsWholeOrNothing();
    void aSecondInstallDuringTheHandOffStartsNothing();
    void aStartedProgramLeavesNoUpdateBehind();
    void automaticRunHandsOverToTheInstaller_data();
    void automaticRunHandsOverToTheInstaller();
    void brokenInstallerPackageKeepsTheWorkingOne();
    void installerOverPlainHttpIsNotStarted_data();
    void installerOverPlainHttpIsNotStarted();
    void installerThatCannotStartIsReported_data();
    void installerThatCannotStartIsReported();
    void standAloneExecutable();
    void programNamedByTheAnswerIsTheOneStarted_data();
    void programNamedByTheAnswerIsTheOneStarted();
    void monolithicPackage_data();
    void monolithicPackage();

    void signedUpdateEndToEnd();
    void refusedSignedAnswers_data();
    void refusedSignedAnswers();
    void refusedSignedPackages_data();
    void refusedSignedPackages();
    void localPackageNeedsItsSignature_data();
    void localPackageNeedsItsSignature();
    void plainHttpInstallerAfterARestart();
    void installerOfTwoBzip2StreamsIsUnpackedWhole();
    void elevatedInstallerRunsOnlyTheCheckedFile_data();
    void elevatedInstallerRunsOnlyTheCheckedFile();
    void noWayBackBelowTheHighestBuild();
    void aStoppedDownloadIsContinuedByTheNextRun();

private:
    // Ends in a slash while dataPath() does not; file names are appended to the first directly and
    // to the second after a "/".
    QString updatesPath() const { return m_tree->root() + QStringLiteral("/Data/Updates/"); }
    QString dataPath() const { return m_tree->root() + QStringLiteral("/Data"); }
    // Runs the query for `uiBuild` to its end: an outcome signal or the reply's end.
    void query(Engine& rEngine);
    // Runs the download to its outcome ("completed" or "Download canceled").
    void download(Engine& rEngine);
    // The requests the update service got since the test began.
    QList<QJsonObject> requests(const QString& qstrMethod = QString()) const;
    // Runs `action` in the application's event loop; true when it ended the
    // loop with code 0 as a successful hand-off does.
    bool endsTheLauncher(const std::function<void()>& action);
    // The same for an action whose end comes later, through the event loop:
    // true when the launcher was ended within the time limit.
    bool endsTheLauncherLater(const std::function<void()>& action);
    // The recorder's lines: its working folder first, then one argument per line.
    QStringList record() const;
    // An engine whose launcher trusts the stand-in's demo key.
    static void trustTheDemoKey();

    // Shared by the whole test case: the recorder script, the release file, the record file, the
    // service's data and other files made in initTestCase.
    QTemporaryDir m_dir;
    // The installer script that the service serves as the installer or as the stand-alone program.
    QString m_recorder;
    // A file whose existence lets the service finish the packages marked "hold"; removed in init,
    // written in cleanup and by tests that stop holding.
    QString m_release;
    std::unique_ptr<testsupport::StandInServices> m_services;
    std::unique_ptr<testsupport::ScopedEnv> m_updateUrl;
    std::unique_ptr<testsupport::ScopedEnv> m_recordFile;
    std::unique_ptr<testsupport::InstallTree> m_tree;
    QByteArray m_bigPackage;
    // The exact bytes of the large package, kept to compare with the file a resumed download puts
    // together.
    QByteArray m_large;
    // How many update requests were already logged when the test began; requests() skips that
    // many.
    int m_requestsBefore = 0;
};

void LauncherControllerUpdateTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // QSignalSpy can only store a signal's arguments if their type is registered, and
    // QNetworkAccessManager::finished carries a QNetworkReply*.
    qRegisterMetaType<QNetworkReply*>();
    m_recorder = m_dir.filePath(QStringLiteral("recorder.sh"));
    // The script runs with no interpreter other than sh, so whatever starts it leaves its folder
    // and arguments in the record file.
    QVERIFY(writeFile(m_recorder, kRecorder));
    m_release = m_dir.filePath(QStringLiteral("release"));

    // the packages, in sets served below /packages/<set>/
    QJsonArray packages;
    // Every set has the same three packages: a text, a 300000-byte track generated from seed 7,
    // and the installer with the recorder's content. Hooks are merged into the installer's entry
    // alone, so only that transfer misbehaves.
    const auto addSet = [&](const char* pszSet, const QJsonObject& installerHooks = QJsonObject())
    {
        packages.append(package(pszSet, "Docs/ReleaseNotes.txt", text("Build 1600\r\n")));
        packages.append(package(pszSet, "Content/Tracks/Lakeside.trk",
                                QJsonObject{{QStringLiteral("size"), 300000}, {QStringLiteral("seed"), 7}}));
        QJsonObject installer{{QStringLiteral("file"), m_recorder}};
        for (auto it = installerHooks.begin(); it != installerHooks.end(); ++it)
            installer.insert(it.key(), it.value());
        packages.append(package(pszSet, "Updates/PatchHost.exe", installer));
    };
    addSet("plain");
    // The retries test expects this set's installer to arrive after three failed requests and
    // flaky4's never to arrive within four.
    addSet("flaky3", QJsonObject{{QStringLiteral("fail"), 3}});
    addSet("flaky4", QJsonObject{{QStringLiteral("fail"), 4}});
    // The installer's transfer waits on the release file, which cancelDuringTheLastFile uses to
    // cancel in the middle of it.
    addSet("held", QJsonObject{{QStringLiteral("hold"), m_release}});
    // The hook breaks the installer package; brokenInstallerPackageKeepsTheWorkingOne expects the
    // hand-off to report a launch failure on it and keep the working installer.
    addSet("cut", QJsonObject{{QStringLiteral("cut"), 60}});
    // a large package, held at 2 MiB of 3 until the test lets it go
    m_large = QByteArray(3 * 1024 * 1024, Qt::Uninitialized);
    // A fixed seed, so each run serves the same bytes; each step keeps the top byte of the state.
    quint32 uiState = 5;
    for (char& c : m_large)
    {
        uiState = uiState * 1664525u + 1013904223u;
        c = static_cast<char>(uiState >> 24);
    }
    // The content of a package served raw, i.e. as these exact bytes under its .vlbz2 name, not
    // packed by the service.
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("large.vlbz2")), m_large));
    packages.append(package("large", "Docs/ReleaseNotes.txt", text("Build 1600\r\n")));
    // Its transfer halts after 2 MiB of the 3 MiB until the release file exists, which is where
    // aStoppedDownloadIsContinuedByTheNextRun cancels.
    packages.append(
        package("large", "Content/Large.trk.vlbz2",
                QJsonObject{{QStringLiteral("file"), m_dir.filePath(QStringLiteral("large.vlbz2"))},
                            {QStringLiteral("raw"), true},
                            {QStringLiteral("hold"), m_release},
                            {QStringLiteral("hold_at"), 2 * 1024 * 1024}}));
    // packages that are not what their signed answer says
    const auto addLakesideSet = [&](const char* pszSet, const QJsonObject& hooks)
    {
        packages.append(package(pszSet, "Docs/ReleaseNotes.txt", text("Build 1600\r\n")));
        QJsonObject lakeside{{QStringLiteral("size"), 300000}, {QStringLiteral("seed"), 7}};
        for (auto it = hooks.begin(); it != hooks.end(); ++it)
            lakeside.insert(it.key(), it.value());
        packages.append(package(pszSet, "Content/Tracks/Lakeside.trk", lakeside));
        packages.append(
            package(pszSet, "Updates/PatchHost.exe", QJsonObject{{QStringLiteral("file"), m_recorder}}));
    };
    // an installer packed as two bzip2 streams, as pbzip2 and lbzip2 write it
    const QByteArray recorder = readFile(m_recorder);
    // The two halves are packed separately and concatenated: unpacking must carry on past the end
    // of the first stream to yield the whole script.
    const QString twoStreams = m_dir.filePath(QStringLiteral("two-streams.vlbz2"));
    QVERIFY(writeFile(twoStreams,
                      bzip2(recorder.left(recorder.size() / 2)) + bzip2(recorder.mid(recorder.size() / 2))));
    packages.append(package("twostreams", "Docs/ReleaseNotes.txt", text("Build 1600\r\n")));
    packages.append(
        package("twostreams", "Updates/PatchHost.exe.vlbz2",
                QJsonObject{{QStringLiteral("file"), twoStreams}, {QStringLiteral("raw"), true}}));
    // The signed answer gives a SHA-256 that is not the track's, which refusedSignedPackages
    // expects to be reported.
    addLakesideSet("badsum", QJsonObject{{QStringLiteral("signed_sha256"), QString(64, QLatin1Char('0'))}});
    // A signed size of 1000 bytes for a 300000-byte track, so the download must stop once the file
    // grows past it.
    addLakesideSet("oversize", QJsonObject{{QStringLiteral("signed_size"), 1000}});
    // The track is answered with a redirect; refusedSignedPackages expects the 302 to fail the
    // file, not to be followed.
    addLakesideSet("redirect",
                   QJsonObject{{QStringLiteral("redirect"), QStringLiteral("/packages/plain/x")}});
    // names beyond ASCII, one of them beyond Latin-1
    for (const char* pszPath : kAccentedPaths)
    {
        // Each file's text is its own path, so the download test can tell the unpacked files apart
        // and check each arrived under its own name.
        QJsonObject accented{{QStringLiteral("set"), QStringLiteral("accented")},
                             {QStringLiteral("path"), QString::fromUtf8(pszPath)},
                             {QStringLiteral("text"), QString::fromUtf8(pszPath)}};
        packages.append(accented);
    }
    // Served raw, so the downloaded program is byte for byte the recorder script.
    packages.append(
        package("exe", "Setup1600.exe",
                QJsonObject{{QStringLiteral("file"), m_recorder}, {QStringLiteral("raw"), true}}));

    // One build the service knows: the installed build number, the target build 1600, the set its
    // packages come from and the method the answer names for fetching them.
    const auto update = [](int iNumber, const char* pszSet, const char* pszMethod = "GET")
    {
        return QJsonObject{{QStringLiteral("number"), iNumber},
                           {QStringLiteral("update"), 1600},
                           {QStringLiteral("set"), QLatin1String(pszSet)},
                           {QStringLiteral("method"), QLatin1String(pszMethod)}};
    };
    // Keys are installed build numbers; 1600 is reported as current, and the others are used by
    // the tests of the same number.
    QJsonArray builds{
        QJsonObject{{QStringLiteral("number"), 1600}, {QStringLiteral("status"), QStringLiteral("latest")}},
        update(1583, "plain"),
        update(1584, "plain", "POST"),
        update(1585, "flaky3"),
        update(1586, "flaky4"),
        update(1587, "held"),
        update(1588, "cut"),
        update(1566, "large"),
        update(1589, "plain", "PUT"),
        QJsonObject{{QStringLiteral("number"), 1590}, {QStringLiteral("status"), QStringLiteral("beta")}},
        QJsonObject{{QStringLiteral("number"), 1591},
                    {QStringLiteral("answer"), QStringLiteral("{\"update\": 16")}},
        QJsonObject{{QStringLiteral("number"), 1592},
                    {QStringLiteral("answer"),
                     QStringLiteral("{\"update\": 1600, \"url\": \"https://127.0.0.1:1/\"}")}},
    };
    QJsonObject executable = update(1593, "exe");
    // The key is kept spelled exactly as here, which answerWithAnExecutable depends on to receive
    // a program name in place of a file list.
    executable.insert(QStringLiteral("excutable_file"), QStringLiteral("Setup1600.exe"));
    builds.append(executable);
    // a list whose entries try to leave the update's folder
    const char* const unsafe[][2] = {{"1594", "file://Docs/ReleaseNotes.txt\r\nfile://../../../escape"},
                                     {"1595", "file:///etc/passwd"},
                                     {"1596", "file://C:\\Windows\\evil"},
                                     {"1597", "file://a/../../escape"}};
    // Each build serves the plain set but with the given file list in place of its own;
    // unsafePathsAreRefusedBeforeAnyRequest expects the download to be refused before any request.
    for (const auto& rUnsafe : unsafe)
    {
        QJsonObject value = update(QByteArray(rUnsafe[0]).toInt(), "plain");
        value.insert(QStringLiteral("action_file"), QLatin1String(rUnsafe[1]));
        builds.append(value);
    }
    // signed answers (the stand-in signs with its demo key) and attacks on them
    const QString otherKey = m_dir.filePath(QStringLiteral("other-key.pem"));
    // A second ed25519 key that the launcher never trusts, for the build whose answer is signed
    // with it.
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                               {QStringLiteral("genpkey"), QStringLiteral("-algorithm"),
                                QStringLiteral("ed25519"), QStringLiteral("-out"), otherKey}),
             0);
    // The signing object is passed to the service as is; an empty one means signed with its demo
    // key.
    const auto signedUpdate = [&](int iNumber, const char* pszSet, const QJsonObject& signing)
    {
        QJsonObject value = update(iNumber, pszSet);
        value.insert(QStringLiteral("signing"), signing);
        return value;
    };
    builds.append(signedUpdate(1570, "plain", {}));
    builds.append(signedUpdate(1571, "plain", {{QStringLiteral("tamper"), true}}));
    builds.append(signedUpdate(1572, "plain", {{QStringLiteral("key"), otherKey}}));
    builds.append(signedUpdate(1573, "plain", {{QStringLiteral("for_build"), 1500}}));
    // Not signed by this test's data but leading to 1560, below the installed 1574, which
    // refusedSignedAnswers expects to be reported as not newer.
    QJsonObject older = update(1574, "plain");
    older.insert(QStringLiteral("update"), 1560);
    builds.append(older);
    builds.append(signedUpdate(1575, "plain", {{QStringLiteral("expires_in"), -60}}));
    builds.append(update(1576, "badsum"));
    builds.append(update(1577, "oversize"));
    builds.append(update(1578, "redirect"));
    builds.append(signedUpdate(1579, "plain", {{QStringLiteral("unsigned"), true}}));
    // The installer packed as two bzip2 streams, for installerOfTwoBzip2StreamsIsUnpackedWhole.
    builds.append(update(1567, "twostreams"));

    // (updates lead to 1600, so the installed builds are below it)
    builds.append(update(1599, "accented"));
    // The same set fetched by POST, so the names also travel inside a form body.
    builds.append(update(1568, "accented", "POST"));
    // a list with a line too long to be read
    QJsonObject longLine = update(1569, "plain");
    // The middle line is over 2100 characters long, which fileListWithAnOverlongLineIsRefused
    // expects the launcher to refuse as a whole.
    longLine.insert(QStringLiteral("action_file"),
                    QStringLiteral("file://Docs/ReleaseNotes.txt\r\nfile://Content/") +
                        QString(2100, QLatin1Char('x')) + QStringLiteral("\r\nfile://Updates/PatchHost.exe"));
    builds.append(longLine);
    // The program name climbs out of the updates folder, one of the rows of
    // unsafePathsAreRefusedBeforeAnyRequest.
    QJsonObject climbingExecutable = update(1598, "exe");
    climbingExecutable.insert(QStringLiteral("excutable_file"), QStringLiteral("../Setup1600.exe"));
    builds.append(climbingExecutable);

    const QString demoData = QStringLiteral(VELORIN_SOURCE_DIR "/tools/services/demo-data.json");
    // The demo data keeps its other keys; only builds and packages are replaced with those built
    // above.
    QJsonObject data = QJsonDocument::fromJson(readFile(demoData)).object();
    data.insert(QStringLiteral("builds"), builds);
    data.insert(QStringLiteral("packages"), packages);
    const QString dataFile = m_dir.filePath(QStringLiteral("data.json"));
    QVERIFY(writeFile(dataFile, QJsonDocument(data).toJson()));

    // One service process for the whole test case; its request log is shared by every test, hence
    // m_requestsBefore.
    m_services = std::make_unique<testsupport::StandInServices>(
        std::vector<std::string>{"--data", dataFile.toStdString()});
    // Every Engine built later queries this service; networkErrorIsReported overrides the variable
    // for its own scope.
    m_updateUrl = std::make_unique<testsupport::ScopedEnv>("VELORIN_UPDATE_URL",
                                                           m_services->variable("VELORIN_UPDATE_URL"));
    // The recorder writes to "<record>.part" and then renames it, so once the record file exists
    // it is complete.
    m_recordFile = std::make_unique<testsupport::ScopedEnv>(
        "VELORIN_RECORD_FILE", m_dir.filePath(QStringLiteral("record")).toStdString());
    QString error;
    // Added to the process-wide default trust for the whole test case, so the launcher verifies
    // the service's certificate instead of bypassing TLS checks.
    QVERIFY2(TlsTrust::AddCaFile(QString::fromStdString(m_services->variable("VELORIN_CA_FILE")), error),
             qPrintable(error));
}

void LauncherControllerUpdateTest::init()
{
    m_tree = std::make_unique<testsupport::InstallTree>(
        QStringList{QStringLiteral("Core"), QStringLiteral("Data/Updates"), QStringLiteral("Data/UserData")});
    QVERIFY(m_tree->isValid());
    // Reset first so requests() counts the whole log; its size then becomes the offset for this
    // test.
    m_requestsBefore = 0;
    m_requestsBefore = requests().size();
    // Removed so any record a test sees comes from an installer started during that test.
    QFile::remove(m_dir.filePath(QStringLiteral("record")));
    // Removed so packages marked "hold" hold again in this test.
    QFile::remove(m_release);
}

void LauncherControllerUpdateTest::cleanup()
{
    // a held package must not hold up the next test
    writeFile(m_release, "go");
    m_tree.reset();
}

QList<QJsonObject> LauncherControllerUpdateTest::requests(const QString& qstrMethod) const
{
    QList<QJsonObject> entries;
    // One JSON object per line; a blank or unparsable line gives an empty object and is skipped as
    // not from the update service.
    const QList<QByteArray> lines = QByteArray::fromStdString(m_services->requestLog()).split('\n');
    for (const QByteArray& line : lines)
    {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("service")).toString() == QLatin1String("update"))
            entries << entry;
    }
    // Drops the requests logged before the current test began.
    entries = entries.mid(m_requestsBefore);
    if (qstrMethod.isEmpty())
        return entries;
    QList<QJsonObject> matching;
    for (const QJsonObject& entry : entries)
        if (entry.value(QStringLiteral("method")).toString() == qstrMethod)
            matching << entry;
    return matching;
}

// Waits for the manager's finished signal, i.e. the end of the query reply, not for an outcome
// signal; local packages never send one, so those tests call CheckForUpdates directly.
void LauncherControllerUpdateTest::query(Engine& rEngine)
{
    QSignalSpy done(rEngine.controller.accessManager(), &QNetworkAccessManager::finished);
    rEngine.controller.CheckForUpdates();
    // A failed QVERIFY here returns from this helper only; the calling test goes on and fails at
    // its next check.
    QVERIFY(done.wait(20000));
}

void LauncherControllerUpdateTest::download(Engine& rEngine)
{
    rEngine.controller.StartUpdateDownload();
    // Both outcomes end the wait; the test decides which one it expects.
    QTRY_VERIFY_WITH_TIMEOUT(rEngine.log.lines.contains(QStringLiteral("completed")) ||
                                 rEngine.log.lines.contains(QStringLiteral("message:Download canceled")),
                             30000);
}

bool LauncherControllerUpdateTest::endsTheLauncher(const std::function<void()>& action)
{
    // The exit code that remains if the action does not end the loop itself.
    const int kStillRunning = 77;
    QTimer::singleShot(0, qApp,
                       [&]
                       {
                           // The exit request only takes effect once control returns to the loop,
                           // so a later exit(0) from inside the action decides the code exec
                           // returns.
                           QCoreApplication::exit(kStillRunning); // replaced by the action's own exit
                           action();
                       });
    // True only for exit code 0; a refused hand-off leaves 77, and a test can pick another nonzero
    // code by calling exit itself.
    return QCoreApplication::exec() == 0;
}

bool LauncherControllerUpdateTest::endsTheLauncherLater(const std::function<void()>& action)
{
    const int kTimedOut = 77;
    // Lives on this stack frame, so it stops when the helper returns and cannot end a later test's
    // loop.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // After 30 seconds the loop ends with 77, so a hand-off that never comes returns false instead
    // of hanging.
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(kTimedOut); });
    watchdog.start(30000);
    // Queued rather than called, so the action runs inside exec and may call exit from any later
    // point of its work.
    QTimer::singleShot(0, qApp, action);
    return QCoreApplication::exec() == 0;
}

// A new Engine clears the keys, so this must run after the Engine is constructed.
void LauncherControllerUpdateTest::trustTheDemoKey()
{
    updatetrust::setTrustedKeys(updatetrust::parseKeys(
        readFile(QStringLiteral(VELORIN_SOURCE_DIR "/tools/services/demo-update-key.DEMO-ONLY.pub"))));
    // A key file that parses to no key fails here rather than at a later signature check.
    QVERIFY(updatetrust::hasKeys());
}

QStringList LauncherControllerUpdateTest::record() const
{
    const QString path = m_dir.filePath(QStringLiteral("record"));
    // Up to 20 seconds for an installer that is started but not yet finished; the placeholder line
    // makes a missing run show in the comparison.
    if (!QTest::qWaitFor([&] { return QFile::exists(path); }, 20000))
        return {QStringLiteral("<the installer did not run>")};
    QStringList lines = QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'));
    // The recorder ends each line with a newline, so split leaves an empty last element.
    lines.removeLast();
    return lines;
}

void LauncherControllerUpdateTest::queryOutcome_data()
{
    QTest::addColumn<uint>("build");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<uint>("target");

    // The four lines every query starts with: Query and Verify off, Auto off, and the waiting
    // message.
    const QStringList start{"query:0:Querying...",
                            "verify:0:", "auto:0:", "message:Checking for updates. Please wait for result."};
    // Nothing to do: the message, Auto still off and Verify enabled again, with no update target.
    QTest::newRow("the build is current")
        << 1600u << start + QStringList{"message:The current build is up to date.", "auto:0:", "verify:1:"}
        << 0u;
    // The Query button comes back and "found" ends the list, with 1600 as the target.
    QTest::newRow("an update with an action list")
        << 1583u << start + QStringList{"query:1:Query", "found"} << 1600u;
    // The log holds only the start lines: nothing is offered and no button is enabled again.
    QTest::newRow("a status other than latest does nothing") << 1590u << start << 0u;
    // an answer that does not read is said, and the tab stays usable
    const QStringList unreadable{"message:The update service's answer could not be read.", "query:1:Query",
                                 "verify:1:"};
    QTest::newRow("malformed JSON is said") << 1591u << start + unreadable << 0u;
    QTest::newRow("an update without its members is said") << 1592u << start + unreadable << 0u;
    // The service answers the unknown build as not found, reported as ContentNotFoundError with
    // the tab usable again.
    QTest::newRow("an unknown build is a network error")
        << 1234u
        << start + QStringList{QStringLiteral("error:%1").arg(int(QNetworkReply::ContentNotFoundError)),
                               "query:1:Query", "verify:1:"}
        << 0u;
}

void LauncherControllerUpdateTest::queryOutcome()
{
    QFETCH(uint, build);
    QFETCH(QStringList, lines);
    QFETCH(uint, target);

    Engine engine(dataPath(), build);
    query(engine);
    QCOMPARE(engine.log.lines, lines);
    QCOMPARE(engine.sync().targetBuild(), quint32(target));
    // Exactly one POST per query, whatever its outcome.
    QCOMPARE(requests(QStringLiteral("POST")).size(), 1);
}

void LauncherControllerUpdateTest::queryWritesTheMarkerFiles()
{
    Engine engine(dataPath(), 1583);
    // an empty folder from before goes, as does its content's absence
    const QString folder = updatesPath() + QStringLiteral("1583/1600/");
    QVERIFY(QDir().mkpath(folder));
    query(engine);

    // The answer's location is the service's URL plus the set's folder, e.g.
    // "<url>packages/plain/".
    const QString location = QString::fromStdString(m_services->variable("VELORIN_UPDATE_URL")) +
                             QStringLiteral("packages/plain/");
    QCOMPARE(engine.sync().updateLocation(), location);
    QCOMPARE(engine.sync().method(), QStringLiteral("GET"));
    QCOMPARE(int(engine.sync().port()), QUrl(location).port());
    // The update's files go below "<updates>/<installed build>/<target build>/Data/", created by
    // the query.
    QCOMPARE(engine.sync().updateDataFolder(), folder + QStringLiteral("Data/"));
    QVERIFY(QFileInfo(folder + QStringLiteral("Data")).isDir());
    QCOMPARE(engine.sync().urlMarkerFile(), folder + QStringLiteral("1600.url"));
    QCOMPARE(engine.sync().statusMarkerFile(), folder + QStringLiteral("1600.status"));
    QCOMPARE(engine.sync().actionTarget(), folder + QStringLiteral("1600.action"));
    // The location is written as Latin-1 without a line end.
    QCOMPARE(readFile(folder + QStringLiteral("1600.url")), location.toLatin1());
    // The file list as the service sent it: CR LF line ends and entries without the .vlbz2 suffix
    // that packages carry.
    QCOMPARE(readFile(folder + QStringLiteral("1600.action")),
             QByteArray("file://Docs/ReleaseNotes.txt\r\nfile://Content/Tracks/Lakeside.trk\r\n"
                        "file://Updates/PatchHost.exe\r\n"));
    // The status marker only appears once a download ran.
    QVERIFY(!QFile::exists(folder + QStringLiteral("1600.status")));
}

void LauncherControllerUpdateTest::queryAsksWithTheCredentialsForm()
{
    Engine engine(dataPath(), 1583);
    // The address is sent as given, upper-case letters kept and "@" encoded as %40.
    engine.model.setEmail(QStringLiteral("Demo@Velorin.test"));
    query(engine);
    const QList<QJsonObject> posts = requests(QStringLiteral("POST"));
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts[0].value(QStringLiteral("target")).toString(), QStringLiteral("/Sync/Unstable/1583/"));
    // the service's log writes a placeholder for the password; the answer below shows it was right
    QCOMPARE(posts[0].value(QStringLiteral("body")).toString(),
             QStringLiteral("email=Demo%40Velorin.test&password=********&type=1&truncate=0"));
    // Each logged header is a [name, value] pair; names are compared case-insensitively, as HTTP
    // treats them.
    bool bFormType = false;
    for (const QJsonValue& header : posts[0].value(QStringLiteral("headers")).toArray())
        bFormType = bFormType ||
                    (header.toArray().at(0).toString().compare(QLatin1String("content-type"),
                                                               Qt::CaseInsensitive) == 0 &&
                     header.toArray().at(1).toString() == QLatin1String("application/x-www-form-urlencoded"));
    QVERIFY(bFormType);
    QCOMPARE(engine.sync().targetBuild(), 1600u);

    // a wrong password is refused by the service: a network error for the launcher
    Engine refused(dataPath(), 1583);
    refused.model.setPassword(QStringLiteral("wrong"));
    query(refused);
    QCOMPARE(refused.log.only(QStringLiteral("error:")).size(), 1);
    QCOMPARE(refused.sync().targetBuild(), 0u);
}

void LauncherControllerUpdateTest::answerWithAnExecutable()
{
    Engine engine(dataPath(), 1593);
    query(engine);
    // For a program answer the action target holds the program's name, not the path of a list
    // file.
    QCOMPARE(engine.sync().actionTarget(), QStringLiteral("Setup1600.exe"));
    download(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
    // asked for as named, without a package suffix, and put into the updates folder
    QCOMPARE(requests(QStringLiteral("GET")).value(0).value(QStringLiteral("target")).toString(),
             QStringLiteral("/packages/exe/Setup1600.exe"));
    QCOMPARE(readFile(updatesPath() + QStringLiteral("Setup1600.exe")), QByteArray(kRecorder));
    // The downloaded program gets its execute bits, as the hand-off starts it directly.
    QVERIFY(QFileInfo(updatesPath() + QStringLiteral("Setup1600.exe")).isExecutable());
    // It goes into the updates folder, not into the update's data folder.
    QVERIFY(!QFile::exists(engine.sync().updateDataFolder() + QStringLiteral("Setup1600.exe")));
}

// A link planted at the program's name in the updates folder is replaced
// by the program, not written through.
void LauncherControllerUpdateTest::answerWithAnExecutableReplacesALinkAtItsName()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    QVERIFY(writeFile(victim, "not to be touched"));
    const QString program = updatesPath() + QStringLiteral("Setup1600.exe");
    // The link points outside the updates folder; writing through it would change the victim file.
    QVERIFY(QFile::link(victim, program));
    Engine engine(dataPath(), 1593);
    query(engine);
    download(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
    QCOMPARE(readFile(victim), QByteArray("not to be touched"));
    QVERIFY(!QFileInfo(program).isSymLink());
    // The link was replaced by a regular file with the program's content.
    QCOMPARE(readFile(program), QByteArray(kRecorder));
    QVERIFY(QFileInfo(program).isExecutable());
    // Nothing else was created where the link led.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("victim")});
}

void LauncherControllerUpdateTest::putKeepsTheMethodAndEmptyMethodCancels()
{
    Engine engine(dataPath(), 1589);
    query(engine);
    QCOMPARE(engine.sync().targetBuild(), 1600u);
    // The answer named PUT and there was no earlier method to keep, so the method is empty.
    QCOMPARE(engine.sync().method(), QString());
    // Auto is switched on so the test can see the cancelled run switch it off again.
    engine.sync().setAutoUpdate(true);
    // Cleared so only what the download does is checked.
    engine.log.lines.clear();

    // no method, no request: the run ends as cancelled, with the controls usable
    engine.controller.StartUpdateDownload();
    QCOMPARE(engine.log.only(QStringLiteral("message:")), QStringList{"message:Download canceled"});
    QVERIFY(engine.log.lines.contains(QStringLiteral("download:1:Download")));
    QVERIFY(engine.log.lines.contains(QStringLiteral("cancel:0:")));
    QVERIFY(engine.log.lines.contains(QStringLiteral("auto:1:")));
    QVERIFY(!engine.sync().autoUpdate());
    QCOMPARE(requests(QStringLiteral("GET")).size(), 0);
    // The status marker is written as INCOMPLETE although nothing was requested.
    QCOMPARE(readFile(engine.sync().statusMarkerFile()), QByteArray("INCOMPLETE"));

    // a later answer with "PUT" keeps the method from before
    Engine second(dataPath(), 1583);
    // First a GET answer for 1583, then the same engine queries again as 1589, whose answer names
    // PUT.
    query(second);
    second.model.setBuildNumber(1589);
    query(second);
    // The method from the first answer stays.
    QCOMPARE(second.sync().method(), QStringLiteral("GET"));
}

void LauncherControllerUpdateTest::networkErrorIsReported()
{
    QTcpServer closed;
    // Listening and then closing frees a loopback port on which nothing accepts, so the connection
    // is refused.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // Overrides the service's URL only while this test runs; the Engine reads it afterwards.
    testsupport::ScopedEnv url("VELORIN_UPDATE_URL", "https://127.0.0.1:" + std::to_string(port) + "/");
    Engine engine(dataPath(), 1583);
    query(engine);
    QCOMPARE(engine.log.only(QStringLiteral("error:")),
             QStringList{QStringLiteral("error:%1").arg(int(QNetworkReply::ConnectionRefusedError))});
    QCOMPARE(engine.log.only(QStringLiteral("found")), QStringList());
}

void LauncherControllerUpdateTest::localPackageNeedsNoRequest()
{
    // A package named "Vl2_<installed>-<target>.vlbz2" in the updates folder is found by the local
    // scan.
    QVERIFY(writeFile(updatesPath() + QStringLiteral("Vl2_1583-1600.vlbz2"), "pkg"));
    Engine engine(dataPath(), 1583);
    // The local scan runs within the call, so the lines are checked at once, without waiting for a
    // reply.
    engine.controller.CheckForUpdates();
    QCOMPARE(engine.log.lines,
             (QStringList{"query:0:Querying...", "verify:0:", "auto:0:", "query:0:Query",
                          "message:Local update found. Click the \"Update\" button to install the update",
                          "found"}));
    QCOMPARE(engine.sync().updateLocation(), QStringLiteral("Vl2_1583-1600.vlbz2"));
    QCOMPARE(engine.sync().targetBuild(), 1600u);
    // No request of any kind reached the service.
    QCOMPARE(requests().size(), 0);
}

void LauncherControllerUpdateTest::downloadFetchesEveryEntry_data()
{
    QTest::addColumn<uint>("build");
    QTest::addColumn<QString>("method");

    QTest::newRow("GET: the path after the location") << 1583u << "GET";
    QTest::newRow("POST: the path in a form") << 1584u << "POST";
}

void LauncherControllerUpdateTest::downloadFetchesEveryEntry()
{
    QFETCH(uint, build);
    QFETCH(QString, method);

    Engine engine(dataPath(), build);
    query(engine);
    // Cleared so the expected list below starts with the download.
    engine.log.lines.clear();
    download(engine);

    const QString data = engine.sync().updateDataFolder();
    QCOMPARE(engine.log.lines,
             (QStringList{"query:0:", "auto:0:", "verify:0:", "download:0:Downloading...",
                          "cancel:1:", "install:0:", "started",
                          // all three are asked for at once, in the list's order; the bars
                          // follow the list's order whichever arrives first
                          "message:Downloading ReleaseNotes.txt.vlbz2 to Docs/",
                          "message:Downloading Lakeside.trk.vlbz2 to Content/Tracks/",
                          "message:Downloading PatchHost.exe.vlbz2 to Updates/", "major:0/3", "major:1/3",
                          "major:2/3", "completed", "download:0:Downloaded", "install:1:", "cancel:0:"}));
    QCOMPARE(bunzip2(readFile(data + QStringLiteral("Docs/ReleaseNotes.txt.vlbz2")), 100),
             QByteArray("Build 1600\r\n"));
    QCOMPARE(bunzip2(readFile(data + QStringLiteral("Updates/PatchHost.exe.vlbz2")), 1000),
             QByteArray(kRecorder));
    // The track is only checked by size: 300000 bytes after unpacking.
    QCOMPARE(bunzip2(readFile(data + QStringLiteral("Content/Tracks/Lakeside.trk.vlbz2")), 400000).size(),
             300000);
    // No .temp file is left beside the package once it is complete.
    QCOMPARE(QDir(data + QStringLiteral("Docs")).entryList(QDir::Files),
             QStringList{"ReleaseNotes.txt.vlbz2"});
    QCOMPARE(readFile(engine.sync().statusMarkerFile()), QByteArray("COMPLETE"));
    // per-file progress ends at each file's size
    QVERIFY(!engine.log.minor.isEmpty());
    // The last per-file progress reports the current size equal to the total.
    QCOMPARE(engine.log.minor.last().first, engine.log.minor.last().second);

    const QList<QJsonObject> gets = requests(method);
    const QString prefix = method == QLatin1String("GET") ? QStringLiteral("POST") : QString();
    // GET: one request per file, 3 in all; POST: the query is a POST too, so 1 + 3 = 4.
    QCOMPARE(gets.size(), method == QLatin1String("GET") ? 3 : 4);
    // With POST the first logged request is the query itself and is skipped.
    const QList<QJsonObject> fetches = method == QLatin1String("GET") ? gets : gets.mid(1);
    const char* const paths[] = {"Docs/ReleaseNotes.txt.vlbz2", "Content/Tracks/Lakeside.trk.vlbz2",
                                 "Updates/PatchHost.exe.vlbz2"};
    // the files are asked for side by side: the service logs them in the
    // order it answered them
    QStringList asked, expected;
    for (int i = 0; i < 3; ++i)
    {
        if (method == QLatin1String("GET"))
        {
            asked << fetches[i].value(QStringLiteral("target")).toString();
            expected << QStringLiteral("/packages/plain/") + QLatin1String(paths[i]);
        }
        else
        {
            QCOMPARE(fetches[i].value(QStringLiteral("target")).toString(),
                     QStringLiteral("/packages/plain/"));
            asked << fetches[i].value(QStringLiteral("body")).toString();
            // The form names the path with backslashes, e.g.
            // "path_name=Docs\ReleaseNotes.txt.vlbz2".
            expected << QStringLiteral("path_name=") +
                            QString::fromLatin1(paths[i]).replace(QLatin1Char('/'), QLatin1Char('\\'));
        }
    }
    // Both lists are sorted, as the service logs the files in the order it answered them.
    asked.sort();
    expected.sort();
    QCOMPARE(asked, expected);
}

void LauncherControllerUpdateTest::retries_data()
{
    QTest::addColumn<uint>("build");
    QTest::addColumn<bool>("completes");

    QTest::newRow("a third failure still retries") << 1585u << true;
    QTest::newRow("a fourth failure ends the run") << 1586u << false;
}

void LauncherControllerUpdateTest::retries()
{
    QFETCH(uint, build);
    QFETCH(bool, completes);

    Engine engine(dataPath(), build);
    query(engine);
    download(engine);
    // Three retries in both rows: the fourth failure ends the run without a fourth retry message.
    QStringList expected{"message:Download error occurred. Retry number: 1",
                         "message:Download error occurred. Retry number: 2",
                         "message:Download error occurred. Retry number: 3"};
    const QStringList messages = engine.log.only(QStringLiteral("message:Download"));
    QCOMPARE(messages.filter(QStringLiteral("Retry")), expected);
    QCOMPARE(engine.log.lines.contains(QStringLiteral("completed")), completes);
    QCOMPARE(readFile(engine.sync().statusMarkerFile()),
             completes ? QByteArray("COMPLETE") : QByteArray("INCOMPLETE"));
    if (!completes)
    {
        QCOMPARE(messages.last(), QStringLiteral("message:Download canceled"));
        // Update and Verify are usable again
        QCOMPARE(engine.log.lines.mid(engine.log.lines.size() - 4),
                 (QStringList{"download:1:Download", "cancel:0:", "auto:1:", "verify:1:"}));
    }
    // the installer package is asked for until it comes, or four times
    int iAsked = 0;
    for (const QJsonObject& request : requests(QStringLiteral("GET")))
        iAsked +=
            request.value(QStringLiteral("target")).toString().endsWith(QLatin1String("PatchHost.exe.vlbz2"));
    // Four requests for the installer in both rows: three failures then one success for flaky3,
    // four failures for flaky4.
    QCOMPARE(iAsked, 4);
}

void LauncherControllerUpdateTest::cancelDuringTheLastFile()
{
    // The held set: its installer is the third and last file and waits on the release file.
    Engine engine(dataPath(), 1587);
    query(engine);
    // Auto on, so the cancel must switch it off.
    engine.sync().setAutoUpdate(true);
    engine.controller.StartUpdateDownload();
    // the last file is under way and held half-sent
    QTRY_VERIFY_WITH_TIMEOUT(engine.log.lines.contains(QStringLiteral("major:2/3")), 20000);
    const QString partial =
        engine.sync().updateDataFolder() + QStringLiteral("Updates/PatchHost.exe.vlbz2.temp");
    // Some bytes have arrived, so the cancel falls in the middle of the file.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() > 0, 20000);
    engine.controller.CancelUpdateDownload();
    QVERIFY(!engine.sync().autoUpdate());
    // Lets the service finish its side, so the canceled reply is not held open.
    writeFile(m_release, "go");
    QTRY_VERIFY_WITH_TIMEOUT(engine.log.lines.contains(QStringLiteral("message:Download canceled")), 20000);

    QVERIFY(!engine.log.lines.contains(QStringLiteral("completed")));
    // A cancel is no failure: no error message and no retry.
    QCOMPARE(engine.log.only(QStringLiteral("message:Download error")), QStringList());
    QCOMPARE(readFile(engine.sync().statusMarkerFile()), QByteArray("INCOMPLETE"));
    // the partial file stays, no installer is started
    QVERIFY(QFile::exists(partial));
    // No installer was unpacked into the updates folder.
    QVERIFY(!QFile::exists(updatesPath() + QStringLiteral("PatchHost.exe")));
}

void LauncherControllerUpdateTest::redownloadReplacesStaleFiles()
{
    Engine engine(dataPath(), 1583);
    query(engine);
    const QString notes = engine.sync().updateDataFolder() + QStringLiteral("Docs/ReleaseNotes.txt.vlbz2");
    QVERIFY(QDir().mkpath(engine.sync().updateDataFolder() + QStringLiteral("Docs")));
    // A file left at the final name by an earlier run.
    QVERIFY(writeFile(notes, "a stale package from an earlier run"));
    download(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
    QCOMPARE(bunzip2(readFile(notes), 100), QByteArray("Build 1600\r\n"));
    // The download went through a .temp file that is gone once the package is complete.
    QVERIFY(!QFile::exists(notes + QStringLiteral(".temp")));
    QCOMPARE(engine.log.only(QStringLiteral("message:Download error")), QStringList());
}

void LauncherControllerUpdateTest::namesBeyondAsciiAreFetched_data()
{
    QTest::addColumn<uint>("build");
    QTest::addColumn<QString>("method");

    QTest::newRow("GET: the name percent-encoded once, as UTF-8") << 1599u << "GET";
    QTest::newRow("POST: the name in the form as UTF-8") << 1568u << "POST";
}

void LauncherControllerUpdateTest::namesBeyondAsciiAreFetched()
{
    QFETCH(uint, build);
    QFETCH(QString, method);

    Engine engine(dataPath(), build);
    query(engine);
    // the list is kept as the service sent it: UTF-8, CR LF
    QByteArray list;
    for (const char* pszPath : kAccentedPaths)
        list += QByteArray("file://") + pszPath + "\r\n";
    // The list file is kept byte for byte as received: UTF-8 with CR LF.
    QCOMPARE(readFile(engine.sync().actionTarget()), list);
    download(engine);
    // On failure the whole log is printed.
    QVERIFY2(engine.log.lines.contains(QStringLiteral("completed")), qPrintable(engine.log.lines.join('\n')));
    QCOMPARE(engine.log.only(QStringLiteral("message:Download error")), QStringList());

    QStringList asked, expected;
    for (const QJsonObject& request : requests(method))
    {
        if (method == QLatin1String("GET"))
            asked << request.value(QStringLiteral("target")).toString();
        else if (request.value(QStringLiteral("target")).toString() == QLatin1String("/packages/accented/"))
            asked << request.value(QStringLiteral("body")).toString();
    }
    for (const char* pszPath : kAccentedPaths)
    {
        const QString path = QString::fromUtf8(pszPath) + QStringLiteral(".vlbz2");
        // the package arrived under its own name, in UTF-8 on disk
        QCOMPARE(bunzip2(readFile(engine.sync().updateDataFolder() + path), 100), QByteArray(pszPath));
        QVERIFY(QFileInfo::exists(engine.sync().updateDataFolder() + path));
        // The raw UTF-8 bytes of the name reach the file, so the name on disk is UTF-8 whatever
        // the locale.
        QCOMPARE(::access((engine.sync().updateDataFolder().toUtf8() + pszPath + ".vlbz2").constData(), F_OK),
                 0);
        if (method == QLatin1String("GET"))
            expected << QStringLiteral("/packages/accented/") +
                            QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
        else
            expected << QStringLiteral("path_name=") +
                            QString(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    }
    asked.sort();
    expected.sort();
    QCOMPARE(asked, expected);
    QCOMPARE(readFile(engine.sync().statusMarkerFile()), QByteArray("COMPLETE"));
}

void LauncherControllerUpdateTest::fileListWithAnOverlongLineIsRefused()
{
    Engine engine(dataPath(), 1569);
    query(engine);
    // Auto on, so the refusal must switch it off.
    engine.sync().setAutoUpdate(true);
    engine.log.lines.clear();
    engine.controller.StartUpdateDownload();

    // The only message of the run: the list is refused whole, not cut at the long line.
    QCOMPARE(engine.log.only(QStringLiteral("message:")),
             QStringList{"message:The update's file list could not be read. Download canceled"});
    QCOMPARE(engine.log.lines.mid(engine.log.lines.size() - 4),
             (QStringList{"download:1:Download", "cancel:0:", "auto:1:", "verify:1:"}));
    QVERIFY(!engine.log.lines.contains(QStringLiteral("started")));
    QVERIFY(!engine.sync().autoUpdate());
    QCOMPARE(requests(QStringLiteral("GET")).size(), 0);
    QCOMPARE(readFile(engine.sync().statusMarkerFile()), QByteArray("INCOMPLETE"));
    // Nothing was written into the data folder before the refusal.
    QCOMPARE(QDir(engine.sync().updateDataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void LauncherControllerUpdateTest::unsafePathsAreRefusedBeforeAnyRequest_data()
{
    QTest::addColumn<uint>("build");
    QTest::addColumn<QString>("named");

    // `named` is how the entry appears in the message: list entries get the .vlbz2 suffix, while
    // the program name of the last row does not.
    QTest::newRow("a climb out of the data folder") << 1594u << "../../../escape.vlbz2";
    QTest::newRow("an absolute path") << 1595u << "/etc/passwd.vlbz2";
    QTest::newRow("a drive letter") << 1596u << "C:\\Windows\\evil.vlbz2";
    QTest::newRow("a climb hidden behind a folder") << 1597u << "a/../../escape.vlbz2";
    QTest::newRow("an installer name with a folder") << 1598u << "../Setup1600.exe";
}

void LauncherControllerUpdateTest::unsafePathsAreRefusedBeforeAnyRequest()
{
    QFETCH(uint, build);
    QFETCH(QString, named);

    Engine engine(dataPath(), build);
    query(engine);
    engine.sync().setAutoUpdate(true);
    engine.log.lines.clear();
    engine.controller.StartUpdateDownload();

    const QStringList messages = engine.log.only(QStringLiteral("message:"));
    QCOMPARE(messages.size(), 1);
    // The message names the entry and ends with the refusal.
    QVERIFY2(messages[0].contains(named) && messages[0].endsWith(QLatin1String("The update was refused.")),
             qPrintable(messages[0]));
    // The tab is left usable, as after any ended run.
    QCOMPARE(engine.log.lines.mid(engine.log.lines.size() - 4),
             (QStringList{"download:1:Download", "cancel:0:", "auto:1:", "verify:1:"}));
    QVERIFY(!engine.sync().autoUpdate());
    QCOMPARE(requests(QStringLiteral("GET")).size(), 0);
    // Nothing was created where the climbing entries lead.
    QVERIFY(!QFile::exists(m_tree->root() + QStringLiteral("/escape.vlbz2.temp")));
    QVERIFY(!QFile::exists(m_tree->root() + QStringLiteral("/Data/Setup1600.exe")));
}

void LauncherControllerUpdateTest::aLinkInTheDataFolderIsNotFollowed_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("entry");

    QTest::newRow("the installer's folder") << "Updates"
                                            << "Updates/PatchHost.exe.vlbz2";
    // Content is made real and only Tracks below it is a link, so the check is not limited to the
    // first level.
    QTest::newRow("a folder below a real one") << "Content/Tracks"
                                               << "Content/Tracks/Lakeside.trk.vlbz2";
}

// A folder of the update's data that is a link to elsewhere is no folder of
// the update: it goes with the files an earlier run left, the download puts
// a real folder in its place, and nothing is written where the link led. (A
// link planted while the download runs fails its file: transfer_engine_test.)
void LauncherControllerUpdateTest::aLinkInTheDataFolderIsNotFollowed()
{
    QFETCH(QString, link);
    QFETCH(QString, entry);

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    Engine engine(dataPath(), 1583);
    query(engine);
    const QString data = engine.sync().updateDataFolder();
    // The parent of the link is created as a real folder, e.g. Content for Content/Tracks.
    QVERIFY(QDir().mkpath(QFileInfo(data + link).path()));
    QVERIFY(QFile::link(elsewhere.path(), data + link));
    download(engine);

    QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
    // The link is counted and removed as one file the update does not list.
    QVERIFY(engine.log.lines.contains(
        QStringLiteral("message:1 file that the update does not list was removed from its folder.")));
    // The link's target stays empty: nothing was written through it.
    QCOMPARE(QDir(elsewhere.path())
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList());
    QVERIFY(!QFileInfo(data + link).isSymLink());
    QVERIFY(QFileInfo(data + entry).isFile());
    QCOMPARE(readFile(engine.sync().statusMarkerFile()), QByteArray("COMPLETE"));
    // A download without Auto starts no installer.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
}

void LauncherControllerUpdateTest::aLinkAtAnUpdateFolderIsRefused_data()
{
    QTest::addColumn<QString>("stage");
    QTest::addColumn<QString>("link");

    QTest::newRow("query: at the updates folder") << "query"
                                                  << "Updates";
    QTest::newRow("query: at the build's folder") << "query"
                                                  << "Updates/1583";
    QTest::newRow("query: at the update's folder") << "query"
                                                   << "Updates/1583/1600";
    QTest::newRow("download: at the update's folder") << "download"
                                                      << "Updates/1583/1600";
    QTest::newRow("download: at its data folder") << "download"
                                                  << "Updates/1583/1600/Data";
    QTest::newRow("hand-off: at the update's folder") << "hand-off"
                                                      << "Updates/1583/1600";
    QTest::newRow("hand-off: at its data folder") << "hand-off"
                                                  << "Updates/1583/1600/Data";
}

// A link planted at any folder from the updates folder down, before the
// query, the download or the hand-off, refuses that step with a line in the
// log, and nothing is written or removed where it leads.
void LauncherControllerUpdateTest::aLinkAtAnUpdateFolderIsRefused()
{
    QFETCH(QString, stage);
    QFETCH(QString, link);

    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // The link sits at the given folder below the data folder, e.g. "<data>/Updates/1583/1600".
    const QString planted = dataPath() + QLatin1Char('/') + link;
    const auto plant = [&]
    {
        // what was there goes aside, and the link leads to it
        if (QFileInfo::exists(planted))
        {
            QVERIFY(QDir().rename(planted, elsewhere.filePath(QStringLiteral("moved"))));
            QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("moved")), planted));
        }
        else
        {
            QVERIFY(QDir().mkpath(QFileInfo(planted).path()));
            // A folder not yet made is replaced by a link to the empty temporary folder.
            QVERIFY(QFile::link(elsewhere.path(), planted));
        }
    };
    const auto contentsElsewhere = [&]
    {
        QStringList found;
        // Every entry below the link's target with its size, sorted, so any write, removal or
        // change of size shows in the comparison.
        QDirIterator it(elsewhere.path(),
                        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            const QString path = it.next();
            found << path + QLatin1Char(' ') + QString::number(QFileInfo(path).size());
        }
        found.sort();
        return found;
    };

    Engine engine(dataPath(), 1583);
    // For the query the link is planted first, as the query creates these folders.
    if (stage == QLatin1String("query"))
    {
        plant();
        const QStringList before = contentsElsewhere();
        query(engine);
        QCOMPARE(contentsElsewhere(), before);
    }
    else
    {
        query(engine);
        if (stage == QLatin1String("hand-off"))
        {
            // The hand-off needs a complete download first.
            download(engine);
            QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
        }
        plant();
        const QStringList before = contentsElsewhere();
        if (stage == QLatin1String("download"))
        {
            QSignalSpy ended(&engine.controller, &LauncherController::UpdateDownloadEndedSignal);
            engine.controller.StartUpdateDownload();
            // The download ends with a failed result, not with a cancel.
            QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 20000);
            QVERIFY(!ended.at(0).at(0).toBool());
        }
        else
        {
            // A refused hand-off does not end the loop with code 0.
            QVERIFY(!endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); }));
        }
        QCOMPARE(contentsElsewhere(), before);
    }
    // The step names the link as its reason.
    QVERIFY2(engine.log.only(QStringLiteral("message:"))
                 .join(QLatin1Char('\n'))
                 .contains(QLatin1String("is a symbolic link")),
             qPrintable(engine.log.lines.join(QLatin1Char('\n'))));
    // No installer ran.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
}

void LauncherControllerUpdateTest::handOffIsWholeOrNothing_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("said");

    QTest::newRow("the signed list, whole") << ""
                                            << "";
    QTest::newRow("a file list cut short") << "shorten"
                                           << "its file list is not the one its answer gives";
    QTest::newRow("no file list at all") << "remove"
                                         << "its file list is not the one its answer gives";
    QTest::newRow("a package of the list gone") << "lose a package"
                                                << "is not the file its answer vouches for";
}

// What is handed to the installer is the signed answer's list, whole, each
// file as it vouches for it: a list cut short or gone, or a file missing,
// hands nothing over (the installer would have written the new build's
// number over the old build's files).
void LauncherControllerUpdateTest::handOffIsWholeOrNothing()
{
    QFETCH(QString, change);
    QFETCH(QString, said);

    Engine engine(dataPath(), 1570);
    // After the Engine, which clears the keys.
    trustTheDemoKey();
    query(engine);
    download(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
    const QString action = engine.sync().actionTarget();
    if (change == QLatin1String("shorten"))
        QVERIFY(writeFile(action, "file://Updates/PatchHost.exe\r\n"));
    else if (change == QLatin1String("remove"))
        QVERIFY(QFile::remove(action));
    else if (change == QLatin1String("lose a package"))
        QVERIFY(
            QFile::remove(engine.sync().updateDataFolder() + QStringLiteral("Docs/ReleaseNotes.txt.vlbz2")));

    // A complete signed update is handed off and ends the launcher; each change refuses it.
    const bool bStarted = endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); });
    QCOMPARE(bStarted, said.isEmpty());
    if (bStarted)
    {
        // The recorder's second line is its first argument.
        QCOMPARE(record().value(1), QStringLiteral("update"));
        return;
    }
    QVERIFY2(engine.log.only(QStringLiteral("message:")).last().contains(said),
             qPrintable(engine.log.lines.join(QLatin1Char('\n'))));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
}

// A second Install while the hand-off checks and unpacks (the window goes
// on serving clicks then) starts nothing more: one installer, one end.
void LauncherControllerUpdateTest::aSecondInstallDuringTheHandOffStartsNothing()
{
    Engine engine(dataPath(), 1570);
    trustTheDemoKey();
    query(engine);
    download(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
    QSignalSpy ended(&engine.controller, &LauncherController::InstallEndedSignal);
    int iButtonOff = 0;
    // the Install button goes off as the hand-off starts; a click that came
    // then lands in the middle of it
    connect(&engine.controller, &LauncherController::ActivateUpdateInstallButtonSignal, qApp,
            [&](bool bActivate)
            {
                // Only the first off re-enters InstallUpdate, in the middle of the hand-off.
                if (!bActivate && iButtonOff++ == 0)
                    engine.controller.InstallUpdate(QStringLiteral("update"));
            });
    QVERIFY(endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); }));
    // The second call did not switch the button off again.
    QCOMPARE(iButtonOff, 1);
    // One hand-off, one end signal.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(record().value(1), QStringLiteral("update"));
}

// A stand-alone update program that was started leaves no complete update
// behind: the next check asks the service again instead of handing the
// program's folder, which holds no files, to an installer.
void LauncherControllerUpdateTest::aStartedProgramLeavesNoUpdateBehind()
{
    Engine engine(dataPath(), 1593);
    trustTheDemoKey();
    query(engine);
    download(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
    QVERIFY(endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); }));
    // A stand-alone program is started with "launched" as its argument.
    QCOMPARE(record().value(1), QStringLiteral("launched"));
    // The status marker tells the next run that the program was started.
    QCOMPARE(readFile(engine.sync().statusMarkerFile()), QByteArray("STARTED"));

    Engine again(dataPath(), 1593); // the program failed; the launcher starts again
    trustTheDemoKey();
    const int iRequests = requests().size();
    again.controller.CheckForUpdates();
    // The service was asked again, so nothing local was offered.
    QTRY_VERIFY_WITH_TIMEOUT(requests().size() > iRequests, 20000);
    QVERIFY(
        !again.log.lines.contains(QStringLiteral("message:Local update found. Click the \"Update\" button to "
                                                 "install the update")));
}

void LauncherControllerUpdateTest::automaticRunHandsOverToTheInstaller_data()
{
    QTest::addColumn<bool>("oldInstaller");

    QTest::newRow("the update's installer is unpacked") << false;
    QTest::newRow("and replaces the one in place") << true;
}

void LauncherControllerUpdateTest::automaticRunHandsOverToTheInstaller()
{
    QFETCH(bool, oldInstaller);

    if (oldInstaller)
        QVERIFY(writeFile(updatesPath() + QStringLiteral("PatchHost.exe"), "#!/bin/sh\nexit 3\n"));
    Engine engine(dataPath(), 1583);
    query(engine);
    engine.sync().setAutoUpdate(true);
    // With Auto on, the download goes on to the hand-off, which ends the loop on its own later.
    QVERIFY(endsTheLauncherLater([&] { engine.controller.StartUpdateDownload(); }));

    const QString installer = updatesPath() + QStringLiteral("PatchHost.exe");
    QCOMPARE(readFile(installer), QByteArray(kRecorder));
    QVERIFY(QFileInfo(installer).isExecutable());
    // The installer starts in the updates folder, resolved by canonicalPath, with the install's
    // core and data paths and both builds.
    QCOMPARE(record(), (QStringList{QDir(updatesPath()).canonicalPath(), "update",
                                    QStringLiteral("core_path=") + m_tree->root(),
                                    QStringLiteral("data_path=") + dataPath(), "origin_build=1583",
                                    "destination_build=1600"}));
}

void LauncherControllerUpdateTest::brokenInstallerPackageKeepsTheWorkingOne()
{
    // Plain text, so it can be told apart from the recorder.
    QVERIFY(writeFile(updatesPath() + QStringLiteral("PatchHost.exe"), "the working installer"));
    Engine engine(dataPath(), 1588);
    query(engine);
    engine.sync().setAutoUpdate(true);
    RecordingPrompts& answerer = engine.answerer;
    engine.controller.StartUpdateDownload();
    // The run ends with one message box.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1, 20000);
    QCOMPARE(answerer.boxes[0].text, QStringLiteral("Failed to launch Patch Host"));
    QCOMPARE(answerer.boxes[0].informativeText,
             QStringLiteral("Ensure that PatchHost.exe is located in the Update directory"));
    // The working installer was kept untouched.
    QCOMPARE(readFile(updatesPath() + QStringLiteral("PatchHost.exe")), QByteArray("the working installer"));
    // Nothing unpacked from the broken package was left in the updates folder.
    QCOMPARE(QDir(updatesPath()).entryList(QDir::Files), QStringList{"PatchHost.exe"});
    QVERIFY(!engine.sync().autoUpdate());
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
}

void LauncherControllerUpdateTest::installerOverPlainHttpIsNotStarted_data()
{
    QTest::addColumn<QString>("program");

    // a new installer among the update's packages, of a build without keys
    QTest::newRow("the installer") << QString();
    // a stand-alone update program; the installer of an earlier update is
    // in the updates folder, and is not started either
    QTest::newRow("a stand-alone update program") << QStringLiteral("Setup1600.exe");
}

void LauncherControllerUpdateTest::installerOverPlainHttpIsNotStarted()
{
    QFETCH(QString, program);

    // a plain HTTP server with the same packages
    QTemporaryDir web;
    // The plain set's folder on the HTTP server.
    const QString set = web.filePath(QStringLiteral("plain/"));
    QVERIFY(QDir().mkpath(set + QStringLiteral("Docs")) && QDir().mkpath(set + QStringLiteral("Updates")));
    QVERIFY(writeFile(set + QStringLiteral("Docs/ReleaseNotes.txt.vlbz2"), bzip2("Build 1600\r\n")));
    QVERIFY(writeFile(set + QStringLiteral("Updates/PatchHost.exe.vlbz2"), bzip2(kRecorder)));
    QVERIFY(writeFile(set + QStringLiteral("Setup1600.exe"), kRecorder));
    testsupport::ChildProcess server;
    // Python's built-in HTTP server on a free loopback port, which it prints first; the port is
    // read from that line.
    server.start({"python3", "-u", "-c",
                  "import http.server, functools, sys\n"
                  "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
                  "httpd = http.server.HTTPServer(('127.0.0.1', 0), handler)\n"
                  "print(httpd.server_port, flush=True)\n"
                  "httpd.serve_forever()\n",
                  web.path().toStdString()},
                 m_dir.filePath(QStringLiteral("http.log")).toStdString(), true);
    const QString port = QString::fromStdString(server.readLine());
    QVERIFY(!port.isEmpty());

    Engine engine(dataPath(), 1583);
    query(engine);
    // The update's location now points to plain HTTP.
    engine.sync().setUpdateLocation(QStringLiteral("http://127.0.0.1:%1/plain/").arg(port));
    if (program.isEmpty())
    {
        // A list of two files, the installer among them.
        QVERIFY(writeFile(engine.sync().actionTarget(),
                          "file://Docs/ReleaseNotes.txt\r\nfile://Updates/PatchHost.exe\r\n"));
    }
    else
    {
        // The action target is the program's name; an executable installer from before is in place
        // too.
        engine.sync().setActionTarget(program);
        QVERIFY(writeFile(updatesPath() + QStringLiteral("PatchHost.exe"), kRecorder));
        QFile::setPermissions(updatesPath() + QStringLiteral("PatchHost.exe"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The port from the server's first line.
    engine.sync().setPort(port.toUShort());
    engine.sync().setAutoUpdate(true);

    // the refusal is said before anything could be started; a hand-off after
    // it would still end the launcher
    QMetaObject::Connection refused =
        connect(&engine.controller, &LauncherController::UpdateMessageEventSignal, qApp,
                [](const QString& rqstrMessage)
                {
                    // The refusal message ends the loop with 5, so endsTheLauncherLater returns
                    // false at once instead of waiting for the watchdog.
                    if (rqstrMessage.contains(QLatin1String("(http://)")))
                        QCoreApplication::exit(5);
                });
    QVERIFY(!endsTheLauncherLater([&] { engine.controller.StartUpdateDownload(); }));
    // Disconnected so a later message cannot end another loop.
    disconnect(refused);

    QVERIFY2(engine.log.only(QStringLiteral("message:")).last().contains(QLatin1String("(http://)")),
             qPrintable(engine.log.lines.join(QLatin1Char('\n'))));
    QVERIFY(!engine.sync().autoUpdate());
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
    if (program.isEmpty())
    {
        // without a key nothing but TLS vouches for a package: nothing of
        // it is fetched, the installer least of all
        QVERIFY(!engine.log.lines.contains(QStringLiteral("completed")));
        QVERIFY(
            !QFile::exists(engine.sync().updateDataFolder() + QStringLiteral("Docs/ReleaseNotes.txt.vlbz2")));
        QVERIFY(!QFile::exists(updatesPath() + QStringLiteral("PatchHost.exe")));
    }
    else
    {
        // the update is refused: not complete, and the program is not kept
        QVERIFY(!engine.log.lines.contains(QStringLiteral("completed")));
        // The update is not marked COMPLETE.
        QVERIFY(readFile(engine.sync().statusMarkerFile()) != "COMPLETE");
        // The program is not left in the updates folder.
        QVERIFY(!QFile::exists(updatesPath() + program));
    }
}

void LauncherControllerUpdateTest::installerThatCannotStartIsReported_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("text");

    // A local package, so the hand-off goes to PatchHost.exe.
    QTest::newRow("the installer") << "Vl2_1583-1600.vlbz2"
                                   << "PatchHost.exe"
                                   << "Failed to launch Patch Host";
    // The location is the program itself, which the hand-off starts directly.
    QTest::newRow("a stand-alone update program") << "Setup1600.exe"
                                                  << "Setup1600.exe"
                                                  << "Failed to launch update";
}

void LauncherControllerUpdateTest::installerThatCannotStartIsReported()
{
    QFETCH(QString, location);
    QFETCH(QString, program);
    QFETCH(QString, text);

    // a program without its execute bits cannot be started
    QVERIFY(writeFile(updatesPath() + program, kRecorder));
    // The location's file, put there so it can be found.
    QVERIFY(writeFile(updatesPath() + location, "pkg"));
    Engine engine(dataPath(), 1583);
    // The state is set directly, with no query.
    engine.sync().setUpdateLocation(location);
    engine.sync().setTargetBuild(1600);
    engine.sync().setAutoUpdate(true);
    RecordingPrompts& answerer = engine.answerer;
    // The hand-off fails and does not end the loop.
    QVERIFY(!endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); }));
    // Exactly one box, whose text differs by case while its informative text is the same in both.
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes[0].text, text);
    QCOMPARE(answerer.boxes[0].informativeText,
             QStringLiteral("Ensure that PatchHost.exe is located in the Update directory"));
    QVERIFY(!engine.sync().autoUpdate());
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
}

void LauncherControllerUpdateTest::standAloneExecutable()
{
    // An executable program in the updates folder.
    QVERIFY(writeFile(updatesPath() + QStringLiteral("Setup1600.exe"), kRecorder));
    QFile::setPermissions(updatesPath() + QStringLiteral("Setup1600.exe"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Engine engine(dataPath(), 1583);
    // The location names the program, so the hand-off starts it directly.
    engine.sync().setUpdateLocation(QStringLiteral("Setup1600.exe"));
    QVERIFY(endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); }));
    // The program starts in the updates folder with "launched" as its only argument.
    QCOMPARE(record(), (QStringList{QDir(updatesPath()).canonicalPath(), "launched"}));

    // one outside the updates folder is not started
    QVERIFY(writeFile(dataPath() + QStringLiteral("/Setup1600.exe"), kRecorder));
    QFile::setPermissions(dataPath() + QStringLiteral("/Setup1600.exe"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Removed so the check below sees only the second attempt.
    QFile::remove(m_dir.filePath(QStringLiteral("record")));
    // A location that climbs out of the updates folder to the program placed in Data.
    engine.sync().setUpdateLocation(QStringLiteral("../Setup1600.exe"));
    engine.sync().setAutoUpdate(true);
    QVERIFY(!endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); }));
    // The message names the refused location.
    QVERIFY(engine.log.only(QStringLiteral("message:")).last().contains(QLatin1String("../Setup1600.exe")));
    QVERIFY(!engine.sync().autoUpdate());
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
}

void LauncherControllerUpdateTest::programNamedByTheAnswerIsTheOneStarted_data()
{
    QTest::addColumn<bool>("plainHttp");

    QTest::newRow("over verified TLS it is started") << false;
    QTest::newRow("over plain HTTP it is not") << true;
}

// An update answered with a stand-alone program: once downloaded into the
// updates folder, the hand-off starts that program, not the installer of an
// earlier update that is there too.
void LauncherControllerUpdateTest::programNamedByTheAnswerIsTheOneStarted()
{
    QFETCH(bool, plainHttp);

    const QString installer = updatesPath() + QStringLiteral("PatchHost.exe");
    // An installer of an earlier update, executable and ready to start.
    QVERIFY(writeFile(installer, kRecorder));
    QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Engine engine(dataPath(), 1593);
    query(engine);
    QCOMPARE(engine.sync().actionTarget(), QStringLiteral("Setup1600.exe"));
    download(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
    QVERIFY(QFileInfo(updatesPath() + QStringLiteral("Setup1600.exe")).isExecutable());
    if (plainHttp)
    {
        QString location = engine.sync().updateLocation();
        QVERIFY(location.startsWith(QLatin1String("https://")));
        engine.sync().setUpdateLocation(location.replace(0, 8, QStringLiteral("http://")));
    }
    engine.sync().setAutoUpdate(true);

    const bool bEnded = endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); });
    if (!plainHttp)
    {
        QVERIFY(bEnded);
        // The program named by the answer ran, not the earlier installer: "launched" is the
        // stand-alone program's argument.
        QCOMPARE(record(), (QStringList{QDir(updatesPath()).canonicalPath(), "launched"}));
        return;
    }
    QVERIFY(!bEnded);
    QVERIFY2(engine.log.only(QStringLiteral("message:")).last().contains(QLatin1String("(http://)")),
             qPrintable(engine.log.lines.join(QLatin1Char('\n'))));
    QVERIFY(!engine.sync().autoUpdate());
    // Refused by a message alone, without a box.
    QVERIFY(engine.answerer.boxes.isEmpty());
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
}

// The installer gets the data folder's path whole, whatever its name holds.
void LauncherControllerUpdateTest::monolithicPackage_data()
{
    QTest::addColumn<QString>("folder");

    QTest::newRow("the data folder") << "Data";
    // Quotes and a trailing backslash in the folder name must reach the installer unchanged.
    QTest::newRow("quotation marks and a trailing backslash") << "Sim \"Data\" \\";
    QTest::newRow("not ASCII") << QString::fromUtf8("Donn\xc3\xa9"
                                                    "es \xe2\x82\xac");
}

void LauncherControllerUpdateTest::monolithicPackage()
{
    QFETCH(QString, folder);

    const QString data = m_tree->root() + QLatin1Char('/') + folder;
    const QString updates = data + QStringLiteral("/Updates/");
    QVERIFY(QDir().mkpath(updates));
    QVERIFY(writeFile(updates + QStringLiteral("PatchHost.exe"), kRecorder));
    QFile::setPermissions(updates + QStringLiteral("PatchHost.exe"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A local package, for which the installer is given the "monolithic" argument.
    QVERIFY(writeFile(updates + QStringLiteral("Vl2_1583-1600.vlbz2"), "pkg"));
    // a packed installer of an update folder is not looked at
    QVERIFY(QDir().mkpath(updates + QStringLiteral("1583/1600/Data/Updates")));
    // Only the installer in the updates folder is used; this broken one must not be unpacked.
    QVERIFY(writeFile(updates + QStringLiteral("1583/1600/Data/Updates/PatchHost.exe.vlbz2"), "broken"));
    Engine engine(data, 1583);
    // The local scan runs within the call, so the hand-off follows at once.
    engine.controller.CheckForUpdates();
    QVERIFY(endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); }));
    // The data path arrives whole, quotes and backslash included, and "monolithic" is added.
    QCOMPARE(record(),
             (QStringList{QDir(updates).canonicalPath(), "update",
                          QStringLiteral("core_path=") + m_tree->root(), QStringLiteral("data_path=") + data,
                          "origin_build=1583", "destination_build=1600", "monolithic"}));
    // The installer was not replaced.
    QCOMPARE(readFile(updates + QStringLiteral("PatchHost.exe")), QByteArray(kRecorder));
}

// A signed update from query to hand-off: the answer and its signature are
// kept beside the update, every file is checked, and the installer starts.
void LauncherControllerUpdateTest::signedUpdateEndToEnd()
{
    Engine engine(dataPath(), 1570);
    // After the Engine, which clears the keys.
    trustTheDemoKey();
    query(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("found")));
    // Installed build 1570, target 1600.
    const QString folder = dataPath() + QStringLiteral("/Updates/1570/1600/");
    // The answer and its signature are kept beside the update's files.
    QVERIFY(QFile::exists(folder + QStringLiteral("1600.answer")));
    QVERIFY(QFile::exists(folder + QStringLiteral("1600.answer.sig")));
    download(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
    QVERIFY(endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); }));
    QCOMPARE(record().value(1), QStringLiteral("update"));
}

void LauncherControllerUpdateTest::refusedSignedAnswers_data()
{
    QTest::addColumn<uint>("build");
    QTest::addColumn<QString>("said");

    QTest::newRow("a tampered byte") << 1571u << "signature does not match a trusted key";
    QTest::newRow("the wrong key") << 1572u << "signature does not match a trusted key";
    QTest::newRow("an answer for another build")
        << 1573u << "is for build 1500, not for the installed build 1573";
    QTest::newRow("an older build") << 1574u << "to build 1560 is not newer than the installed build 1574";
    QTest::newRow("an expired answer") << 1575u << "The update answer expired on";
    QTest::newRow("an unsigned answer") << 1579u << "carries no signature";
}

// An answer that its signature does not vouch for, or that leads back, is
// said and refused: no folder, no request for a package, nothing started.
void LauncherControllerUpdateTest::refusedSignedAnswers()
{
    QFETCH(uint, build);
    QFETCH(QString, said);

    Engine engine(dataPath(), build);
    trustTheDemoKey();
    query(engine);
    const QStringList messages = engine.log.only(QStringLiteral("message:"));
    QVERIFY2(messages.last().contains(said), qPrintable(messages.join(QLatin1Char('\n'))));
    QVERIFY(!engine.log.lines.contains(QStringLiteral("found")));
    // The last two lines: Query and Verify usable again.
    QCOMPARE(engine.log.lines.mid(engine.log.lines.size() - 2), (QStringList{"query:1:Query", "verify:1:"}));
    // No folder was made for the refused update.
    QVERIFY(!QFileInfo::exists(dataPath() + QStringLiteral("/Updates/%1/1600").arg(build)));
    // Download and install are tried anyway and must neither send a request nor start anything.
    engine.controller.StartUpdateDownload();
    engine.controller.InstallUpdate(QStringLiteral("update"));
    QCOMPARE(requests(QStringLiteral("GET")).size(), 0);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
}

void LauncherControllerUpdateTest::refusedSignedPackages_data()
{
    QTest::addColumn<uint>("build");
    QTest::addColumn<QString>("said");

    QTest::newRow("a digest that differs") << 1576u << "its SHA-256 is";
    QTest::newRow("a package larger than its signed size")
        << 1577u << "more than the 1000 bytes it must have";
    QTest::newRow("a 302 for a package") << 1578u << "the answer was 302";
}

// A package that is not the one its signed answer names fails, under the
// retry rule: the update is not COMPLETE, and nothing is started.
void LauncherControllerUpdateTest::refusedSignedPackages()
{
    QFETCH(uint, build);
    QFETCH(QString, said);

    Engine engine(dataPath(), build);
    trustTheDemoKey();
    query(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("found")));
    // Auto on, so the refused package must end the run.
    engine.sync().setAutoUpdate(true);
    download(engine);
    QVERIFY(!engine.log.lines.contains(QStringLiteral("completed")));
    QCOMPARE(engine.log.only(QStringLiteral("message:")).last(), QStringLiteral("message:Download canceled"));
    const QStringList failures =
        engine.log.only(QStringLiteral("message:Content/Tracks/Lakeside.trk.vlbz2 did not"));
    // Four failures: the first try plus three retries.
    QCOMPARE(failures.size(), 4);
    QVERIFY2(failures[0].contains(said), qPrintable(failures[0]));
    QCOMPARE(readFile(engine.sync().statusMarkerFile()), QByteArray("INCOMPLETE"));
    // The refused package is not kept.
    QVERIFY(!QFile::exists(engine.sync().updateDataFolder() +
                           QStringLiteral("Content/Tracks/Lakeside.trk.vlbz2")));
    // The install attempt after it starts nothing.
    engine.controller.InstallUpdate(QStringLiteral("update"));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
}

void LauncherControllerUpdateTest::localPackageNeedsItsSignature_data()
{
    QTest::addColumn<bool>("signature");
    QTest::addColumn<bool>("vouchesForTheInstaller");
    QTest::addColumn<QString>("changedAfterSigning");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("an unsigned package is not offered") << false << false << ""
                                                        << "needs a signature file"
                                                        << "";
    QTest::newRow("a signed package is installed by the installer it names") << true << true << ""
                                                                             << "Local update found"
                                                                             << "";
    QTest::newRow("a signed package that names no installer is not offered") << true << false << ""
                                                                             << "vouches for no installer"
                                                                             << "";
    QTest::newRow("a package changed after signing is not installed")
        << true << true << "package"
        << "Local update found"
        << "is not the file its signature vouches for";
    QTest::newRow("an installer put in place of the one it names is not started")
        << true << true << "installer"
        << "Local update found"
        << "changed after it was checked";
}

// A package put into the updates folder by hand counts only with the signed
// description beside it, which also names the installer that may put it in
// place, and only when both are still the files described.
void LauncherControllerUpdateTest::localPackageNeedsItsSignature()
{
    QFETCH(bool, signature);
    QFETCH(bool, vouchesForTheInstaller);
    QFETCH(QString, changedAfterSigning);
    QFETCH(QString, said);
    QFETCH(QString, refusal);

    const QString updates = dataPath() + QStringLiteral("/Updates/");
    const QString installer = updates + QStringLiteral("PatchHost.exe");
    // An executable copy of the recorder in the updates folder.
    QVERIFY(writeFile(installer, readFile(m_recorder)));
    QFile::setPermissions(installer,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A package of 5000 packed bytes, large enough for a change in its middle to alter it.
    const QByteArray content = bzip2(QByteArray(5000, 'p'));
    const QString name = QStringLiteral("Vl2_1583-1600.vlbz2");
    QVERIFY(writeFile(updates + name, content));
    // The project's signing tool signs the package with the demo key and, with --installer, also
    // names the installer that may put it in place.
    QStringList sign{QStringLiteral("package"), kDemoKey, updates + name};
    if (vouchesForTheInstaller)
        sign << QStringLiteral("--installer") << installer;
    if (signature) // as the service's operator signs it
        QCOMPARE(QProcess::execute(QStringLiteral(VELORIN_SOURCE_DIR "/tools/signing/velorin-sign"), sign),
                 0);
    if (changedAfterSigning == QLatin1String("package"))
    {
        QByteArray changed = content;
        // Flips the lowest bit of the middle byte, so the size stays the same and only the content
        // differs.
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 1);
        QVERIFY(writeFile(updates + name, changed));
    }
    else if (changedAfterSigning == QLatin1String("installer"))
    {
        // a program of the user's own in the installer's place
        QVERIFY(writeFile(installer, "#!/bin/sh\necho planted > \"$VELORIN_RECORD_FILE\"\n"));
    }

    Engine engine(dataPath(), 1583);
    trustTheDemoKey();
    // Counted before the check, so a request sent by it shows.
    const int iRequests = requests().size();
    engine.controller.CheckForUpdates();
    // Either the package was offered, or the scan passed it by and the service was asked.
    QTRY_VERIFY_WITH_TIMEOUT(
        engine.log.lines.contains(QStringLiteral("found")) || requests().size() > iRequests, 20000);
    const QStringList messages = engine.log.only(QStringLiteral("message:"));
    // The first message gives the scan's verdict on the package.
    QVERIFY2(messages.first().contains(said), qPrintable(messages.join(QLatin1Char('\n'))));
    if (!said.startsWith(QLatin1String("Local update found")))
    {
        // A package that is not offered never becomes the location.
        QVERIFY(engine.sync().updateLocation() != name);
        return;
    }
    QCOMPARE(engine.sync().updateLocation(), name);
    if (refusal.isEmpty())
    {
        QVERIFY(endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); }));
        // Installed with the "monolithic" argument by the installer the signature names.
        QVERIFY(record().contains(QStringLiteral("monolithic")));
        return;
    }
    engine.controller.InstallUpdate(QStringLiteral("update"));
    // The refusal can come as a message or as a box, so both are checked together.
    QStringList told = engine.log.only(QStringLiteral("message:"));
    for (const auto& box : engine.answerer.boxes)
        told << box.informativeText;
    QVERIFY2(told.last().contains(refusal), qPrintable(told.join(QLatin1Char('\n'))));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
}

// An update fetched over plain http stays one after a restart: the folder
// that the local scan finds keeps where its files came from, and the
// installer in it is not started.
void LauncherControllerUpdateTest::plainHttpInstallerAfterARestart()
{
    const QString folder = dataPath() + QStringLiteral("/Updates/1583/1600/");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("Data/Updates")));
    // The marker records that the update came over plain HTTP.
    QVERIFY(writeFile(folder + QStringLiteral("1600.url"), "http://127.0.0.1:1/packages/plain/"));
    QVERIFY(writeFile(folder + QStringLiteral("1600.status"), "COMPLETE"));
    QVERIFY(writeFile(folder + QStringLiteral("1600.action"), "file://Updates/PatchHost.exe\r\n"));
    // The update's folder looks complete, with its packed installer.
    QVERIFY(
        writeFile(folder + QStringLiteral("Data/Updates/PatchHost.exe.vlbz2"), bzip2(readFile(m_recorder))));

    Engine engine(dataPath(), 1583); // a launcher started afresh
    engine.controller.CheckForUpdates();
    // The local scan finds the folder and offers it.
    QTRY_VERIFY_WITH_TIMEOUT(engine.log.lines.contains(QStringLiteral("found")), 20000);
    engine.controller.InstallUpdate(QStringLiteral("update"));
    QVERIFY2(engine.log.only(QStringLiteral("message:")).last().contains(QLatin1String("(http://)")),
             qPrintable(engine.log.lines.join(QLatin1Char('\n'))));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
    // The installer was not unpacked into the updates folder.
    QVERIFY(!QFile::exists(dataPath() + QStringLiteral("/Updates/PatchHost.exe")));
}

// The highest build ever installed is remembered: an update below it is
// refused, even by a launcher whose own build is older.
void LauncherControllerUpdateTest::noWayBackBelowTheHighestBuild()
{
    {
        Engine engine(dataPath(), 1610);
        // Build 1610 is unknown to the service, so the query ends with an error.
        engine.controller.CheckForUpdates(); // remembers 1610
        // The error only comes after the build was remembered.
        QTRY_VERIFY_WITH_TIMEOUT(!engine.log.only(QStringLiteral("error:")).isEmpty(), 20000);
    }
    // The remembered build is written as bare digits, without a line end.
    QCOMPARE(readFile(dataPath() + QStringLiteral("/UserData/HighestBuild")), QByteArray("1610"));
    Engine engine(dataPath(), 1583);
    // A launcher of an older build queries afterwards.
    query(engine);
    QVERIFY2(engine.log.only(QStringLiteral("message:"))
                 .last()
                 .contains(QLatin1String("to build 1600 is below build 1610, which was installed before")),
             qPrintable(engine.log.lines.join(QLatin1Char('\n'))));
    QVERIFY(!engine.log.lines.contains(QStringLiteral("found")));
}

// An installer packed as several bzip2 streams is unpacked whole, not cut
// at the end of the first one and started short.
void LauncherControllerUpdateTest::installerOfTwoBzip2StreamsIsUnpackedWhole()
{
    Engine engine(dataPath(), 1567);
    trustTheDemoKey();
    query(engine);
    download(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
    QVERIFY(endsTheLauncher([&] { engine.controller.InstallUpdate(QStringLiteral("update")); }));
    // The whole script was unpacked, not just the first stream.
    QCOMPARE(readFile(dataPath() + QStringLiteral("/Updates/PatchHost.exe")), readFile(m_recorder));
    QCOMPARE(record().value(1), QStringLiteral("update"));
}

void LauncherControllerUpdateTest::elevatedInstallerRunsOnlyTheCheckedFile_data()
{
    QTest::addColumn<int>("build");
    QTest::addColumn<bool>("keys");
    QTest::addColumn<bool>("plantInstaller");
    QTest::addColumn<QString>("asTheUser"); // what "pkexec" does before it runs the helper
    QTest::addColumn<int>("pkexecStatus");  // -1: it runs the helper
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("told");

    QTest::newRow("the signed installer runs from root's copy")
        << 1570 << true << false << "" << -1 << true << "";
    QTest::newRow("a PatchHost.exe planted in the updates folder is not what runs")
        << 1570 << true << true << "" << -1 << true << "";
    QTest::newRow("the installer's package swapped after the launcher's check")
        << 1570 << true << false << "swap" << -1 << false << "is not the file that is vouched for";
    QTest::newRow("the authentication dismissed")
        << 1570 << true << false << "" << 126 << false << "the authentication was dismissed";
    QTest::newRow("pkexec refusing a parent that has gone")
        << 1570 << true << false << "" << 127 << false << "pkexec did not run the helper";
    QTest::newRow("an update without a signed installer is not handed to root")
        << 1568 << true << true << "" << -1 << false << "no installer that its signed answer vouches for";
    QTest::newRow("a build without keys runs nothing as root")
        << 1570 << false << true << "" << -1 << false << "no key to check an installer with";
}

// An install the user cannot write into: root runs the installer that the
// signed answer vouches for, from its own checked copy, and the launcher
// quits only once the helper says so; anything else keeps the window and
// says why. "pkexec" here runs the helper as it is (the tests run as root),
// after doing what a program running as the user could.
void LauncherControllerUpdateTest::elevatedInstallerRunsOnlyTheCheckedFile()
{
    QFETCH(int, build);
    QFETCH(bool, keys);
    QFETCH(bool, plantInstaller);
    QFETCH(QString, asTheUser);
    QFETCH(int, pkexecStatus);
    QFETCH(bool, started);
    QFETCH(QString, told);
    // Making a folder immutable with chattr and copying into a folder owned by root both need
    // root.
    if (geteuid() != 0)
        QSKIP("needs root: the folder is made read-only with chattr, the helper copies into a root folder");
    // The helper is only used from a folder that nobody but root can change.
    if (!platform::onlyRootCanChange(ELEVATED_HELPER_PATH))
        QSKIP("the build folder can be changed by others than root, so no helper from it is used");

    const QString pkexec = m_dir.filePath(QStringLiteral("pkexec"));
    const QString asked = m_dir.filePath(QStringLiteral("pkexec.asked"));
    QFile::remove(asked);
    const QString package =
        dataPath() + QStringLiteral("/Updates/%1/1600/Data/Updates/PatchHost.exe.vlbz2").arg(build);
    // The program records the arguments it was asked to run in `asked`.
    QString script = QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"%1\"\n").arg(asked);
    if (asTheUser == QLatin1String("swap"))
        script += QStringLiteral("printf 'BZh9' > \"%1.new\" && mv \"%1.new\" \"%1\"\n").arg(package);
    // Either ends with the row's status, standing for pkexec itself failing, or runs the helper
    // with PKEXEC_UID set to the current user id.
    script += pkexecStatus >= 0 ? QStringLiteral("exit %1\n").arg(pkexecStatus)
                                : QStringLiteral("PKEXEC_UID=$(id -u) exec \"$@\"\n");
    QVERIFY(writeFile(pkexec, script.toUtf8()));
    QFile::setPermissions(pkexec, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Both settings are process-wide; the guard below puts them back when the test ends.
    platform::setElevationProgram(pkexec.toStdString());
    platform::setElevatedHelperPath(ELEVATED_HELPER_PATH);
    const auto restore = qScopeGuard(
        []
        {
            platform::setElevationProgram("/usr/bin/pkexec");
            platform::setElevatedHelperPath(std::string());
        });

    // The version file gives the installed build.
    QVERIFY(writeFile(m_tree->root() + QStringLiteral("/Core/Version.txt"),
                      QStringLiteral("2.4 %1\r\n").arg(build).toLatin1()));
    const QString planted = updatesPath() + QStringLiteral("PatchHost.exe");
    if (plantInstaller)
    {
        QVERIFY(writeFile(planted, "#!/bin/sh\necho planted > \"$VELORIN_RECORD_FILE\"\n"));
        QFile::setPermissions(planted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    Engine engine(dataPath(), quint32(build));
    trustTheDemoKey();
    query(engine);
    download(engine);
    QVERIFY(engine.log.lines.contains(QStringLiteral("completed")));
    // The keys are dropped after the download, so only the hand-off lacks them.
    if (!keys)
        updatetrust::setTrustedKeys({});
    // the install's folder is read-only, to root too
    const QString root = m_tree->root();
    // chattr +i makes the root folder immutable, to root too, so the install needs elevation.
    QCOMPARE(QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), root}), 0);
    // Undone when the test ends, so cleanup can delete the tree.
    const auto writable = qScopeGuard(
        [&] {
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), root});
        });
    QVERIFY(platform::needsElevation(root.toStdString()));

    // the hand-off's end comes once the helper said how it went; a refusal
    // keeps the launcher running
    QSignalSpy ended(&engine.controller, &LauncherController::InstallEndedSignal);
    // A refused hand-off ends the loop with 5, so the test does not wait for the watchdog.
    const QMetaObject::Connection refused =
        connect(&engine.controller, &LauncherController::InstallEndedSignal, qApp,
                [](bool bStarted)
                {
                    if (!bStarted)
                        QCoreApplication::exit(5);
                });
    QCOMPARE(endsTheLauncherLater([&] { engine.controller.InstallUpdate(QStringLiteral("update")); }),
             started);
    disconnect(refused);
    // One end signal, whatever the outcome.
    QCOMPARE(ended.size(), 1);
    if (started)
    {
        // the helper's copy of the installer, with the helper's copies as its data
        const QStringList said = record();
        // The helper's own copy of the installer, in its folder of copies, is what ran.
        QVERIFY2(said.value(0).startsWith(QLatin1String(platform::kElevatedCopies)),
                 qPrintable(said.join(' ')));
        QCOMPARE(said.value(1), QStringLiteral("update"));
        // The data it was given is the helper's copies too.
        QVERIFY(said.value(3).startsWith(QStringLiteral("data_path=") +
                                         QLatin1String(platform::kElevatedCopies)));
        return;
    }
    QStringList toldLines = engine.log.only(QStringLiteral("message:"));
    for (const auto& box : engine.answerer.boxes)
        toldLines << box.informativeText;
    // The reason is found in the messages or in a box.
    QVERIFY2(toldLines.join(QLatin1Char('\n')).contains(told), qPrintable(toldLines.join(QLatin1Char('\n'))));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("record"))));
    // root is asked only for what may be handed to it
    QCOMPARE(QFile::exists(asked), told.startsWith(QLatin1String("is not")) || pkexecStatus >= 0);
    QVERIFY(!engine.sync().autoUpdate());
    // and the tab is left usable: the update may be tried again
    QCOMPARE(
        engine.log.only(QStringLiteral("auto:")).value(engine.log.only(QStringLiteral("auto:")).size() - 1),
        QStringLiteral("auto:1:"));
    QCOMPARE(engine.log.only(QStringLiteral("verify:")).last(), QStringLiteral("verify:1:"));
}

// A download stopped halfway (cancelled, as when the launcher quits) leaves
// its part; the next run asks for the rest of it and the file is whole.
void LauncherControllerUpdateTest::aStoppedDownloadIsContinuedByTheNextRun()
{
    // The point at which the service halts the large package.
    const qint64 iHeldAt = 2 * 1024 * 1024;
    qint64 iOnDisk = 0;
    {
        Engine first(dataPath(), 1566);
        query(first);
        first.controller.StartUpdateDownload();
        const QString part = first.sync().updateDataFolder() + QStringLiteral("Content/Large.trk.vlbz2.temp");
        // Both the part and its .state file are on disk.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(part).size() == iHeldAt && QFileInfo::exists(part + ".state"),
                                 20000);
        first.controller.CancelUpdateDownload();
        QTRY_VERIFY_WITH_TIMEOUT(first.log.lines.contains(QStringLiteral("message:Download canceled")),
                                 20000);
        // What the cancel left on disk, expected to be 2 MiB.
        iOnDisk = QFileInfo(part).size();
    }
    // Releases the hold, so the second run gets the rest.
    writeFile(m_release, "go");

    Engine second(dataPath(), 1566);
    query(second);
    download(second);
    QVERIFY(second.log.lines.contains(QStringLiteral("completed")));
    const QString large = second.sync().updateDataFolder() + QStringLiteral("Content/Large.trk.vlbz2");
    // The file put together equals the served bytes.
    QVERIFY(readFile(large) == m_large);
    // The part and its state are removed once complete.
    QVERIFY(!QFile::exists(large + QStringLiteral(".temp")));
    QVERIFY(!QFile::exists(large + QStringLiteral(".temp.state")));
    // the second run asked for the rest, from what was on disk
    QStringList asked;
    for (const QJsonObject& request : requests(QStringLiteral("GET")))
    {
        if (!request.value(QStringLiteral("target")).toString().endsWith(QLatin1String("Large.trk.vlbz2")))
            continue;
        // "-" stands for a request without a Range header.
        QString range = QStringLiteral("-");
        for (const QJsonValue& header : request.value(QStringLiteral("headers")).toArray())
            // names in any case, as HTTP reads them
            if (header.toArray().at(0).toString().compare(QLatin1String("Range"), Qt::CaseInsensitive) == 0)
                range = header.toArray().at(1).toString();
        asked << QStringLiteral("%1 %2").arg(range).arg(request.value(QStringLiteral("status")).toInt());
    }
    // The first run asks for the whole file and gets 200; the second asks for "bytes=2097152-" and
    // gets 206.
    QCOMPARE(asked, (QStringList{"- 200", QStringLiteral("bytes=%1- 206").arg(iOnDisk)}));
}

// Runs the tests inside a Qt application, as endsTheLauncher and endsTheLauncherLater call its
// exec().
QTEST_MAIN(LauncherControllerUpdateTest)
#include "controller_update_test.moc"
