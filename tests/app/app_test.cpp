#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Real launcher processes on an install tree of their own, with a private
// runtime folder for the single-instance marker. The launcher's start-up
// probe (VELORIN_STARTUP_PROBE) reports its first paint and closes its
// start-up message box by itself, so no one has to click.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondLauncherIsRefusedAndAKilledOneLeavesNoMarker();
    void aLinkAtTheLocksNameIsNamedNotFollowed();

private:
    void start(QProcess& launcher, const QByteArray& probe);
    static bool waitForOutput(QProcess& launcher, const QByteArray& text);

    QTemporaryDir m_dir;
};

void SingleInstanceTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QDir root(m_dir.path());
    for (const char* folder : {"Launcher", "Core", "runtime", "home"})
        QVERIFY(root.mkpath(QLatin1String(folder)));
    QVERIFY(testsupport::writeFile(root.filePath(QStringLiteral("Core/data.path")), ".\\"));
}

void SingleInstanceTest::start(QProcess& launcher, const QByteArray& probe)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    // the news page must not reach out of the machine
    environment.insert(QStringLiteral("VELORIN_WEB_URL"), QStringLiteral("http://127.0.0.1:9/"));
    environment.insert(QStringLiteral("VELORIN_STARTUP_PROBE"), QString::fromLatin1(probe));
    launcher.setProcessEnvironment(environment);
    launcher.setWorkingDirectory(m_dir.filePath(QStringLiteral("Launcher")));
    launcher.setProcessChannelMode(QProcess::SeparateChannels);
    launcher.setReadChannel(QProcess::StandardError);
    launcher.start(QStringLiteral(LAUNCHER_PATH), QStringList());
}

bool SingleInstanceTest::waitForOutput(QProcess& launcher, const QByteArray& text)
{
    QByteArray seen;
    while (!seen.contains(text))
    {
        if (!launcher.waitForReadyRead(60000))
            return false;
        seen += launcher.readAllStandardError();
    }
    return true;
}

void SingleInstanceTest::secondLauncherIsRefusedAndAKilledOneLeavesNoMarker()
{
    QProcess first;
    start(first, "1");
    QVERIFY2(waitForOutput(first, "velorin-probe: first-paint"), "the first launcher shows its window");

    QProcess second;
    start(second, "1");
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 255); // -1
    QVERIFY(second.readAllStandardError().contains(
        "velorin-probe: dialog Failed to start Launcher | Launcher is already running"));
    QCOMPARE(first.state(), QProcess::Running);

    first.kill(); // SIGKILL: no clean-up of any kind
    QVERIFY(first.waitForFinished(60000));

    QProcess third;
    start(third, "exit");
    QVERIFY2(waitForOutput(third, "velorin-probe: first-paint"), "a crashed launcher leaves no stale marker");
    QVERIFY(third.waitForFinished(60000));
    QCOMPARE(third.exitStatus(), QProcess::NormalExit);
    QCOMPARE(third.exitCode(), 0);
}

void SingleInstanceTest::aLinkAtTheLocksNameIsNamedNotFollowed()
{
    // what another user could plant where the lock goes
    const QString lock = m_dir.filePath(QStringLiteral("runtime/VelorinLauncher.lock"));
    const QString target = m_dir.filePath(QStringLiteral("home/victim"));
    QFile::remove(lock); // an earlier launcher's
    QVERIFY(QFile::link(target, lock));

    QProcess launcher;
    start(launcher, "1");
    QVERIFY(launcher.waitForFinished(60000));
    QFile::remove(lock);
    QCOMPARE(launcher.exitCode(), 255); // -1
    const QByteArray output = launcher.readAllStandardError();
    // it says what is in its way; it once claimed that a launcher was running
    QVERIFY2(output.contains("velorin-probe: dialog Failed to start Launcher | The lock file " +
                             QFile::encodeName(lock) + " is a symbolic link, which is not followed."),
             output.constData());
    QVERIFY(!QFile::exists(target));
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "app_test.moc"
