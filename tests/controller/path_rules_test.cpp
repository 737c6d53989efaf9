// Where names from outside may lead: the update's files and programs, the
// verification's paths, a mod package's name.
#include "controller/PathRules.h"

#include <QtTest>

class PathRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void staysInside_data();
    void staysInside();
    void plainFileName_data();
    void plainFileName();
    void staysInInstall_data();
    void staysInInstall();
    void plainName_data();
    void plainName();
};

// staysInside accepts a relative path whose ".." parts, with "/" and "\" both splitting parts,
// never rise above its start. It refuses an empty path, a leading separator and a drive prefix,
// even one with no separator after it.
void PathRulesTest::staysInside_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");

    QTest::newRow("a file") << "Docs/Notes.txt.vlbz2" << true;
    QTest::newRow("backslashes") << "Updates\\PatchHost.exe.vlbz2" << true;
    // The climb is counted part by part: "a" goes one level down, ".." comes back to the start,
    // and "b.vlbz2" goes down again, so the path never leaves.
    QTest::newRow("a climb that stays inside") << "a/../b.vlbz2" << true;
    QTest::newRow("a dot") << "./b.vlbz2" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("absolute with a backslash") << "\\etc\\passwd" << false;
    QTest::newRow("a drive") << "C:\\Windows\\x.vlbz2" << false;
    QTest::newRow("a drive without a separator") << "C:x.vlbz2" << false;
    QTest::newRow("climbs out") << "../x.vlbz2" << false;
    // Traced the same way: "a" goes down one level, the first ".." returns to the start, and the
    // second ".." goes above it, so the path is refused even though it starts by going down.
    QTest::newRow("climbs out later") << "a/../../x.vlbz2" << false;
    QTest::newRow("climbs out with backslashes") << "a\\..\\..\\x.vlbz2" << false;
}

void PathRulesTest::staysInside()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(pathrules::staysInside(path), inside);
}

// isPlainFileName accepts a single non-empty name that has no "/" or "\", is not "..", and starts
// with no drive prefix. Blanks inside the name are allowed.
void PathRulesTest::plainFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");

    QTest::newRow("a name") << "Setup1052.exe" << true;
    QTest::newRow("a name with blanks") << "Velorin Setup.exe" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("a folder part") << "sub/Setup.exe" << false;
    QTest::newRow("a backslash") << "..\\Setup.exe" << false;
    QTest::newRow("absolute") << "/tmp/Setup.exe" << false;
    // Refused although it holds no separator: on Windows "C:" followed by a name means a file
    // relative to that drive's current folder.
    QTest::newRow("a drive") << "C:Setup.exe" << false;
}

void PathRulesTest::plainFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(pathrules::isPlainFileName(name), plain);
}

// These paths are relative to the launcher's folder, which lies one level below the install root,
// so one leading ".." is allowed and a second is not. For "../Bin64/../../x" the steps are: ".."
// reaches the root, "Bin64" goes down, ".." returns, and the last ".." leaves.
void PathRulesTest::staysInInstall_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inside");

    QTest::newRow("a file beside the launcher's folder") << "../Bin64/Velorin2.exe" << true;
    QTest::newRow("a file in the launcher's folder") << "Launcher.config" << true;
    QTest::newRow("backslashes separate parts") << "..\\Bin64\\Velorin2.exe" << true;
    QTest::newRow("down and up again inside") << "../Bin64/../Core/Version.txt" << true;
    QTest::newRow("dots and doubled separators") << ".//..//./Core/Version.txt" << true;
    QTest::newRow("the install root itself") << ".." << true;
    QTest::newRow("the parent of the root") << "../.." << false;
    QTest::newRow("a file beside the install") << "../../other/file.exe" << false;
    // Each step is checked on its own: once a step rises above the root, coming back into a folder
    // further on does not make the path acceptable.
    QTest::newRow("out and back in still leaves") << "../../root/Bin64/Velorin2.exe" << false;
    QTest::newRow("out through a folder of the install") << "../Bin64/../../x" << false;
    QTest::newRow("out with backslashes") << "..\\..\\x" << false;
    QTest::newRow("an absolute path") << "/dev/zero" << false;
    QTest::newRow("an absolute path with a backslash") << "\\Windows\\notepad.exe" << false;
    QTest::newRow("a drive letter") << "C:/Windows/notepad.exe" << false;
    QTest::newRow("a drive letter without a separator") << "c:notepad.exe" << false;
    // A colon counts as a drive only in the first part of the path. In a later part it is just a
    // character of a name.
    QTest::newRow("a name with a colon later on") << "../Data/a:b" << true;
    // Only a part that is exactly ".." climbs. "..hidden" is an ordinary name one level below the
    // root.
    QTest::newRow("a name that starts with two dots") << "../..hidden" << true;
}

void PathRulesTest::staysInInstall()
{
    QFETCH(QString, path);
    QFETCH(bool, inside);
    QCOMPARE(pathrules::staysInInstall(path), inside);
}

// isPlainName refuses an empty name, "." and "..", any "/" or "\" and any NUL. It accepts names
// that merely contain or consist of more dots, such as "..vlmod" and "...".
void PathRulesTest::plainName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("acceptable");

    QTest::newRow("a plain name") << "Track Pack.vlmod" << true;
    QTest::newRow("dots inside a name") << "..vlmod" << true;
    QTest::newRow("three dots") << "..." << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("the folder itself") << "." << false;
    QTest::newRow("the folder above") << ".." << false;
    QTest::newRow("a /") << "a/b.vlmod" << false;
    QTest::newRow("a \\") << "..\\b.vlmod" << false;
    // Passing the length 9 makes fromLatin1 keep the NUL and the bytes after it. Without it the
    // string would end at the NUL and the row would test only "a".
    QTest::newRow("a NUL") << QString::fromLatin1("a\0b.vlmod", 9) << false;
}

void PathRulesTest::plainName()
{
    QFETCH(QString, name);
    QFETCH(bool, acceptable);
    QCOMPARE(pathrules::isPlainName(name), acceptable);
}

QTEST_APPLESS_MAIN(PathRulesTest)
#include "path_rules_test.moc"
