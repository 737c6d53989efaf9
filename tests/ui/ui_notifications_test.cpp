// Desktop notifications at the end of the window's flows, in the demo install
// against the stand-in services, with the stand-in notification service on the
// test's own session bus: what ends while the window is minimised or another
// window has the focus is told through the desktop, nothing while the user is
// at the window, and a desktop without the service changes nothing.
#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "notifications/DesktopNotifier.h"
#include "platform/DeploymentSettings.h"
#include "ui/LauncherView.h"

#include "tests/support/InstallTree.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/NotificationStandIn.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace
{

// Each wait for a flow's end signal gives up after this many milliseconds. It covers verification
// and both kinds of download.
constexpr int kFlowDeadlineMs = 30000;

// Searches every descendant of the view for a widget with this object name. A missing one aborts
// the whole run through qFatal instead of failing one test, so callers never get a null pointer.
template <class T> T* find(const QWidget& rView, const char* pszName)
{
    T* pWidget = rView.findChild<T*>(QLatin1String(pszName));
    if (!pWidget)
        qFatal("no %s in the window", pszName);
    return pWidget;
}

} // namespace

// Each test builds its own LauncherView over the one shared model and controller in m_launcher.
// The build number, credentials and services set up in initTestCase therefore carry over from test
// to test.
class LauncherViewNotificationsTest : public QObject
{
    Q_OBJECT

    // made first and gone last: every window of the test is built on it
    LauncherFixture m_launcher;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tellsWhatEndedWhileAway_data();
    void tellsWhatEndedWhileAway();
    void staysQuietWhileTheWindowIsActive();
    void endsAsUsualWithoutANotificationService();
    void tellsOfAnUpdateDownloadedWhileAway();

private:
    // Shows the window minimised, behind another window of no launcher's, or
    // active; false when it did not get there.
    bool place(LauncherView& rView, const QString& qstrWhere);
    // Runs a flow to its end: "verify", "verify a changed file" (changed
    // back afterwards) or "two mods".
    void runFlow(LauncherView& rView, const QString& qstrFlow);
    void pressVerify(LauncherView& rView);

    QTemporaryDir m_tmp;
    QString m_root;
    // This is taken when the object is built, before initTestCase moves into the install's
    // Launcher folder, so cleanupTestCase can go back there.
    QString m_previousDir = QDir::currentPath();
    // The controller is pointed at these services through the two environment variables below and
    // the update port; all of them are set before Initialize runs.
    std::unique_ptr<testsupport::StandInServices> m_services;
    std::unique_ptr<testsupport::ScopedEnv> m_updateUrl;
    std::unique_ptr<testsupport::ScopedEnv> m_caFile;
    // place hands this to the controller, so each flow ends in a recorded prompt rather than a
    // message box.
    testsupport::RecordingPrompts m_prompts;
    // another program's window, as far as the launcher can tell
    QWindow m_elsewhere;
};

void LauncherViewNotificationsTest::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // Notifications travel over the session bus, so without one every test would fail later and
    // less clearly.
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
    // canonicalPath resolves any symbolic links in the temporary path, so every path built from
    // m_root is spelled one way.
    m_root = QDir(m_tmp.path()).canonicalPath() + "/Velorin";
    const QString layoutError = testsupport::layOutDemoInstall(DEMO_SCRIPT, m_root, STANDIN_PATH);
    QVERIFY2(layoutError.isEmpty(), qPrintable(layoutError));
    // The launcher then runs from its own folder inside the laid-out install.
    QVERIFY(QDir::setCurrent(m_root + "/Launcher"));

    m_services = std::make_unique<testsupport::StandInServices>(
        std::vector<std::string>{"--install-root", m_root.toStdString()});
    m_updateUrl = std::make_unique<testsupport::ScopedEnv>("VELORIN_UPDATE_URL",
                                                           m_services->variable("VELORIN_UPDATE_URL"));
    m_caFile =
        std::make_unique<testsupport::ScopedEnv>("VELORIN_CA_FILE", m_services->variable("VELORIN_CA_FILE"));
    // The port comes from the same URL that VELORIN_UPDATE_URL now holds, so both routes reach one
    // service.
    m_launcher.model.setUpdateServicePort(platform::portOfUrl(m_services->variable("VELORIN_UPDATE_URL")));
    QVERIFY(m_launcher.controller.Initialize());
    // 1583 is the build the expected notification bodies name, as in "All files of build 1583
    // passed verification.".
    QCOMPARE(m_launcher.model.buildNumber(), 1583u);
    m_launcher.model.setEmail(QStringLiteral("demo@velorin.test"));
    m_launcher.model.setPassword(QStringLiteral("demo"));
    // m_elsewhere holds no widget of the launcher, so while it is active
    // QApplication::activeWindow() is null. The size gives it something to show.
    m_elsewhere.resize(200, 100);
}

void LauncherViewNotificationsTest::cleanupTestCase()
{
    QDir::setCurrent(m_previousDir);
}

// "minimised" waits for the minimised state and "active" waits for activation. Any other string,
// such as "behind another window", shows m_elsewhere and waits until no widget window of the
// application is active. Each qWaitFor returns false when its default timeout runs out.
bool LauncherViewNotificationsTest::place(LauncherView& rView, const QString& qstrWhere)
{
    // the message boxes the flows end with would take the focus themselves
    m_launcher.controller.setPrompts(&m_prompts);
    if (qstrWhere == QLatin1String("minimised"))
    {
        rView.showMinimized();
        return QTest::qWaitFor([&] { return rView.isMinimized(); });
    }
    rView.showNormal();
    if (qstrWhere == QLatin1String("active"))
    {
        rView.activateWindow();
        return QTest::qWaitForWindowActive(&rView);
    }
    m_elsewhere.show();
    m_elsewhere.requestActivate();
    // activeWindow only tracks widget windows, so an active m_elsewhere reads as null, which is
    // how the launcher sees another program in front.
    return QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; });
}

void LauncherViewNotificationsTest::pressVerify(LauncherView& rView)
{
    // The button must be enabled, or the click would start nothing and the spy would only time
    // out.
    auto* pVerify = find<QPushButton>(rView, "updateVerifyButton");
    QVERIFY(pVerify->isEnabled());
    // The spy is made before the click, so a completion signal emitted during the click is not
    // missed.
    QSignalSpy ended(&m_launcher.controller, &LauncherController::VerficationCompletedSignal);
    pVerify->click();
    QVERIFY(ended.wait(kFlowDeadlineMs));
}

void LauncherViewNotificationsTest::runFlow(LauncherView& rView, const QString& qstrFlow)
{
    if (qstrFlow == QLatin1String("verify"))
    {
        pressVerify(rView);
    }
    else if (qstrFlow == QLatin1String("verify a changed file"))
    {
        // Appending bytes changes the program's contents, so the check reports exactly one failed
        // file. A failed QVERIFY inside pressVerify returns only from that helper, so the original
        // contents are still written back for later tests.
        const QString qstrProgram = m_root + "/Bin64/Velorin2.exe";
        const QByteArray original = testsupport::readFile(qstrProgram);
        QVERIFY(testsupport::writeFile(qstrProgram, original + "patched"));
        pressVerify(rView);
        QVERIFY(testsupport::writeFile(qstrProgram, original));
    }
    else if (qstrFlow == QLatin1String("two mods"))
    {
        // The web URL is expected to end with a slash, because the mod paths are appended to it
        // directly.
        const QString qstrWeb = QString::fromStdString(m_services->variable("VELORIN_WEB_URL"));
        QSignalSpy arrived(&m_launcher.controller, &LauncherController::ModPackagesArrivedSignal);
        // the second waits its turn behind the first
        QVERIFY(m_launcher.controller.StartModDownload(QUrl(qstrWeb + "mods/Team%20Liveries.vlcmp")));
        // A false return is expected here while the first download is still running. Both packages
        // then arrive in one ModPackagesArrivedSignal.
        QVERIFY(!m_launcher.controller.StartModDownload(QUrl(qstrWeb + "mods/Pit%20Crew%20Voices.vlmod")));
        QVERIFY(arrived.wait(kFlowDeadlineMs));
        // The signal's first argument is the package count; 2 matches the summary "2 mod packages
        // downloaded".
        QCOMPARE(arrived.first().first().toInt(), 2);
    }
    else
    {
        // An unknown flow name fails the test and shows the name, so a mistyped data row cannot
        // pass silently.
        QFAIL(qPrintable("no flow " + qstrFlow));
    }
}

// An empty category means no category hint: a missing "category" key reads back through
// value().toString() as an empty string.
void LauncherViewNotificationsTest::tellsWhatEndedWhileAway_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("flow");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("category");
    QTest::newRow("a check that passed, minimised")
        << "minimised"
        << "verify"
        << "Verification passed"
        << "All files of build 1583 passed verification." << QString();
    QTest::newRow("a check that passed, behind another window")
        << "behind another window"
        << "verify"
        << "Verification passed"
        << "All files of build 1583 passed verification." << QString();
    QTest::newRow("a check that named a changed file, behind another window")
        << "behind another window"
        << "verify a changed file"
        << "Verification failed"
        << "1 file of build 1583 failed verification." << QString();
    QTest::newRow("two mod packages, minimised") << "minimised"
                                                 << "two mods"
                                                 << "2 mod packages downloaded"
                                                 << "Call Mod Manager to install them."
                                                 << "transfer.complete";
}

void LauncherViewNotificationsTest::tellsWhatEndedWhileAway()
{
    QFETCH(QString, where);
    QFETCH(QString, flow);
    QFETCH(QString, summary);
    QFETCH(QString, body);
    QFETCH(QString, category);
    // The service is built inside the test, so it lives only as long as this test.
    testsupport::NotificationStandIn service(QStringLiteral(NOTIFICATION_STANDIN));
    QVERIFY2(service.isReady(), qPrintable(service.problem()));
    LauncherView view(m_launcher.model, m_launcher.controller);
    QVERIFY(place(view, where));

    runFlow(view, flow);
    // After the first notification arrives, the exact count of 1 checked at the end makes sure no
    // second one came with it.
    QVERIFY(service.waitForCount(1));
    // The keys follow the arguments of the freedesktop Notify call: app_name, app_icon, summary,
    // body and hints.
    const QJsonObject received = service.received().first();
    QCOMPARE(received.value("summary").toString(), summary);
    QCOMPARE(received.value("body").toString(), body);
    QCOMPARE(received.value("app_name").toString(), QStringLiteral("Velorin Launcher"));
    QCOMPARE(received.value("app_icon").toString(), QStringLiteral("velorin-launcher"));
    QCOMPARE(received.value("hints").toObject().value("category").toString(), category);
    QCOMPARE(service.received().size(), 1);
}

void LauncherViewNotificationsTest::staysQuietWhileTheWindowIsActive()
{
    testsupport::NotificationStandIn service(QStringLiteral(NOTIFICATION_STANDIN));
    QVERIFY2(service.isReady(), qPrintable(service.problem()));
    LauncherView view(m_launcher.model, m_launcher.controller);
    QVERIFY(place(view, "active"));
    runFlow(view, "verify a changed file");
    // The bus keeps the order of one sender's calls: a notification of the
    // first check would arrive before the second's.
    QVERIFY(place(view, "behind another window"));
    runFlow(view, "verify");
    // Waiting for the second check's notification also limits how long a stray one from the first
    // could take to show up. "Verification passed" names the second check; the first would have
    // said "failed".
    QVERIFY(service.waitForCount(1));
    QCOMPARE(service.received().size(), 1);
    QCOMPARE(service.received().first().value("summary").toString(), QStringLiteral("Verification passed"));
}

void LauncherViewNotificationsTest::endsAsUsualWithoutANotificationService()
{
    // No earlier test's service may still hold the name, or the bus would not refuse the call.
    QVERIFY(!testsupport::NotificationStandIn::isServiceOnTheBus());
    LauncherView view(m_launcher.model, m_launcher.controller);
    auto* pNotifier = view.findChild<DesktopNotifier*>(QStringLiteral("desktopNotifier"));
    QVERIFY(pNotifier);
    // The spy is attached before the flow, so a failure reported at once is still counted.
    QSignalSpy failed(pNotifier, &DesktopNotifier::failed);
    QVERIFY(place(view, "minimised"));
    runFlow(view, "verify");
    auto* pLog = find<QPlainTextEdit>(view, "UpdatesStatusTextBox");
    // QTRY_VERIFY polls until the log's last line appears or its default timeout passes.
    QTRY_VERIFY(
        pLog->toPlainText().endsWith(QLatin1String("All critical simulation files passed verification")));
    // An enabled button shows the flow ended as usual despite the missing service.
    QVERIFY(find<QPushButton>(view, "updateVerifyButton")->isEnabled());
    // the bus says no at once: often while the log still fills
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, testsupport::NotificationStandIn::kDeadlineMs);
    // This is the standard D-Bus error returned when no program owns the called name.
    QCOMPARE(failed.first().first().toString(), QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));
}

// Last: the update stays on offer in the data folder afterwards.
void LauncherViewNotificationsTest::tellsOfAnUpdateDownloadedWhileAway()
{
    // This test runs last because the downloaded update stays on offer afterwards.
    testsupport::NotificationStandIn service(QStringLiteral(NOTIFICATION_STANDIN));
    QVERIFY2(service.isReady(), qPrintable(service.problem()));
    LauncherView view(m_launcher.model, m_launcher.controller);
    QVERIFY(place(view, "behind another window"));

    // The spy exists before the query starts, so a quick reply is still caught.
    QSignalSpy found(&m_launcher.controller, &LauncherController::RemoteUpdateQueryFinishSignal);
    m_launcher.controller.CheckForUpdates();
    QVERIFY(found.wait(kFlowDeadlineMs));
    // The services offer build 1600, and the expected summary names that build.
    QCOMPARE(m_launcher.model.syncModel()->targetBuild(), 1600u);
    QSignalSpy downloaded(&m_launcher.controller, &LauncherController::RemoteUpdateDownloadCompletedSignal);
    // The download starts only after the query, once the target build is known.
    m_launcher.controller.StartUpdateDownload();
    QVERIFY(downloaded.wait(kFlowDeadlineMs));

    QVERIFY(service.waitForCount(1));
    const QJsonObject received = service.received().first();
    QCOMPARE(received.value("summary").toString(), QStringLiteral("Update to build 1600 downloaded"));
    QCOMPARE(received.value("body").toString(),
             QStringLiteral("Press Update on the Update tab to install it."));
    QCOMPARE(received.value("hints").toObject().value("category").toString(),
             QStringLiteral("transfer.complete"));
    QCOMPARE(service.received().size(), 1);
}

// QTEST_MAIN creates the QApplication that widgets and activeWindow need, then runs the private
// slots in the order they are declared.
QTEST_MAIN(LauncherViewNotificationsTest)
#include "ui_notifications_test.moc"
