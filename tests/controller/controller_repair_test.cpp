// Repairing the files a check found changed, against the stand-in update
// service over verified TLS: the preview's numbers against what the service
// sent, the user's no, a service without repairs, and a repaired install
// (put in place by the stand-in installer) that passes the check again.
#include "controller/DiskRoom.h"
#include "controller/LauncherController.h"
#include "controller/RepairFlow.h"
#include "controller/TlsTrust.h"
#include "controller/UpdateTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"

#include "tests/support/InstallTree.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace
{

using testsupport::readFile;
using testsupport::writeFile;

const QStringList kListed{"../Bin64/Velorin2.exe", "../Bin64/Tools.exe", "../Docs/ReadMe.txt"};

// A model set up as a logged-in build 1583 and a controller that asks through recording prompts,
// collecting the log lines, the repair offers and the number of finished checks. The model comes
// before the controller, which is built with it, and members are destroyed in reverse order, so
// the controller goes first.
struct Launcher
{
    explicit Launcher(const QString& qstrDataPath)
    {
        // The demo public key is trusted, so the service's answers are checked against it.
        updatetrust::setTrustedKeys(updatetrust::parseKeys(
            readFile(QStringLiteral(VELORIN_SOURCE_DIR "/tools/services/demo-update-key.DEMO-ONLY.pub"))));
        model.setDataPath(qstrDataPath);
        model.setBuildNumber(1583);
        model.setEmail(QStringLiteral("demo@velorin.test"));
        model.setPassword(QStringLiteral("demo"));
        model.setLoginStatus(LauncherModel::LoginSucceeded);
        controller.setPrompts(&prompts);
        QObject::connect(&controller, &LauncherController::UpdateMessageEventSignal, &controller,
                         [this](const QString& rqstrLine) { messages << rqstrLine; });
        QObject::connect(&controller, &LauncherController::VerficationCompletedSignal, &controller,
                         [this] { ++checks; });
        QObject::connect(&controller, &LauncherController::RepairOfferedSignal, &controller,
                         [this](int iFiles) { offered << iFiles; });
    }

    // Runs a check to its end.
    void check()
    {
        // Counts from the checks made so far, so check can be called more than once on one
        // launcher.
        const int iChecks = checks;
        controller.VerifyInstall();
        QTRY_COMPARE_WITH_TIMEOUT(checks, iChecks + 1, 30000);
    }

    testsupport::RecordingPrompts prompts;
    LauncherModel model;
    LauncherController controller{model};
    QStringList messages;
    QList<int> offered;
    int checks = 0;
};

} // namespace

class LauncherControllerRepairTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void packageEntries_data();
    void packageEntries();
    void previewNamesWhatArrives();
    void noAtThePreviewFetchesNothing();
    void serviceWithoutRepairsIsSaid();
    void repairedInstallPassesTheCheck();
    void tooLittleRoomFetchesNothing();

private:
    QString dataPath() const { return m_tree->root() + QStringLiteral("/Data"); }
    void startServices(const std::vector<std::string>& extra);
    // The package requests the update service got since the test began.
    QList<QJsonObject> packageRequests() const;
    // Changes two listed files, so that a check fails them.
    void damage();

    std::unique_ptr<testsupport::InstallTree> m_tree;
    std::unique_ptr<testsupport::StandInServices> m_services;
    std::unique_ptr<testsupport::ScopedEnv> m_updateUrl;
    // The bytes each listed file got in init; the repair must bring these back.
    QMap<QString, QByteArray> m_installed;
    int m_requestsBefore = 0;
};

void LauncherControllerRepairTest::initTestCase()
{
    qRegisterMetaType<QNetworkReply*>();
}

void LauncherControllerRepairTest::init()
{
    m_tree = std::make_unique<testsupport::InstallTree>(
        QStringList{"Core", "Bin64", "Docs", "Data/UserData", "Data/Updates"});
    QVERIFY(m_tree->isValid());
    m_installed.clear();
    // Velorin2.exe is 300000 'v' bytes followed by "simulation", Tools.exe 120000 't' bytes,
    // ReadMe.txt a short text.
    m_installed.insert(kListed[0], QByteArray(300000, 'v') + "simulation");
    m_installed.insert(kListed[1], QByteArray(120000, 't'));
    m_installed.insert(kListed[2], "Read me\r\n");
    for (auto it = m_installed.cbegin(); it != m_installed.cend(); ++it)
        QVERIFY(writeFile(m_tree->launcherDir() + QLatin1Char('/') + it.key(), it.value()));
    // Version.txt gives the installed build, 1583.
    QVERIFY(writeFile(m_tree->root() + QStringLiteral("/Core/Version.txt"), "2.4 1583\r\n"));
}

void LauncherControllerRepairTest::cleanup()
{
    // Undoes the 1000 bytes of free room set by tooLittleRoomFetchesNothing, so it cannot reach
    // later tests.
    diskroom::setFreeBytesForTests(-1);
    m_updateUrl.reset();
    m_services.reset();
    m_tree.reset();
}

void LauncherControllerRepairTest::startServices(const std::vector<std::string>& extra)
{
    QJsonObject data =
        QJsonDocument::fromJson(readFile(QStringLiteral(VELORIN_SOURCE_DIR "/tools/services/demo-data.json")))
            .object();
    // The check for 1583 lists kListed; the only build is 1583 marked latest, and the package list
    // is empty.
    data.insert(QStringLiteral("verify"),
                QJsonObject{{QStringLiteral("1583"),
                             QJsonObject{{QStringLiteral("files"), QJsonArray::fromStringList(kListed)}}}});
    data.insert(QStringLiteral("builds"),
                QJsonArray{QJsonObject{{QStringLiteral("number"), 1583},
                                       {QStringLiteral("status"), QStringLiteral("latest")}}});
    data.insert(QStringLiteral("packages"), QJsonArray());
    const QString file = m_tree->root() + QStringLiteral("/services.json");
    QVERIFY(writeFile(file, QJsonDocument(data).toJson()));
    std::vector<std::string> options{"--data", file.toStdString(), "--install-root",
                                     m_tree->root().toStdString()};
    options.insert(options.end(), extra.begin(), extra.end());
    m_services = std::make_unique<testsupport::StandInServices>(options);
    m_updateUrl = std::make_unique<testsupport::ScopedEnv>("VELORIN_UPDATE_URL",
                                                           m_services->variable("VELORIN_UPDATE_URL"));
    QString error;
    QVERIFY2(TlsTrust::AddCaFile(QString::fromStdString(m_services->variable("VELORIN_CA_FILE")), error),
             qPrintable(error));
}

QList<QJsonObject> LauncherControllerRepairTest::packageRequests() const
{
    QList<QJsonObject> found;
    // Keeps only requests whose target is under /packages/; lines that do not parse give an empty
    // target and are skipped.
    for (const QByteArray& line : QByteArray::fromStdString(m_services->requestLog()).split('\n'))
    {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("target")).toString().startsWith(QLatin1String("/packages/")))
            found << entry;
    }
    return found;
}

void LauncherControllerRepairTest::damage()
{
    // New contents for the first and third listed files; the second stays as installed.
    QVERIFY(writeFile(m_tree->launcherDir() + QLatin1Char('/') + kListed[0], "changed by hand"));
    QVERIFY(writeFile(m_tree->launcherDir() + QLatin1Char('/') + kListed[2], "Read me, changed\r\n"));
}

void LauncherControllerRepairTest::packageEntries_data()
{
    QTest::addColumn<QString>("verified");
    QTest::addColumn<QString>("entry");

    // "../" is dropped, backslashes become slashes, ".vlbz2" is added; a path without "../" goes
    // under "Launcher/"; a path leaving the install or an absolute one gives "".
    QTest::newRow("a file of the install") << "../Bin64/Velorin2.exe"
                                           << "Bin64/Velorin2.exe.vlbz2";
    QTest::newRow("backslashes") << "..\\Docs\\ReadMe.txt"
                                 << "Docs/ReadMe.txt.vlbz2";
    QTest::newRow("the launcher's own folder") << "Plugins/x.so"
                                               << "Launcher/Plugins/x.so.vlbz2";
    QTest::newRow("out of the install") << "../../etc/passwd"
                                        << "";
    QTest::newRow("an absolute path") << "/etc/passwd"
                                      << "";
}

// Which package repairs a file the check names: its place in the install.
void LauncherControllerRepairTest::packageEntries()
{
    QFETCH(QString, verified);
    QFETCH(QString, entry);
    QCOMPARE(RepairFlow::packageEntry(verified), entry);
}

// The preview counts the failed files, and its bytes are exactly what the
// service then sends: their packages and the installer its answer vouches
// for, which puts them in place in the mode "repair".
void LauncherControllerRepairTest::previewNamesWhatArrives()
{
    startServices({});
    damage();
    Launcher launcher(dataPath());
    launcher.check();
    // The failed files come in the listed order, and the last offer is for 2.
    QCOMPARE(launcher.model.syncModel()->failedFiles(), (QStringList{kListed[0], kListed[2]}));
    QCOMPARE(launcher.offered.last(), 2);

    // The answer is queued before StartRepair, so the preview box is answered yes.
    launcher.prompts.answers << true;
    launcher.controller.StartRepair();
    QTRY_VERIFY_WITH_TIMEOUT(!launcher.prompts.boxes.isEmpty(), 20000);
    const QString question = launcher.prompts.boxes.first().text;
    // The repair counts as done once its status file reads COMPLETE; the collected log is printed
    // on timeout.
    QTRY_VERIFY2_WITH_TIMEOUT(readFile(dataPath() + QStringLiteral("/Updates/1583/1583/1583.status")) ==
                                  "COMPLETE",
                              qPrintable(launcher.messages.join(QLatin1Char('\n'))), 30000);

    const QList<QJsonObject> fetched = packageRequests();
    // Two packages for the failed files and one for the installer PatchHost.exe.
    QCOMPARE(fetched.size(), 3);
    qint64 iSent = 0;
    QStringList targets;
    for (const QJsonObject& request : fetched)
    {
        // The bytes sent for all three requests are added up, and the preview has to state exactly
        // this total.
        iSent += request.value(QStringLiteral("length")).toVariant().toLongLong();
        targets << request.value(QStringLiteral("target")).toString();
    }
    targets.sort();
    QCOMPARE(targets, (QStringList{"/packages/repair-1583/Bin64/Velorin2.exe.vlbz2",
                                   "/packages/repair-1583/Docs/ReadMe.txt.vlbz2",
                                   "/packages/repair-1583/Updates/PatchHost.exe.vlbz2"}));
    QCOMPARE(question,
             RepairFlow::previewText(2, iSent) + QStringLiteral(" will be downloaded again. Repair?"));
}

// A no at the preview: nothing is fetched, and the repair stays on offer.
void LauncherControllerRepairTest::noAtThePreviewFetchesNothing()
{
    startServices({});
    damage();
    Launcher launcher(dataPath());
    launcher.check();
    // No at the preview; the check below allows only this one box.
    launcher.prompts.answers << false;
    launcher.controller.StartRepair();
    QTRY_VERIFY_WITH_TIMEOUT(
        launcher.messages.contains(QStringLiteral("Repair canceled; nothing was downloaded.")), 20000);
    QCOMPARE(launcher.prompts.boxes.size(), 1);
    QCOMPARE(packageRequests().size(), 0);
    QCOMPARE(launcher.offered.last(), 2);
    // Not even the folder a repair of 1583 would use was made.
    QVERIFY(!QFileInfo::exists(dataPath() + QStringLiteral("/Updates/1583/1583")));
}

// A service without repairs: said in the log, nothing asked of the user.
void LauncherControllerRepairTest::serviceWithoutRepairsIsSaid()
{
    // --no-repair makes the service offer no repair for the check.
    startServices({"--no-repair"});
    damage();
    Launcher launcher(dataPath());
    launcher.check();
    launcher.controller.StartRepair();
    QTRY_VERIFY_WITH_TIMEOUT(launcher.messages.contains(QStringLiteral(
                                 "The update service does not offer repairs; nothing was changed.")),
                             20000);
    QVERIFY(launcher.prompts.boxes.isEmpty());
    QCOMPARE(packageRequests().size(), 0);
}

// With too little room on the disk nothing is fetched, and the log says how
// much is missing.
void LauncherControllerRepairTest::tooLittleRoomFetchesNothing()
{
    startServices({});
    damage();
    Launcher launcher(dataPath());
    launcher.check();
    // Set after the check, so only the repair sees 1000 free bytes.
    diskroom::setFreeBytesForTests(1000);
    launcher.prompts.answers << true;
    launcher.controller.StartRepair();
    // Waits for either ending; the checks after it require the line saying how much more is
    // needed.
    QTRY_VERIFY_WITH_TIMEOUT(launcher.messages.contains(QStringLiteral("Download canceled")) ||
                                 std::any_of(launcher.messages.cbegin(), launcher.messages.cend(),
                                             [](const QString& rqstrLine) {
                                                 return rqstrLine.contains(QLatin1String("more are needed"));
                                             }),
                             20000);
    const auto said = std::find_if(launcher.messages.cbegin(), launcher.messages.cend(),
                                   [](const QString& rqstrLine)
                                   { return rqstrLine.contains(QLatin1String("more are needed")); });
    QVERIFY2(said != launcher.messages.cend(), qPrintable(launcher.messages.join(QLatin1Char('\n'))));
    // 1000 bytes shown in MB with one decimal is "0.0 MB".
    QVERIFY2(said->contains(QLatin1String("and 0.0 MB are free")), qPrintable(*said));
    QCOMPARE(packageRequests().size(), 0);
}

// The installer the repair's answer vouches for (the stand-in installer)
// puts the fetched files in place, not a program kept where the installer
// is kept; the next start checks the install again, and every file passes.
void LauncherControllerRepairTest::repairedInstallPassesTheCheck()
{
    startServices({});
    damage();
    // A planted PatchHost.exe, a script that touches planted-ran if it is run; the test ends by
    // checking that file never appeared.
    const QString installer = dataPath() + QStringLiteral("/Updates/PatchHost.exe");
    const QString plantedRan = m_tree->root() + QStringLiteral("/planted-ran");
    QVERIFY(writeFile(installer, QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(plantedRan).toUtf8()));
    QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    testsupport::ScopedEnv log("VELORIN_STANDIN_LOG",
                               (m_tree->root() + QStringLiteral("/launch.log")).toStdString());
    {
        Launcher launcher(dataPath());
        launcher.check();
        launcher.prompts.answers << true;
        // the hand-off ends the launcher's event loop
        QTimer::singleShot(0, &launcher.controller, [&] { launcher.controller.StartRepair(); });
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(77); });
        guard.start(30000);
        QCOMPARE(QCoreApplication::exec(), 0);
    }
    // the installer runs on its own
    QTRY_VERIFY_WITH_TIMEOUT(
        readFile(m_tree->launcherDir() + QLatin1Char('/') + kListed[0]) == m_installed[kListed[0]] &&
            readFile(m_tree->launcherDir() + QLatin1Char('/') + kListed[2]) == m_installed[kListed[2]],
        30000);
    QTRY_VERIFY_WITH_TIMEOUT(
        readFile(m_tree->root() + QStringLiteral("/launch.log")).contains("repaired build 1583"), 20000);

    // A new launcher on the same data; CheckForUpdates leads to a check, counted as one more, and
    // the log has to say the repair was handed over.
    Launcher again(dataPath()); // started again after the repair
    const int iChecks = again.checks;
    again.controller.CheckForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(again.checks, iChecks + 1, 30000);
    QVERIFY(again.messages.contains(
        QStringLiteral("The repair was handed to the installer. Checking the install again.")));
    QVERIFY2(again.messages.contains(QStringLiteral("All critical simulation files passed verification")),
             qPrintable(again.messages.join(QLatin1Char('\n'))));
    // The repair's folder for 1583 is gone, and the planted installer never ran.
    QVERIFY(!QFileInfo::exists(dataPath() + QStringLiteral("/Updates/1583/1583")));
    QVERIFY(!QFileInfo::exists(plantedRan));
}

QTEST_MAIN(LauncherControllerRepairTest)
#include "controller_repair_test.moc"
