// The update's steps that need no network, on real files: the scans for an
// update already on disk, the marker files to the byte, the action list, the
// confinement of the service's paths, the installer's command line and the
// unpacking of the installer.
#include "controller/DataFolder.h"
#include "controller/UpdateSteps.h"
#include "platform/Process.h"

#include "tests/support/Bzip2.h"
#include "tests/support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

namespace
{

using testsupport::bzip2;
using testsupport::readFile;
using testsupport::writeFile;

// Makes repeatable pseudo-random bytes, so compressed data is realistic but the same on every run.
// Every call starts from the same state, so someBytes(70000) equals the first 70000 bytes of
// someBytes(150000); the tests that use both sizes make them differ by re-encoding one as Base64
// or hex text.
QByteArray someBytes(int size)
{
    QByteArray bytes(size, '\0');
    quint32 state = 0x12345678u;
    for (char& c : bytes)
    {
        // One step of a linear congruential generator; the multiplication wraps modulo 2^32
        // through unsigned overflow.
        state = state * 1664525u + 1013904223u;
        // Keeps the top byte of the state, because the low bits of a power-of-two generator like
        // this repeat with short periods.
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace

// Each private slot is a Qt Test function; a slot ending in _data fills the rows that the slot of
// the same name without the suffix reads with QFETCH.
class UpdateStepsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before every data row, so each row
    // starts in a new, empty temporary folder.
    void init();

    void localUpdate_data();
    void localUpdate();
    void localScanSkipsLinks();
    void markerFileBytes_data();
    void markerFileBytes();
    void actionFileText_data();
    void actionFileText();
    void actionFileEntries_data();
    void actionFileEntries();
    void actionFileRoundTrip();
    void entryParts_data();
    void entryParts();
    void installerCommandLine_data();
    void installerCommandLine();
    void downloadPort_data();
    void downloadPort();
    void unpackWholeStream();
    void unpackEveryStream_data();
    void unpackEveryStream();
    void unpackRefusesABadStream_data();
    void unpackRefusesABadStream();

private:
    // Replacing the pointer in init() deletes the previous QTemporaryDir, and with it that folder
    // and everything in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Ends with a slash, so file and folder names are appended by plain concatenation. It is the
    // Updates folder directly inside the temporary folder, which localScanSkipsLinks relies on
    // when it puts a link in its place.
    QString m_updates;
};

void UpdateStepsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_updates = m_dir->path() + QStringLiteral("/Updates/");
    QVERIFY(QDir().mkpath(m_updates));
}

// Files and folders of the updates folder for an install at build 1040:
// "f:<name>" a plain file, "d:<build>/<target>:<status word>" an update
// folder with its status marker (no word: no marker).
void UpdateStepsTest::localUpdate_data()
{
    // A target of 0 and an empty location mean that no update was found.
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<uint>("target");
    QTest::addColumn<QString>("location");

    QTest::newRow("nothing on disk") << QStringList() << 0u << "";
    // Only names of the form Vl2_<origin>-<target>.vlbz2 with origin 1040 count, and the higher
    // target wins: 1052 beats 1050.
    QTest::newRow("the newer of two packages")
        << QStringList{"f:Vl2_1040-1050.vlbz2", "f:Vl2_1040-1052.vlbz2"} << 1052u << "Vl2_1040-1052.vlbz2";
    QTest::newRow("a package from another build is ignored")
        << QStringList{"f:Vl2_1039-1060.vlbz2", "f:Vl2_1040-1050.vlbz2"} << 1050u << "Vl2_1040-1050.vlbz2";
    // Each name breaks the pattern in one way: a lower-case prefix, an upper-case extension, an
    // extra part, a third number, a target of 0, a leading zero, or another prefix. None of them
    // is accepted.
    QTest::newRow("names that do not follow the pattern")
        << QStringList{"f:vl2_1040-1052.vlbz2",   "f:Vl2_1040-1052.VLBZ2", "f:Vl2_x_1040-1052.vlbz2",
                       "f:Vl2_1040-1052-1.vlbz2", "f:Vl2_1040-0.vlbz2",    "f:Vl2_01040-1052.vlbz2",
                       "f:Vl3_1040-1052.vlbz2"}
        << 0u << "";
    // Creates a folder named like a package, holding only a subfolder x with no marker, so the
    // scan sees a directory where a package name is expected.
    QTest::newRow("a folder named like a package is no package")
        << QStringList{"d:Vl2_1040-1052.vlbz2/x:"} << 0u << "";
    // A complete folder is reported as its full path, with a trailing slash.
    QTest::newRow("a complete folder") << QStringList{"d:1040/1052:COMPLETE"} << 1052u << "1040/1052/";
    QTest::newRow("an incomplete folder is ignored") << QStringList{"d:1040/1052:INCOMPLETE"} << 0u << "";
    QTest::newRow("a folder without a status is ignored") << QStringList{"d:1040/1052:"} << 0u << "";
    QTest::newRow("a folder whose name is no number is ignored")
        << QStringList{"d:1040/next:COMPLETE"} << 0u << "";
    // Folder 1051 is older than package 1052, so the package wins. A package is reported by its
    // bare file name, not by its full path.
    QTest::newRow("a folder beats a package only when newer")
        << QStringList{"f:Vl2_1040-1052.vlbz2", "d:1040/1051:COMPLETE"} << 1052u << "Vl2_1040-1052.vlbz2";
    // The incomplete 1070 folder is the highest number but is skipped, so the complete 1060 folder
    // wins over package 1052.
    QTest::newRow("a newer complete folder beats a package")
        << QStringList{"f:Vl2_1040-1052.vlbz2", "d:1040/1060:COMPLETE", "d:1040/1070:INCOMPLETE"} << 1060u
        << "1040/1060/";
    QTest::newRow("folders of another build are not looked at")
        << QStringList{"d:1039/1052:COMPLETE"} << 0u << "";
}

void UpdateStepsTest::localUpdate()
{
    QFETCH(QStringList, entries);
    QFETCH(uint, target);
    QFETCH(QString, location);

    for (const QString& entry : entries)
    {
        // For a package, only the file's existence and name matter, not what it contains.
        if (entry.startsWith(QLatin1String("f:")))
        {
            QVERIFY(writeFile(m_updates + entry.mid(2), "package"));
            continue;
        }
        // For "d:1040/1052:COMPLETE", mid(2) gives "1040/1052:COMPLETE", and the text before the
        // colon is the folder, "1040/1052".
        const QString folder = entry.mid(2).section(QLatin1Char(':'), 0, 0);
        // Section 2 of the whole entry is the status word, "COMPLETE". A trailing colon leaves it
        // empty, and then no marker is written.
        const QString word = entry.section(QLatin1Char(':'), 2);
        QVERIFY(QDir().mkpath(m_updates + folder));
        // The marker is named after the last folder part, so the example writes
        // 1040/1052/1052.status.
        if (!word.isEmpty())
            QVERIFY(writeFile(m_updates + folder + QLatin1Char('/') + folder.section(QLatin1Char('/'), 1) +
                                  QStringLiteral(".status"),
                              word.toLatin1()));
    }

    // The data folder is the parent of Updates; the current build is 1040.
    DataFolder data(m_dir->path());
    const updatesteps::LocalUpdate found = updatesteps::findLocalUpdate(data, m_updates, 1040);
    QCOMPARE(found.targetBuild, quint32(target));
    // Expected locations ending in a slash are folders and are compared as absolute paths under
    // the updates folder. Package names and the empty "not found" value are compared as they
    // stand.
    QCOMPARE(found.location,
             location.isEmpty() || !location.endsWith(QLatin1Char('/')) ? location : m_updates + location);
}

// A symbolic link makes the scan find nothing, even when it points at a well-formed package or a
// complete folder. This holds for a link at the package, at the update folder, at the build folder
// and at the updates folder itself.
void UpdateStepsTest::localScanSkipsLinks()
{
    QTemporaryDir elsewhere;
    QVERIFY(writeFile(elsewhere.filePath(QStringLiteral("real.vlbz2")), "package"));
    // The link carries a matching package name, while the real file it points to does not.
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("real.vlbz2")), m_updates + "Vl2_1040-1052.vlbz2"));
    QVERIFY(QDir().mkpath(elsewhere.filePath(QStringLiteral("1060"))));
    QVERIFY(writeFile(elsewhere.filePath(QStringLiteral("1060/1060.status")), "COMPLETE"));
    QVERIFY(QDir().mkpath(m_updates + "1040"));
    // The linked-to folder holds a COMPLETE marker, so only the fact that it is a link rules it
    // out.
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("1060")), m_updates + "1040/1060"));

    DataFolder data(m_dir->path());
    QCOMPARE(updatesteps::findLocalUpdate(data, m_updates, 1040).targetBuild, 0u);
    // nor is a link in the updates folder's place, or the build's folder's
    QVERIFY(QDir(m_updates + "1040").removeRecursively());
    QVERIFY(QDir().mkpath(elsewhere.filePath(QStringLiteral("1040/1060"))));
    QVERIFY(writeFile(elsewhere.filePath(QStringLiteral("1040/1060/1060.status")), "COMPLETE"));
    // This time the build folder 1040 is the link, and behind it 1060 is complete.
    QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("1040")), m_updates + "1040"));
    QCOMPARE(updatesteps::findLocalUpdate(data, m_updates, 1040).targetBuild, 0u);
    QVERIFY(QDir(m_updates).removeRecursively());
    // Behind this link, Updates/1040/1060 still leads to a complete folder with its marker, yet
    // the expected target is 0.
    QVERIFY(QFile::link(elsewhere.path(), m_dir->path() + QStringLiteral("/Updates")));
    QCOMPARE(updatesteps::findLocalUpdate(data, m_updates, 1040).targetBuild, 0u);
}

void UpdateStepsTest::markerFileBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("a word, no line end") << "INCOMPLETE" << QByteArray("INCOMPLETE");
    // Each LF becomes CR LF.
    QTest::newRow("line ends become CR LF") << "file://a\nfile://b\n"
                                            << QByteArray("file://a\r\nfile://b\r\n");
    // é (U+00E9) is written as the single byte 0xE9, not as its two UTF-8 bytes, and no byte-order
    // mark is added.
    QTest::newRow("one byte per character, no byte-order mark")
        << QString::fromUtf8("https://h\xc3\xa9/") << QByteArray("https://h\xe9/");
}

void UpdateStepsTest::markerFileBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    DataFolder data(m_dir->path());
    const QString path = m_dir->filePath(QStringLiteral("marker"));
    // The longer earlier content proves that the marker write truncates the file rather than
    // overwriting only its start.
    QVERIFY(writeFile(path, "an older and much longer content"));
    QVERIFY(updatesteps::writeMarkerFile(data, path, text));
    QCOMPARE(readFile(path), bytes);
    // Reading gives back the first line, trimmed, so the stripped CR of the CR LF case does not
    // show. In the accented case the same text comes back, so reading also maps one byte to one
    // character.
    QCOMPARE(updatesteps::readMarkerWord(data, path), text.section(QLatin1Char('\n'), 0, 0).trimmed());
    // Writing into a folder that does not exist fails; no folders are created on the way.
    QVERIFY(
        !updatesteps::writeMarkerFile(data, m_dir->filePath(QStringLiteral("no/such/folder/marker")), text));
    // a link at the marker's name is replaced, not written through
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("precious"));
    QVERIFY(writeFile(target, "keep me"));
    // The marker's name now holds a symbolic link to a file outside the temporary folder.
    QVERIFY(QFile::remove(path) && QFile::link(target, path));
    QVERIFY(updatesteps::writeMarkerFile(data, path, text));
    QCOMPARE(readFile(target), QByteArray("keep me"));
    // The file the link pointed to keeps its content, and the marker is now an ordinary file.
    QVERIFY(!QFileInfo(path).isSymLink());
}

void UpdateStepsTest::actionFileText_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<bool>("modMode");
    QTest::addColumn<QByteArray>("file");

    // A list whose last line has no line end still gets CR LF after that line.
    QTest::newRow("the last line without a line end")
        << QByteArray("file://a\nfile://b") << false << QByteArray("file://a\r\nfile://b\r\n");
    // Splitting "a\nb\n" at each LF gives three lines, the last one empty, so the file ends in two
    // CR LFs.
    QTest::newRow("a closing line end gives one empty line more")
        << QByteArray("file://a\nfile://b\n") << false << QByteArray("file://a\r\nfile://b\r\n\r\n");
    QTest::newRow("CR LF from the service reads like LF")
        << QByteArray("file://a\r\nfile://b\r\n") << false << QByteArray("file://a\r\nfile://b\r\n\r\n");
    // An empty list is one empty line, and is written as a lone CR LF.
    QTest::newRow("an empty list") << QByteArray() << false << QByteArray("\r\n");
    // Lines for the mod-mode executable and for ModDev/ are replaced by empty lines rather than
    // removed, so the file still has three lines.
    QTest::newRow("mod-mode lines blanked without the mod mode")
        << QByteArray("file://Bin64/Velorin2 Mod Mode.exe\nfile://ModDev/x\nfile://Bin64/Velorin2.exe")
        << false << QByteArray("\r\n\r\nfile://Bin64/Velorin2.exe\r\n");
    QTest::newRow("mod-mode lines kept with the mod mode")
        << QByteArray("file://Bin64/Velorin2 Mod Mode.exe\nfile://ModDev/x") << true
        << QByteArray("file://Bin64/Velorin2 Mod Mode.exe\r\nfile://ModDev/x\r\n");
    // Bytes are copied as they came, unlike the marker file's one byte per character.
    QTest::newRow("UTF-8 kept as it came")
        << QByteArray("file://caf\xc3\xa9\nfile://\xce\xa9/\xe2\x82\xac") << false
        << QByteArray("file://caf\xc3\xa9\r\nfile://\xce\xa9/\xe2\x82\xac\r\n");
}

void UpdateStepsTest::actionFileText()
{
    QFETCH(QByteArray, list);
    QFETCH(bool, modMode);
    QFETCH(QByteArray, file);

    DataFolder data(m_dir->path());
    const QString path = m_dir->filePath(QStringLiteral("1052.action"));
    // actionFileText turns the service's list into text, and writeActionFile writes that text as
    // the file's bytes.
    QVERIFY(updatesteps::writeActionFile(data, path, updatesteps::actionFileText(list, modMode)));
    QCOMPARE(readFile(path), file);
}

void UpdateStepsTest::actionFileEntries_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("modMode");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QStringList>("entries");

    const QByteArray longest = "file://" + QByteArray(2040, 'x');
    QTest::newRow("entries, other lines skipped")
        << QByteArray("file://Updates/PatchHost.exe\r\n\r\nhttp://not/a/file\r\nfile://a\\b\r\n") << false
        << true << QStringList{"Updates/PatchHost.exe.vlbz2", "a\\b.vlbz2"};
    QTest::newRow("mod-mode lines skipped without the mod mode")
        << QByteArray("file://Bin64/Velorin2 Mod Mode.exe\r\nfile://a\r\n") << false << true
        << QStringList{"a.vlbz2"};
    QTest::newRow("mod-mode lines kept with the mod mode")
        << QByteArray("file://Bin64/Velorin2 Mod Mode.exe\r\nfile://a\r\n") << true << true
        << QStringList{"Bin64/Velorin2 Mod Mode.exe.vlbz2", "a.vlbz2"};
    QTest::newRow("a line of 2047 characters")
        << QByteArray(longest + "\r\nfile://b") << false << true
        << QStringList{QString(2040, QLatin1Char('x')) + ".vlbz2", "b.vlbz2"};
    QTest::newRow("UTF-8 names") << QByteArray(
                                        "file://Docs/Caf\xc3\xa9.txt\r\nfile://\xce\xa9/\xe2\x82\xac\r\n")
                                 << false << true
                                 << QStringList{QString::fromUtf8("Docs/Caf\xc3\xa9.txt.vlbz2"),
                                                QString::fromUtf8("\xce\xa9/\xe2\x82\xac.vlbz2")};
    // 2040 é characters take 4080 bytes, so the line is 4087 bytes but still 2047 characters; the
    // limit counts characters, not bytes.
    QTest::newRow("2047 characters in more bytes")
        << QByteArray("file://" + QByteArray(2040, 'x').replace('x', "\xc3\xa9")) << false << true
        << QStringList{QString::fromUtf8(QByteArray(2040, 'x').replace('x', "\xc3\xa9")) + ".vlbz2"};
    // a list that cannot be read whole is no list: nothing after the line
    // may be left out silently
    QTest::newRow("a line of 2048 characters")
        << QByteArray("file://a\r\n" + longest + "y\r\nfile://after/the/long/line\r\n") << false << false
        << QStringList();
    QTest::newRow("an overlong last line without a line end")
        << QByteArray("file://a\r\nfile://" + QByteArray(5000, 'x')) << false << false << QStringList();
    // The length limit applies even to a line that would not be an entry.
    QTest::newRow("an overlong line that is no entry")
        << QByteArray("file://a\r\n" + QByteArray(3000, '#') + "\r\n") << false << false << QStringList();
    QTest::newRow("an empty file") << QByteArray() << false << true << QStringList();
}

void UpdateStepsTest::actionFileEntries()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, modMode);
    QFETCH(bool, readable);
    QFETCH(QStringList, entries);

    DataFolder data(m_dir->path());
    const QString path = m_dir->filePath(QStringLiteral("1052.action"));
    QVERIFY(writeFile(path, file));
    // The list is filled beforehand, so the checks show that readActionFile replaces its contents
    // both when the read succeeds and when it fails.
    QStringList read{QStringLiteral("left from before")};
    QCOMPARE(updatesteps::readActionFile(data, path, modMode, read), readable);
    QCOMPARE(read, entries);
}

void UpdateStepsTest::actionFileRoundTrip()
{
    // what the query writes, the download reads back
    const QByteArray list = "file://Docs/Caf\xc3\xa9.txt\r\nfile://Bin64/Velorin2 Mod Mode.exe\r\n"
                            "file://\xe4\xb8\xad/\xf0\x9f\x9a\x97.trk";
    DataFolder data(m_dir->path());
    const QString path = m_dir->filePath(QStringLiteral("1052.action"));
    QVERIFY(updatesteps::writeActionFile(data, path, updatesteps::actionFileText(list, false)));
    QStringList entries;
    QVERIFY(updatesteps::readActionFile(data, path, false, entries));
    QCOMPARE(entries, (QStringList{QString::fromUtf8("Docs/Caf\xc3\xa9.txt.vlbz2"),
                                   QString::fromUtf8("\xe4\xb8\xad/\xf0\x9f\x9a\x97.trk.vlbz2")}));

    // A missing action file counts as readable and gives an empty list, clearing the two entries
    // that were there before.
    QVERIFY(
        updatesteps::readActionFile(data, m_dir->filePath(QStringLiteral("missing.action")), false, entries));
    QVERIFY(entries.isEmpty());
    // Writing into a folder that does not exist fails.
    QVERIFY(!updatesteps::writeActionFile(data, m_dir->filePath(QStringLiteral("no/such/folder/1052.action")),
                                          QStringLiteral("file://a\n")));
}

void UpdateStepsTest::entryParts_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("name");

    // The directory keeps its trailing slash, backslashes in it become slashes, and it is empty
    // when the entry has no folder.
    QTest::newRow("slashes") << "Updates/PatchHost.exe.vlbz2"
                             << "Updates/"
                             << "PatchHost.exe.vlbz2";
    QTest::newRow("backslashes") << "a\\b\\c.vlbz2"
                                 << "a/b/"
                                 << "c.vlbz2";
    QTest::newRow("no folder") << "c.vlbz2"
                               << ""
                               << "c.vlbz2";
}

void UpdateStepsTest::entryParts()
{
    QFETCH(QString, entry);
    QFETCH(QString, directory);
    QFETCH(QString, name);
    const updatesteps::EntryParts parts = updatesteps::splitEntry(entry);
    QCOMPARE(parts.directory, directory);
    QCOMPARE(parts.name, name);
}

// The installer gets its paths back exactly, whatever they hold, when its
// command line is split as a started program's is.
void UpdateStepsTest::installerCommandLine_data()
{
    QTest::addColumn<bool>("monolithic");
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("line");

    // Paths are always quoted, builds are not, and "monolithic" is added last only when that flag
    // is set.
    QTest::newRow("an update folder")
        << false << "/opt/Velorin Sim"
        << "/home/u/Sim Data"
        << "update core_path=\"/opt/Velorin Sim\" data_path=\"/home/u/Sim Data\" origin_build=1040 "
           "destination_build=1052";
    QTest::newRow("a monolithic package")
        << true << "/opt/Sim"
        << "/home/u/Sim Data"
        << "update core_path=\"/opt/Sim\" data_path=\"/home/u/Sim Data\" origin_build=1040 "
           "destination_build=1052 monolithic";
    QTest::newRow("Windows paths")
        << false << "C:/Sim"
        << "D:\\SimData"
        << "update core_path=\"C:/Sim\" data_path=\"D:\\SimData\" origin_build=1040 "
           "destination_build=1052";
    // A quotation mark inside a path is escaped as \".
    QTest::newRow("a quotation mark")
        << false << "/opt/Sim"
        << "/home/u/say \"hi\" data"
        << "update core_path=\"/opt/Sim\" data_path=\"/home/u/say \\\"hi\\\" data\" origin_build=1040 "
           "destination_build=1052";
    QTest::newRow("a trailing backslash")
        << false << "C:/Sim"
        << "D:\\Sim Data\\"
        << "update core_path=\"C:/Sim\" data_path=\"D:\\Sim Data\\\\\" origin_build=1040 "
           "destination_build=1052";
    QTest::newRow("two trailing backslashes")
        << true << "C:\\Sim\\\\"
        << "D:\\SimData\\\\"
        << "update core_path=\"C:\\Sim\\\\\\\\\" data_path=\"D:\\SimData\\\\\\\\\" origin_build=1040 "
           "destination_build=1052 monolithic";
    // In D:\a\" origin_build=1, the backslash before the quotation mark is doubled and the
    // quotation mark is escaped. That keeps the embedded origin_build=1 inside data_path instead
    // of letting it become an argument of its own.
    QTest::newRow("backslashes before a quotation mark")
        << false << "/opt/Sim"
        << "D:\\a\\\" origin_build=1"
        << "update core_path=\"/opt/Sim\" data_path=\"D:\\a\\\\\\\" origin_build=1\" origin_build=1040 "
           "destination_build=1052";
    QTest::newRow("not ASCII") << false << QString::fromUtf8("/opt/S\xc3\xafm")
                               << QString::fromUtf8("/home/j\xc3\xbcrgen/Sim Daten \xe2\x82\xac")
                               << QString::fromUtf8(
                                      "update core_path=\"/opt/S\xc3\xafm\" "
                                      "data_path=\"/home/j\xc3\xbcrgen/Sim Daten \xe2\x82\xac\" "
                                      "origin_build=1040 destination_build=1052");
    // Empty paths are still written as "", so each argument keeps its place.
    QTest::newRow("empty paths") << false << ""
                                 << ""
                                 << "update core_path=\"\" data_path=\"\" origin_build=1040 "
                                    "destination_build=1052";
}

void UpdateStepsTest::installerCommandLine()
{
    QFETCH(bool, monolithic);
    QFETCH(QString, core);
    QFETCH(QString, data);
    QFETCH(QString, line);

    // The origin build is 1040, the destination build is 1052, and the first word is the
    // installer's action.
    const QString commandLine =
        updatesteps::installerCommandLine(QStringLiteral("update"), core, data, 1040, 1052, monolithic);
    QCOMPARE(commandLine, line);
    // what the installer gets, split as a started program's command line is
    QStringList split;
    // toStdString gives UTF-8, so the non-ASCII row also checks that the splitting keeps multibyte
    // characters intact.
    for (const std::string& argument : platform::splitCommandLine(commandLine.toStdString()))
        split << QString::fromStdString(argument);
    QStringList arguments{QStringLiteral("update"), QStringLiteral("core_path=") + core,
                          QStringLiteral("data_path=") + data, QStringLiteral("origin_build=1040"),
                          QStringLiteral("destination_build=1052")};
    if (monolithic)
        arguments << QStringLiteral("monolithic");
    // The split must give back every path exactly, after its key= prefix, whatever quotation marks
    // or backslashes it holds.
    QCOMPARE(split, arguments);
}

void UpdateStepsTest::downloadPort_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("expected");

    // A port the service gave, other than 0, is used as it is.
    QTest::newRow("the service's port") << "https://h/p/" << 8443 << 8443;
    // Port 0 falls back to the scheme's default port, 443 for https and 80 for http, whatever the
    // scheme's letter case.
    QTest::newRow("none for https") << "https://h/p/" << 0 << 443;
    QTest::newRow("none for HTTPS") << "HTTPS://h/p/" << 0 << 443;
    QTest::newRow("none for http") << "http://h/p/" << 0 << 80;
}

void UpdateStepsTest::downloadPort()
{
    QFETCH(QString, location);
    QFETCH(int, port);
    QFETCH(int, expected);
    QCOMPARE(updatesteps::downloadPort(location, quint16(port)), expected);
}

void UpdateStepsTest::unpackWholeStream()
{
    const QByteArray program = someBytes(100000);
    const QString packed = m_dir->filePath(QStringLiteral("PatchHost.exe.vlbz2"));
    const QString target = m_dir->filePath(QStringLiteral("PatchHost.exe"));
    QVERIFY(writeFile(packed, bzip2(program)));
    // An installer already at the target must be replaced by the unpacked one.
    QVERIFY(writeFile(target, "the old installer"));

    int blocks = 0;
    DataFolder data(m_dir->path());
    QByteArray sha256;
    QString why;
    // Receives the expected size, a callback run once per block, and out-parameters for the
    // SHA-256 digest and for the reason of a failure.
    QVERIFY2(updatesteps::unpackInstaller(
                 data, packed, target, program.size(), [&blocks] { ++blocks; }, sha256, why),
             qPrintable(why));
    QCOMPARE(readFile(target), program);
    // The digest is compared as lowercase hexadecimal text of the unpacked bytes.
    QCOMPARE(sha256, QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex());
    // 4096 bytes a block, with the processing in between
    QVERIFY(blocks >= 100000 / 4096);
    // The unpacked installer must be marked executable.
    QVERIFY(QFileInfo(target).isExecutable());
    // Only the package and the installer remain, so no temporary file is left beside them.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 2);
}

// Parallel compressors write one stream per piece, one after the other; the
// file is all of them.
void UpdateStepsTest::unpackEveryStream_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");

    const QByteArray first = someBytes(150000);
    // Base64 text compresses unlike the raw bytes, and it keeps this piece from being a prefix of
    // the first one.
    const QByteArray second = someBytes(70000).toBase64();
    QTest::newRow("one stream") << QList<QByteArray>{first};
    QTest::newRow("two streams") << QList<QByteArray>{first, second};
    // An empty piece adds a stream that unpacks to nothing and must not end the unpacking early.
    QTest::newRow("three streams, one of them empty") << QList<QByteArray>{second, QByteArray(), first};
    // Tiny pieces, including zero bytes, check the joins between streams.
    QTest::newRow("small streams") << QList<QByteArray>{"MZ", "\x90", QByteArray("\0\0\0\x01", 4)};
}

void UpdateStepsTest::unpackEveryStream()
{
    QFETCH(QList<QByteArray>, pieces);

    QByteArray packed, program;
    for (const QByteArray& piece : pieces)
    {
        // The package is the compressed streams one after another, and the expected output is the
        // pieces one after another.
        packed += bzip2(piece);
        program += piece;
    }
    const QString source = m_dir->filePath(QStringLiteral("PatchHost.exe.vlbz2"));
    const QString target = m_dir->filePath(QStringLiteral("PatchHost.exe"));
    QVERIFY(writeFile(source, packed));
    QVERIFY(writeFile(target, "the old installer"));

    DataFolder data(m_dir->path());
    QByteArray sha256;
    QString why;
    // The size argument is far above every total here, and the callback is left empty, which
    // unpackInstaller has to accept.
    QVERIFY2(updatesteps::unpackInstaller(data, source, target, 1 << 30, {}, sha256, why), qPrintable(why));
    QCOMPARE(readFile(target), program);
    QVERIFY(QFileInfo(target).isExecutable());
}

void UpdateStepsTest::unpackRefusesABadStream_data()
{
    QTest::addColumn<QByteArray>("packed");
    QTest::addColumn<bool>("present");

    const QByteArray whole = bzip2(someBytes(100000));
    // A whole stream cut in half, or short by only its last 4 bytes.
    QTest::newRow("cut short") << whole.left(whole.size() / 2) << true;
    QTest::newRow("cut in its last bytes") << whole.left(whole.size() - 4) << true;
    QTest::newRow("not bzip2") << QByteArray("MZ this is no bzip2 stream") << true;
    QTest::newRow("empty") << QByteArray() << true;
    QByteArray flipped = whole;
    // Flips one bit in the middle byte, so that block's data no longer matches what the stream
    // says it holds.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
    QTest::newRow("a damaged block") << flipped << true;
    // The package file is not created at all.
    QTest::newRow("no package at all") << QByteArray() << false;
    const QByteArray second = bzip2(someBytes(50000).toHex());
    // Anything after a whole stream that is not a further complete stream fails the unpacking:
    // text, one zero byte, a bare "BZh9" stream header, a cut second stream, or bytes after two
    // whole streams.
    QTest::newRow("garbage after a whole stream") << whole + "MZ not bzip2" << true;
    QTest::newRow("a zero byte after a whole stream") << whole + QByteArray(1, '\0') << true;
    QTest::newRow("the start of a stream after a whole stream") << whole + "BZh9" << true;
    QTest::newRow("a second stream cut short") << whole + second.left(second.size() / 2) << true;
    QTest::newRow("a second stream cut in its last bytes") << whole + second.left(second.size() - 4) << true;
    QTest::newRow("garbage after two whole streams") << whole + second + "trailing" << true;
}

void UpdateStepsTest::unpackRefusesABadStream()
{
    QFETCH(QByteArray, packed);
    QFETCH(bool, present);

    const QString source = m_dir->filePath(QStringLiteral("PatchHost.exe.vlbz2"));
    const QString target = m_dir->filePath(QStringLiteral("PatchHost.exe"));
    if (present)
        QVERIFY(writeFile(source, packed));
    QVERIFY(writeFile(target, "the working installer"));

    DataFolder data(m_dir->path());
    QByteArray sha256;
    QString why;
    // Each bad or missing package must make unpackInstaller fail.
    QVERIFY(!updatesteps::unpackInstaller(data, source, target, 1 << 30, {}, sha256, why));
    // The working installer keeps its content when unpacking fails.
    QCOMPARE(readFile(target), QByteArray("the working installer"));
    // nothing half-written is left beside it
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), present ? 2 : 1);
}

// Builds main() with a QCoreApplication, not a GUI application, and runs every test slot.
QTEST_GUILESS_MAIN(UpdateStepsTest)
#include "update_steps_test.moc"
