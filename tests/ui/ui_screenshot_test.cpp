// Runs the screenshot program on a small install tree under a real X server
// and checks that it saved a real picture of each tab.
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class ScreenshotTest : public QObject
{
    Q_OBJECT

private slots:
    void savesOnePicturePerTab();
};

namespace
{
using testsupport::writeFile;

// Returns false at the first pixel that differs from the top-left one and true only if every pixel
// matches it, so a shot of a single flat colour counts as blank; it reads pixel (0, 0) unchecked,
// so it is only called after the image has loaded.
bool isOneColour(const QImage& rImage)
{
    const QRgb first = rImage.pixel(0, 0);
    for (int y = 0; y < rImage.height(); ++y)
        for (int x = 0; x < rImage.width(); ++x)
            if (rImage.pixel(x, y) != first)
                return false;
    return true;
}
} // namespace

void ScreenshotTest::savesOnePicturePerTab()
{
    // An unset or empty DISPLAY skips the test rather than failing it, since the program under
    // test needs an X server to draw on.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X server; run ctest under xvfb-run");

    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    const QDir root(tree.path());
    // The program is started from install/Launcher, with Core beside it holding the version and
    // data path files, and the data folder kept outside the install tree.
    QVERIFY(root.mkpath("install/Launcher") && root.mkpath("install/Core") && root.mkpath("data/UserData"));
    QVERIFY(writeFile(root.filePath("install/Core/Version.txt"), "Velorin 4217\n"));
    // The data path is written without a trailing newline, as the folder's absolute path in the
    // local 8-bit encoding.
    QVERIFY(writeFile(root.filePath("install/Core/data.path"), root.filePath("data").toLocal8Bit()));
    const QString qstrOut = root.filePath("shots");

    QProcess program;
    program.setWorkingDirectory(root.filePath("install/Launcher"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert overwrites any QT_QPA_PLATFORM inherited from the test's own environment, so the
    // child always draws through xcb on the X server.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(environment);
    // The output folder is the program's only argument; SCREENSHOTS_PROGRAM is a path the build
    // supplies.
    program.start(SCREENSHOTS_PROGRAM, {qstrOut});
    // 240000 ms is four minutes for the whole run.
    QVERIFY2(program.waitForFinished(240000), "the screenshot program did not end");
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             program.readAllStandardError().constData());

    const QStringList printed =
        QString::fromLocal8Bit(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Exactly four non-empty lines are printed, and each one must be the path of one tab's
    // picture.
    QCOMPARE(printed.size(), 4);
    for (const char* pszTab : {"simulate", "profile", "update", "advanced"})
    {
        const QString qstrPath = QDir(qstrOut).filePath(QString("launcher-%1.png").arg(pszTab));
        QVERIFY2(printed.contains(qstrPath), qPrintable(qstrPath));
        const QImage shot(qstrPath);
        QVERIFY2(!shot.isNull(), qPrintable(qstrPath));
        // Every tab's picture must be 802 by 643 pixels.
        QCOMPARE(shot.size(), QSize(802, 643));
        QVERIFY2(!isOneColour(shot), qPrintable(qstrPath + " is blank"));
    }
}

// Only the child process draws, so this process runs without a GUI application.
QTEST_GUILESS_MAIN(ScreenshotTest)
#include "ui_screenshot_test.moc"
