#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// A real launcher process, offscreen, on an install tree of its own: a normal
// start prints nothing on standard error. The start-up probe's own lines
// (VELORIN_STARTUP_PROBE=exit) report the first paint, after which it quits.
// Every start once printed 84 lines "foo: Not a TIFF or MDI file" from the
// skin's style sheets.
class QuietStartTest : public QObject
{
    Q_OBJECT

private slots:
    void normalStartPrintsNothing_data();
    void normalStartPrintsNothing();
};

void QuietStartTest::normalStartPrintsNothing_data()
{
    QTest::addColumn<bool>("dataPathKnown"); // Core/data.path is there
    QTest::addColumn<bool>("extraCaFile");   // VELORIN_CA_FILE names the test CA

    QTest::newRow("an install whose data path is known") << true << false;
    QTest::newRow("a first start, which writes the data path") << false << false;
    QTest::newRow("a deployment that trusts an extra CA file") << true << true;
}

void QuietStartTest::normalStartPrintsNothing()
{
    QFETCH(bool, dataPathKnown);
    QFETCH(bool, extraCaFile);

    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    QDir root(tree.path());
    for (const char* pszFolder : {"Launcher", "Core", "runtime", "home"})
        QVERIFY(root.mkpath(QLatin1String(pszFolder)));
    // as a session's runtime folder is; a wider one draws a warning
    QVERIFY(QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    if (dataPathKnown)
        QVERIFY(testsupport::writeFile(root.filePath(QStringLiteral("Core/data.path")), ".\\"));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    // the news page must not reach out of the machine
    environment.insert(QStringLiteral("VELORIN_WEB_URL"), QStringLiteral("http://127.0.0.1:9/"));
    environment.insert(QStringLiteral("VELORIN_STARTUP_PROBE"), QStringLiteral("exit"));
    environment.remove(QStringLiteral("VELORIN_CA_FILE"));
    if (extraCaFile)
        environment.insert(QStringLiteral("VELORIN_CA_FILE"),
                           QString::fromStdString(testsupport::TestCertificates::instance().caFile()));
    // Qt's own diagnostics stay at their defaults
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    environment.remove(QStringLiteral("QT_DEBUG_PLUGINS"));

    QProcess launcher;
    launcher.setProcessEnvironment(environment);
    launcher.setWorkingDirectory(root.filePath(QStringLiteral("Launcher")));
    launcher.start(QStringLiteral(LAUNCHER_PATH), QStringList());
    QVERIFY(launcher.waitForFinished(60000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    const QList<QByteArray> lines = launcher.readAllStandardError().split('\n');
    QByteArrayList unexpected;
    bool bPainted = false;
    for (const QByteArray& rLine : lines)
    {
        bPainted = bPainted || rLine.startsWith("velorin-probe: first-paint ");
        if (!rLine.isEmpty() && !rLine.startsWith("velorin-probe: "))
            unexpected << rLine;
    }
    QVERIFY2(bPainted, "the window was painted");
    QVERIFY2(unexpected.isEmpty(), unexpected.join('\n').constData());
}

QTEST_GUILESS_MAIN(QuietStartTest)
#include "quiet_start_test.moc"
