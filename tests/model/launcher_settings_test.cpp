/*
 * Checks how LauncherSettings writes and reads its file: seven CR LF lines of "Key:Value" in fixed
 * order, with True or False for the two flags and an optional "Download Limit" line. A save writes
 * aside and renames, and a failed save leaves the old file, or the missing folder, as it was.
 * Loading accepts any key order, unknown keys and three kinds of line end, but matches keys and
 * "True" exactly. A missing file makes load() return false and changes nothing. The 64-bit choice
 * is tested through a function given to the constructor.
 */
#include "launcher_settings_test.h"

#include "model/LauncherSettings.h"

#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace
{

using testsupport::readFile;
using testsupport::writeFile;

// Given to the LauncherSettings constructor as the OS capability check, so each answer can be
// tested on any machine.
bool capable()
{
    return true;
}
bool notCapable()
{
    return false;
}

} // namespace

// A default object writes both flags as False and every text as empty.
void LauncherSettingsTest::freshFileHoldsTheSevenDefaultLines()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LauncherSettings settings;
    settings.setFilePath(dir.filePath(QStringLiteral("Launcher.config")));
    QVERIFY(settings.save());
    QCOMPARE(readFile(settings.filePath()), QByteArray("Auto Close:False\r\n"
                                                       "Single CLI:\r\n"
                                                       "Multi CLI:\r\n"
                                                       "Dev CLI:\r\n"
                                                       "Dedicated CLI:\r\n"
                                                       "Dedicated UI:\r\n"
                                                       "Disable 64 bit:False\r\n"));
    // written aside and renamed over: nothing else stays in the folder
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Launcher.config"});
}

void LauncherSettingsTest::savedValuesReadBackExactly_data()
{
    QTest::addColumn<QStringList>("texts"); // single, multi, dev, dedicated CLI, dedicated UI
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("spaces, colons, quotes and a one-byte letter as they stand")
        << QStringList{QString::fromLatin1(" +fps=144  +map=\"Ring: North\" \xE9"), "+server=10.0.0.2:7777",
                       "+log=C:\\tmp\\dev.log", "+slots=24", "CONSOLE"}
        << QByteArray("Auto Close:True\r\n"
                      "Single CLI: +fps=144  +map=\"Ring: North\" \xE9\r\n"
                      "Multi CLI:+server=10.0.0.2:7777\r\n"
                      "Dev CLI:+log=C:\\tmp\\dev.log\r\n"
                      "Dedicated CLI:+slots=24\r\n"
                      "Dedicated UI:CONSOLE\r\n"
                      "Disable 64 bit:True\r\n");
    // Enter in a command-line edit once wrote a line break into the file: the
    // rest of the text became a key of its own and the next setting was lost
    QTest::newRow("each line break, CR LF, LF or CR, becomes one space")
        << QStringList{"-windowed\n-fps 60", "+connect\r\n10.0.0.1\n", "+a\r+b", "\n\n+slots=8", "WIN32"}
        << QByteArray("Auto Close:True\r\n"
                      "Single CLI:-windowed -fps 60\r\n"
                      "Multi CLI:+connect 10.0.0.1 \r\n"
                      "Dev CLI:+a +b\r\n"
                      "Dedicated CLI:  +slots=8\r\n"
                      "Dedicated UI:WIN32\r\n"
                      "Disable 64 bit:True\r\n");
}

void LauncherSettingsTest::savedValuesReadBackExactly()
{
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, file);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LauncherSettings written;
    written.setFilePath(dir.filePath(QStringLiteral("Launcher.config")));
    written.setAutoClose(true);
    written.setDisable64Bit(true);
    written.setSinglePlayerCli(texts[0]);
    written.setMultiplayerCli(texts[1]);
    written.setDeveloperCli(texts[2]);
    written.setDedicatedCli(texts[3]);
    written.setDedicatedUi(texts[4]);
    QVERIFY(written.save());
    QCOMPARE(readFile(written.filePath()), file);

    // what a launch uses now is what the next run reads back
    LauncherSettings read;
    read.setFilePath(written.filePath());
    QVERIFY(read.load());
    QCOMPARE(read.autoClose(), true);
    QCOMPARE(read.disable64Bit(), true);
    // Compared with the writer's getters rather than the row's texts, so what the setters stored
    // is what must come back.
    QCOMPARE(read.singlePlayerCli(), written.singlePlayerCli());
    QCOMPARE(read.multiplayerCli(), written.multiplayerCli());
    QCOMPARE(read.developerCli(), written.developerCli());
    QCOMPARE(read.dedicatedCli(), written.dedicatedCli());
    QCOMPARE(read.dedicatedUi(), written.dedicatedUi());
}

// Keys match with exact case, only "True" sets a flag, and any other value, empty included, clears
// it. Values keep their spaces and colons, a later duplicate wins, and a lone CR reads as a space.
// Bare LF and a missing last line end are accepted, and an empty file leaves every field
// untouched.
void LauncherSettingsTest::readingRules_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("autoClose");
    QTest::addColumn<bool>("disable64Bit");
    QTest::addColumn<QString>("singleCli");
    QTest::addColumn<QString>("dedicatedUi");

    // every field starts from a non-default value, so an untouched field shows
    QTest::newRow("keys in another order")
        << QByteArray("Dedicated UI:WIN32\r\nDisable 64 bit:True\r\nSingle CLI:+a\r\nAuto Close:True\r\n")
        << true << true << "+a"
        << "WIN32";
    // ":no key" has an empty key and is ignored; "auto close" in lower case is another key, so the
    // earlier False stands.
    QTest::newRow("unknown keys between known ones")
        << QByteArray("Colour:Red\r\nAuto Close:False\r\n:no key\r\nSingle CLI:+b\r\nauto close:True\r\n")
        << false << true << "+b"
        << "UI";
    QTest::newRow("lower-case true is false")
        << QByteArray("Auto Close:true\r\nDisable 64 bit:TRUE\r\n") << false << false << "CLI"
        << "UI";
    // The colonless line runs into the next one, so "Auto Close:False" is not applied and the
    // preset True stays.
    QTest::newRow("line without colon swallows the next key")
        << QByteArray("Single CLI:+c\r\nno colon here\r\nAuto Close:False\r\n") << true << true << "+c"
        << "UI";
    QTest::newRow("empty values") << QByteArray("Single CLI:\r\nDedicated UI:\r\nAuto Close:\r\n") << false
                                  << true << ""
                                  << "";
    QTest::newRow("value keeps spaces and colons")
        << QByteArray("Single CLI:  +ip=1.2.3.4:99  \r\n") << true << true << "  +ip=1.2.3.4:99  "
        << "UI";
    QTest::newRow("key twice takes the last value")
        << QByteArray("Single CLI:+first\r\nSingle CLI:+last\r\n") << true << true << "+last"
        << "UI";
    QTest::newRow("a lone CR inside a value reads as a space")
        << QByteArray("Single CLI:+a\r+b\r\nDedicated UI:WIN32\r\n") << true << true << "+a +b"
        << "WIN32";
    QTest::newRow("bare line feeds and no final line end")
        << QByteArray("Auto Close:False\nDedicated UI:CONSOLE") << false << true << "CLI"
        << "CONSOLE";
    QTest::newRow("empty file") << QByteArray() << true << true << "CLI"
                                << "UI";
}

void LauncherSettingsTest::readingRules()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, autoClose);
    QFETCH(bool, disable64Bit);
    QFETCH(QString, singleCli);
    QFETCH(QString, dedicatedUi);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Launcher.config"));
    QVERIFY(writeFile(path, file));

    // These presets are the expected values wherever a row leaves a field out.
    LauncherSettings settings;
    settings.setFilePath(path);
    settings.setAutoClose(true);
    settings.setDisable64Bit(true);
    settings.setSinglePlayerCli(QStringLiteral("CLI"));
    settings.setDedicatedUi(QStringLiteral("UI"));
    QVERIFY(settings.load());
    QCOMPARE(settings.autoClose(), autoClose);
    QCOMPARE(settings.disable64Bit(), disable64Bit);
    QCOMPARE(settings.singlePlayerCli(), singleCli);
    QCOMPARE(settings.dedicatedUi(), dedicatedUi);
}

// 0 means no limit and writes no eighth line. Any other value is written in bytes after "Disable
// 64 bit", e.g. 20000000 for 20 MB/s.
void LauncherSettingsTest::downloadLimitReadsBack_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QByteArray>("lastLines");

    QTest::newRow("no limit writes the seven lines alone")
        << qint64(0) << QByteArray("Disable 64 bit:False\r\n");
    QTest::newRow("20 MB/s on a line after them")
        << qint64(20000000) << QByteArray("Disable 64 bit:False\r\nDownload Limit:20000000\r\n");
    QTest::newRow("a tenth of a MB/s")
        << qint64(100000) << QByteArray("Disable 64 bit:False\r\nDownload Limit:100000\r\n");
    QTest::newRow("a limit of any whole number of bytes")
        << qint64(1234567) << QByteArray("Disable 64 bit:False\r\nDownload Limit:1234567\r\n");
}

void LauncherSettingsTest::downloadLimitReadsBack()
{
    QFETCH(qint64, limit);
    QFETCH(QByteArray, lastLines);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LauncherSettings written;
    written.setFilePath(dir.filePath(QStringLiteral("Launcher.config")));
    written.setSinglePlayerCli(QStringLiteral("+fps=60"));
    written.setDownloadLimit(limit);
    QVERIFY(written.save());
    const QByteArray file = readFile(written.filePath());
    QVERIFY2(file.startsWith("Auto Close:False\r\nSingle CLI:+fps=60\r\n") && file.endsWith(lastLines),
             file.constData());

    LauncherSettings read;
    read.setFilePath(written.filePath());
    // Preset to 777 so the limit-0 row shows that a file without the line leaves the field at 777
    // instead of setting 0.
    read.setDownloadLimit(777);
    QVERIFY(read.load());
    QCOMPARE(read.downloadLimit(), limit == 0 ? qint64(777) : limit);
    QCOMPARE(read.singlePlayerCli(), QStringLiteral("+fps=60"));
}

// A present line that is not a plain decimal fitting qint64 gives 0, e.g. empty, 2.5, a sign, a
// leading space, or 99999999999999999999, which is above 9223372036854775807. The line may stand
// before or after the seven. A key in other letters is ignored, so 5 stays.
void LauncherSettingsTest::downloadLimitReadingRules_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("limit");

    // the limit starts at 5, so an untouched one shows
    const QByteArray oldFile("Auto Close:True\r\nSingle CLI:+a\r\nMulti CLI:\r\nDev CLI:\r\n"
                             "Dedicated CLI:\r\nDedicated UI:WIN32\r\nDisable 64 bit:True\r\n");
    QTest::newRow("a file from before the limit reads as it did") << oldFile << qint64(5);
    QTest::newRow("the limit after the seven lines") << oldFile + "Download Limit:20000000\r\n"
                                                     << qint64(20000000);
    QTest::newRow("the limit before them") << "Download Limit:300000\r\n" + oldFile << qint64(300000);
    QTest::newRow("no limit written as 0") << oldFile + "Download Limit:0\r\n" << qint64(0);
    QTest::newRow("an empty value is no limit") << oldFile + "Download Limit:\r\n" << qint64(0);
    QTest::newRow("a fraction is no limit") << oldFile + "Download Limit:2.5\r\n" << qint64(0);
    QTest::newRow("a sign is no limit") << oldFile + "Download Limit:-100000\r\n" << qint64(0);
    QTest::newRow("a space is no limit") << oldFile + "Download Limit: 100000\r\n" << qint64(0);
    QTest::newRow("a number too large is no limit") << oldFile + "Download Limit:99999999999999999999\r\n"
                                                    << qint64(0);
    QTest::newRow("the key in other letters is another key") << oldFile + "download limit:100000\r\n"
                                                             << qint64(5);
}

// The seven settings read the same whatever the limit's line holds.
void LauncherSettingsTest::downloadLimitReadingRules()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, limit);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Launcher.config"));
    QVERIFY(writeFile(path, file));
    LauncherSettings settings;
    settings.setFilePath(path);
    settings.setDownloadLimit(5);
    QVERIFY(settings.load());
    QCOMPARE(settings.downloadLimit(), limit);
    QCOMPARE(settings.autoClose(), true);
    QCOMPARE(settings.singlePlayerCli(), QStringLiteral("+a"));
    QCOMPARE(settings.dedicatedUi(), QStringLiteral("WIN32"));
    QCOMPARE(settings.disable64Bit(), true);
}

// The "UserData" folder is never created, so load() finds no file, returns false and keeps the
// preset text.
void LauncherSettingsTest::missingFileLeavesFieldsAlone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LauncherSettings settings;
    settings.setFilePath(dir.filePath(QStringLiteral("UserData/Launcher.config")));
    settings.setMultiplayerCli(QStringLiteral("+kept"));
    QVERIFY(!settings.load());
    QCOMPARE(settings.multiplayerCli(), QStringLiteral("+kept"));
}

void LauncherSettingsTest::failedSaveKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("text");

    QTest::newRow("user-data folder missing is not created") << "UserData"
                                                             << "+x";
    // The Cyrillic letter has no one-byte code in the file's encoding, so save() must return
    // false.
    QTest::newRow("text the one-byte file cannot hold") << "" << QString::fromUtf8("+name=\u0416");
}

void LauncherSettingsTest::failedSaveKeepsTheOldFile()
{
    QFETCH(QString, folder);
    QFETCH(QString, text);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // An old file exists only for the row whose folder is the temporary directory itself.
    const QString path =
        folder.isEmpty() ? dir.filePath("Launcher.config") : dir.filePath(folder + "/Launcher.config");
    const QByteArray old("Auto Close:True\r\n");
    if (folder.isEmpty())
        QVERIFY(writeFile(path, old));

    LauncherSettings settings;
    settings.setFilePath(path);
    settings.setDedicatedCli(text);
    // Either the existing file keeps its bytes, or the missing folder is still absent after the
    // attempt.
    QVERIFY(!settings.save());
    if (folder.isEmpty())
        QCOMPARE(readFile(path), old);
    else
        QVERIFY(!QDir(dir.filePath(folder)).exists());
}

void LauncherSettingsTest::use64BitExecutables_data()
{
    QTest::addColumn<bool>("osCapable");
    QTest::addColumn<bool>("disable64Bit");
    QTest::addColumn<bool>("use64");

    // 64-bit programs are used only when the OS can run them and the setting does not disable
    // them.
    QTest::newRow("64-bit OS uses 64-bit programs") << true << false << true;
    QTest::newRow("64-bit OS with 64 bit disabled") << true << true << false;
    QTest::newRow("32-bit OS whatever the setting") << false << false << false;
    QTest::newRow("32-bit OS with 64 bit disabled") << false << true << false;
}

void LauncherSettingsTest::use64BitExecutables()
{
    QFETCH(bool, osCapable);
    QFETCH(bool, disable64Bit);
    QFETCH(bool, use64);

    // The constructor takes a function pointer, and choosing &capable or &notCapable sets what the
    // OS check answers.
    LauncherSettings settings(osCapable ? &capable : &notCapable);
    settings.setDisable64Bit(disable64Bit);
    QCOMPARE(settings.use64BitExecutables(), use64);
}
