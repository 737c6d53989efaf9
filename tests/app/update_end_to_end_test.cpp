// An update from start to end, as a user meets it, in a demo install laid out
// by the demo script: log in to the stand-in account service, open the Update
// tab, press "Update". The launcher downloads the update from the stand-in
// update service, starts the stand-in installer and quits; the installer
// waits for the launcher's lock to go, installs build 1600 and starts the
// real launcher again, which paints "Current Build: 1600". A second round in
// the updated install finds nothing more to do, and its files pass the
// integrity check of build 1600.
#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "platform/SingleInstanceLock.h"
#include "ui/LauncherView.h"

#include "tests/support/InstallTree.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

using testsupport::readFile;
using testsupport::writeFile;

QString logText(const LauncherView& rView)
{
    return rView.findChild<QPlainTextEdit*>("UpdatesStatusTextBox")->toPlainText();
}

void selectUpdateTab(LauncherView& rView)
{
    auto* pTabs = rView.findChild<QTabWidget*>("MainTabWidget");
    pTabs->setCurrentIndex(0);
    pTabs->setCurrentWidget(rView.findChild<QWidget*>("UpdateTab"));
}

void login(LauncherFixture& rLauncher)
{
    QSignalSpy finished(&rLauncher.controller, &LauncherController::FinishLoginSignal);
    rLauncher.controller.Login(QStringLiteral("demo@velorin.test"), QStringLiteral("demo"), false);
    QVERIFY(finished.wait(20000));
    QCOMPARE(rLauncher.model.loginStatus(), int(LauncherModel::LoginSucceeded));
}

} // namespace

class UpdateEndToEndTest : public QObject
{
    Q_OBJECT

    // made first and gone last: every window and dialog of the test is built on it
    LauncherFixture m_launcher;

private slots:
    void initTestCase();
    void updateFromTheUpdateTab();

private:
    QTemporaryDir m_dir;
    QString m_root;
    std::unique_ptr<testsupport::StandInServices> m_services;
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_environment;
};

void UpdateEndToEndTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_root = m_dir.filePath(QStringLiteral("demo"));
    const QString layoutError =
        testsupport::layOutDemoInstall(DEMO_SCRIPT, m_root, STANDIN_PATH, {"--build", "1583"});
    QVERIFY2(layoutError.isEmpty(), qPrintable(layoutError));

    // The launcher the installer starts again is the real one; it reports its
    // first paint and build label on stderr, which goes to a file here, and ends.
    const QString launcher = m_root + QStringLiteral("/Launcher/VelorinLauncher");
    QVERIFY(writeFile(launcher, QByteArray("#!/bin/sh\nexec '" LAUNCHER_PATH "' \"$@\" 2>>\"$0.log\"\n")));
    QVERIFY(QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    m_services = std::make_unique<testsupport::StandInServices>(
        std::vector<std::string>{"--install-root", m_root.toStdString()});
    for (const char* pszName : {"VELORIN_ACCOUNT_URL", "VELORIN_UPDATE_URL", "VELORIN_CA_FILE"})
        m_environment.push_back(
            std::make_unique<testsupport::ScopedEnv>(pszName, m_services->variable(pszName)));
    const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    m_environment.push_back(
        std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", runtime.toStdString()));
    m_environment.push_back(std::make_unique<testsupport::ScopedEnv>("VELORIN_STARTUP_PROBE", "exit"));
    m_environment.push_back(std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", "offscreen"));
}

void UpdateEndToEndTest::updateFromTheUpdateTab()
{
    QVERIFY(QDir::setCurrent(m_root + QStringLiteral("/Launcher")));
    // held as the launcher holds it, and let go when it would have exited
    auto lock = std::make_unique<platform::SingleInstanceLock>("VelorinLauncher");
    QVERIFY(lock->tryAcquire());
    // the model read the service's port before this test set its address
    m_launcher.model.setUpdateServicePort(
        quint16(QUrl(QString::fromStdString(m_services->variable("VELORIN_UPDATE_URL"))).port()));
    QVERIFY(m_launcher.controller.Initialize());
    QCOMPARE(m_launcher.model.buildNumber(), 1583u);

    {
        LauncherView view(m_launcher.model, m_launcher.controller);
        view.show();
        QCOMPARE(view.findChild<QLabel*>("BuildVersionLabel")->text(), QStringLiteral("Current Build: 1583"));
        login(m_launcher);
        selectUpdateTab(view);
        QTRY_VERIFY_WITH_TIMEOUT(logText(view).contains(QLatin1String("Update to build 1600 found.")), 20000);
        auto* pUpdate = view.findChild<QPushButton*>("updateAutoButton");
        QVERIFY(pUpdate->isEnabled());

        // the press runs to the hand-off, which ends the launcher's event loop
        QTimer watchdog;
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(77); });
        watchdog.start(60000);
        QTimer::singleShot(0, pUpdate, [pUpdate] { QTest::mouseClick(pUpdate, Qt::LeftButton); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QTRY_VERIFY2(logText(view).contains(QLatin1String("Download complete.")), qPrintable(logText(view)));
    }
    lock.reset();

    // the installer's record, its work, and the launcher it started again
    const QString relaunchLog = m_root + QStringLiteral("/Launcher/VelorinLauncher.log");
    QVERIFY(
        QTest::qWaitFor([&] { return readFile(relaunchLog).contains("velorin-probe: first-paint"); }, 60000));
    QVERIFY2(readFile(relaunchLog).contains("velorin-probe: build-label Current Build: 1600\n"),
             readFile(relaunchLog).constData());
    const QByteArray launches = readFile(m_root + QStringLiteral("/launch.log"));
    const QByteArray installer = launches.mid(launches.indexOf(" started PatchHost.exe\n"));
    QVERIFY2(installer.startsWith(
                 " started PatchHost.exe\n  cwd [" + QFile::encodeName(m_root) +
                 "/Data/Updates]\n  argc 5\n  arg [update]\n  arg [core_path=" + QFile::encodeName(m_root) +
                 "]\n  arg [data_path=" + QFile::encodeName(m_root) +
                 "/Data]\n  arg [origin_build=1583]\n  arg [destination_build=1600]\n"),
             launches.constData());
    QCOMPARE(readFile(m_root + QStringLiteral("/Core/Version.txt")), QByteArray("2.4 1600\r\n"));
    QVERIFY(
        readFile(m_root + QStringLiteral("/Docs/ReleaseNotes.txt")).startsWith("Velorin 2.4, build 1600"));
    QCOMPARE(readFile(m_root + QStringLiteral("/Data/Updates/1583/1600/1600.status")),
             QByteArray("COMPLETE"));

    // the next start: build 1600, and the service has nothing newer
    m_launcher.model.syncModel()->setTargetBuild(0);
    m_launcher.model.syncModel()->setUpdateLocation(QString());
    m_launcher.model.syncModel()->setAutoUpdate(false);
    QVERIFY(m_launcher.controller.Initialize());
    QCOMPARE(m_launcher.model.buildNumber(), 1600u);
    LauncherView view(m_launcher.model, m_launcher.controller);
    view.show();
    QCOMPARE(view.findChild<QLabel*>("BuildVersionLabel")->text(), QStringLiteral("Current Build: 1600"));
    login(m_launcher);
    selectUpdateTab(view);
    QTRY_VERIFY_WITH_TIMEOUT(logText(view).contains(QLatin1String("The current build is up to date.")),
                             20000);
    QVERIFY(!view.findChild<QPushButton*>("updateAutoButton")->isEnabled());

    // and the installed files are the ones build 1600 is made of
    auto* pVerify = view.findChild<QPushButton*>("updateVerifyButton");
    QVERIFY(pVerify->isEnabled());
    QTest::mouseClick(pVerify, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(
        logText(view).contains(QLatin1String("All critical simulation files passed verification")), 30000);
    QVERIFY2(!logText(view).contains(QLatin1String("failed")), qPrintable(logText(view)));
    QVERIFY2(logText(view).contains(QLatin1String("../Docs/ReleaseNotes.txt passed integrity check.")),
             qPrintable(logText(view)));
    QVERIFY2(logText(view).contains(QLatin1String("../Content/Tracks/Lakeside.trk passed integrity check.")),
             qPrintable(logText(view)));
}

QTEST_MAIN(UpdateEndToEndTest)
#include "update_end_to_end_test.moc"
