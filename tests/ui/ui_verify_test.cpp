// The Verify button of the Update tab in the demo install (laid out by the
// demo script), against the stand-in services started as the demo starts
// them: the shipped data, with the verification data made from the demo
// install's files.
#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "platform/DeploymentSettings.h"
#include "ui/LauncherView.h"

#include "tests/support/InstallTree.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/TestPeers.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace
{

const QStringList kDemoPrograms{
    "../Bin32/Velorin2.exe",           "../Bin32/Velorin2 Mod Mode.exe",
    "../Bin32/Velorin2 Dedicated.exe", "../Bin32/PkgMgr.exe",
    "../Bin32/Vl Config.exe",          "../Bin64/Velorin2.exe",
    "../Bin64/Velorin2 Mod Mode.exe",  "../Bin64/Velorin2 Dedicated.exe",
};

template <class T> T* find(const QWidget& rView, const char* pszName)
{
    T* pWidget = rView.findChild<T*>(QLatin1String(pszName));
    if (!pWidget)
        qFatal("no %s in the window", pszName);
    return pWidget;
}

} // namespace

class LauncherViewVerifyTest : public QObject
{
    Q_OBJECT

    // made first and gone last: every window and dialog of the test is built on it
    LauncherFixture m_launcher;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void verifyPassesTheDemoInstallThenNamesAFileChangedByHand();

private:
    // Presses Verify and waits for the window to take the end of the check.
    QStringList pressVerify(LauncherView& rView, const QStringList& expected);

    QTemporaryDir m_tmp;
    QString m_root;
    QString m_previousDir = QDir::currentPath();
    std::unique_ptr<testsupport::StandInServices> m_services;
    std::unique_ptr<testsupport::ScopedEnv> m_updateUrl;
    std::unique_ptr<testsupport::ScopedEnv> m_caFile;
};

void LauncherViewVerifyTest::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    m_root = QDir(m_tmp.path()).canonicalPath() + "/Velorin";
    const QString layoutError = testsupport::layOutDemoInstall(DEMO_SCRIPT, m_root, STANDIN_PATH);
    QVERIFY2(layoutError.isEmpty(), qPrintable(layoutError));
    QVERIFY(QDir::setCurrent(m_root + "/Launcher"));

    m_services = std::make_unique<testsupport::StandInServices>(
        std::vector<std::string>{"--install-root", m_root.toStdString()});
    m_updateUrl = std::make_unique<testsupport::ScopedEnv>("VELORIN_UPDATE_URL",
                                                           m_services->variable("VELORIN_UPDATE_URL"));
    m_caFile =
        std::make_unique<testsupport::ScopedEnv>("VELORIN_CA_FILE", m_services->variable("VELORIN_CA_FILE"));
    // the process's model took its port before the test named the service
    m_launcher.model.setUpdateServicePort(platform::portOfUrl(m_services->variable("VELORIN_UPDATE_URL")));
    // data path, build number and the services' CA, as at the launcher's start
    QVERIFY(m_launcher.controller.Initialize());
    QCOMPARE(m_launcher.model.buildNumber(), 1583u);
    m_launcher.model.setEmail(QStringLiteral("demo@velorin.test"));
    m_launcher.model.setPassword(QStringLiteral("demo"));
}

void LauncherViewVerifyTest::cleanupTestCase()
{
    QDir::setCurrent(m_previousDir);
}

QStringList LauncherViewVerifyTest::pressVerify(LauncherView& rView, const QStringList& expected)
{
    auto* pVerify = find<QPushButton>(rView, "updateVerifyButton");
    auto* pCancel = find<QPushButton>(rView, "updateCancelButton");
    auto* pLog = find<QPlainTextEdit>(rView, "UpdatesStatusTextBox");
    pLog->clear();
    if (!pVerify->isEnabled())
        return {"Verify is not enabled"};
    pVerify->click();
    if (pVerify->isEnabled() || pVerify->text() != QLatin1String("Verifying...") || !pCancel->isEnabled())
        return {"Verify did not start: " + pVerify->text()};
    // the window takes the end: Verify again, and the bars at rest
    if (!QTest::qWaitFor([&] { return pVerify->isEnabled(); }, 30000))
        return {"the check did not end"};
    // the last lines reach the log with the next frame
    (void)QTest::qWaitFor([&] { return pLog->toPlainText().split('\n') == expected; }, 5000);
    return pLog->toPlainText().split('\n');
}

void LauncherViewVerifyTest::verifyPassesTheDemoInstallThenNamesAFileChangedByHand()
{
    LauncherView view(m_launcher.model, m_launcher.controller);
    view.show();
    auto* pVerify = find<QPushButton>(view, "updateVerifyButton");
    auto* pCancel = find<QPushButton>(view, "updateCancelButton");
    auto* pMinor = find<QProgressBar>(view, "updateMinorProgressBar");
    auto* pMajor = find<QProgressBar>(view, "updateMajorProgressBar");

    QStringList expected{"Getting verification data. Please wait for result."};
    for (const QString& rqstrProgram : kDemoPrograms)
        expected << rqstrProgram + " passed integrity check.";
    expected << "Install has been checked."
             << "All critical simulation files passed verification";
    QCOMPARE(pressVerify(view, expected), expected);
    QCOMPARE(pVerify->text(), QStringLiteral("Verify"));
    QVERIFY(!pCancel->isEnabled());
    for (QProgressBar* pBar : {pMinor, pMajor})
    {
        QVERIFY(!pBar->isEnabled());
        QCOMPARE(pBar->value(), pBar->minimum() - 1); // reset
    }

    // the service's digests are those of the install as it was laid out
    QFile program(m_root + "/Bin64/Velorin2.exe");
    QVERIFY(program.open(QIODevice::Append));
    QVERIFY(program.write("patched") == 7);
    program.close();
    expected = QStringList{"Getting verification data. Please wait for result."};
    for (const QString& rqstrProgram : kDemoPrograms)
        expected << rqstrProgram + (rqstrProgram == "../Bin64/Velorin2.exe" ? " failed integrity check."
                                                                            : " passed integrity check.");
    expected << "Install has been checked."
             << "One or more critical simulation files failed verification."
             << "../Bin64/Velorin2.exe failed verification.";
    QCOMPARE(pressVerify(view, expected), expected);
    QCOMPARE(m_launcher.model.syncModel()->failedFiles(), QStringList{"../Bin64/Velorin2.exe"});
}

QTEST_MAIN(LauncherViewVerifyTest)
#include "ui_verify_test.moc"
