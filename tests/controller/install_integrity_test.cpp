// The integrity check's parts that need no network: reading the service's
// verification text, keeping its paths inside the install, hashing one file.
#include "controller/InstallIntegrity.h"

#include "tests/support/EndsInTime.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPeers.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

using InstallIntegrity::FileDigest;
using InstallIntegrity::FileHasher;
using Entries = QList<SyncModel::VerifyEntry>;

// Both types go into QTest columns below, and addColumn and QFETCH take only types known to the
// meta-type system.
Q_DECLARE_METATYPE(Entries)
Q_DECLARE_METATYPE(FileDigest::Outcome)

namespace
{

// Builds one expected pair of the parser's result: the path line as text, and the line after it as
// raw bytes.
SyncModel::VerifyEntry entry(const QString& qstrPath, const QByteArray& checksum)
{
    return qMakePair(qstrPath, checksum);
}

// The pair the parser gives for an empty line with nothing after it, such as the line after a last
// line end, or the empty text.
const SyncModel::VerifyEntry kEmptyPair = entry(QString(), QByteArray());

// Hex SHA-256 from the test support, apart from FileHasher, so the hasher's own code is not used
// to check itself.
QByteArray digestOf(const QByteArray& bytes)
{
    return QByteArray::fromStdString(testsupport::sha256Hex(bytes.toStdString()));
}

// False when `work` did not end within 10 s, so that a hash that blocks fails
// the test instead of holding it.
template <class Work> bool endsInTime(Work work)
{
    return testsupport::endsInTime(std::move(work), std::chrono::seconds(10));
}

} // namespace

class InstallIntegrityTest : public QObject
{
    Q_OBJECT

private slots:
    void parseVerifyFile_data();
    void parseVerifyFile();
    void pathOfLine_data();
    void pathOfLine();
    void expectedDigestDropsTheNineCharacterPrefix();
    void hashesWholeFilesAcrossBlockBoundaries_data();
    void hashesWholeFilesAcrossBlockBoundaries();
    void progressOnlyWhenTheShownPercentChanges_data();
    void progressOnlyWhenTheShownPercentChanges();
    void refusesAnythingButARegularFileUnread_data();
    void refusesAnythingButARegularFileUnread();
    void abandonStopsTheHashing();

private:
    testsupport::TempDir m_dir;
};

// The text alternates a path line and a checksum line, split on '\n' alone. For example "a\nb\n"
// gives the lines "a", "b" and "", so the pairs (a, b) and ("", "").
void InstallIntegrityTest::parseVerifyFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Entries>("entries");

    // The line limit is 4095 characters: longLine is the longest that is read whole, and tooLong
    // is one more.
    const QByteArray longLine(4095, 'a');
    const QByteArray tooLong(4096, 'b');
    QTest::newRow("a last line end yields one empty pair more")
        << QByteArray("file://a\nSHA-256: 1\nfile://b\nSHA-256: 2\n")
        << Entries{entry("file://a", "SHA-256: 1"), entry("file://b", "SHA-256: 2"), kEmptyPair};
    QTest::newRow("without a last line end every pair is read")
        << QByteArray("file://a\nSHA-256: 1\nfile://b\nSHA-256: 2")
        << Entries{entry("file://a", "SHA-256: 1"), entry("file://b", "SHA-256: 2")};
    QTest::newRow("the empty text yields one empty pair") << QByteArray() << Entries{kEmptyPair};
    QTest::newRow("a path line without its checksum line gets an empty one")
        << QByteArray("file://a\nSHA-256: 1\nfile://b")
        << Entries{entry("file://a", "SHA-256: 1"), entry("file://b", QByteArray())};
    QTest::newRow("empty lines are lines")
        << QByteArray("\n\nfile://a\nx\n") << Entries{entry("", ""), entry("file://a", "x"), kEmptyPair};
    QTest::newRow("a line end of CR LF leaves the CR on the line")
        << QByteArray("file://a\r\nx\r\n") << Entries{entry("file://a\r", "x\r"), kEmptyPair};
    QTest::newRow("a line of 4095 characters is read whole")
        << QByteArray("file://a\n" + longLine + "\nfile://b\nx")
        << Entries{entry("file://a", longLine), entry("file://b", "x")};
    QTest::newRow("a longer line keeps 4095 characters and ends the reading")
        << QByteArray("file://a\n" + tooLong + "\nfile://b\nx")
        << Entries{entry("file://a", tooLong.left(4095))};
    // The cut path line ends the reading, so "x" never becomes its checksum.
    QTest::newRow("a long path line leaves its pair without a checksum")
        << QByteArray(tooLong + "\nx\n") << Entries{entry(QString::fromLatin1(tooLong.left(4095)), "")};
    // The literal is split because a \x escape takes every hex digit after it, and 'e' is one. The
    // expected QString shows the path is decoded as UTF-8.
    QTest::newRow("path lines are file names in UTF-8")
        << QByteArray("file://../Data/Stra\xc3\x9f"
                      "e.pak\nx")
        << Entries{entry(QStringLiteral("file://../Data/Stra\u00dfe.pak"), "x")};
}

void InstallIntegrityTest::parseVerifyFile()
{
    QFETCH(QByteArray, text);
    QFETCH(Entries, entries);
    QCOMPARE(InstallIntegrity::parseVerifyFile(text), entries);
}

void InstallIntegrityTest::pathOfLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("namesAFile");

    QTest::newRow("a file line") << "file://../Bin64/Velorin2.exe"
                                 << "../Bin64/Velorin2.exe" << true;
    QTest::newRow("the scheme alone names the empty path") << "file://"
                                                           << "" << true;
    QTest::newRow("no scheme") << "../Bin64/Velorin2.exe"
                               << "" << false;
    QTest::newRow("the scheme is case-sensitive") << "FILE://../Bin64/Velorin2.exe"
                                                  << "" << false;
    QTest::newRow("the empty line") << ""
                                    << "" << false;
}

void InstallIntegrityTest::pathOfLine()
{
    QFETCH(QString, line);
    QFETCH(QString, path);
    QFETCH(bool, namesAFile);
    const QString got = InstallIntegrity::pathOfLine(line);
    QCOMPARE(!got.isNull(), namesAFile);
    QCOMPARE(got, namesAFile ? path : QString());
}

// The first nine characters go, whatever they are ("SHA-256: " is nine). A text shorter than that
// gives nothing.
void InstallIntegrityTest::expectedDigestDropsTheNineCharacterPrefix()
{
    QCOMPARE(InstallIntegrity::expectedDigest("SHA-256: abc"), QByteArray("abc"));
    QCOMPARE(InstallIntegrity::expectedDigest("123456789abc"), QByteArray("abc"));
    QCOMPARE(InstallIntegrity::expectedDigest("short"), QByteArray());
}

// Sizes on each side of a block, so that a partial last block, a last block that is exactly full,
// and the empty file are all hashed whole.
void InstallIntegrityTest::hashesWholeFilesAcrossBlockBoundaries_data()
{
    QTest::addColumn<qint64>("size");
    const qint64 block = FileHasher::kBlockSize;
    QTest::newRow("empty") << qint64(0);
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("one byte short of a block") << block - 1;
    QTest::newRow("one block") << block;
    QTest::newRow("one byte past a block") << block + 1;
    QTest::newRow("several blocks and a bit") << 3 * block + 5;
}

void InstallIntegrityTest::hashesWholeFilesAcrossBlockBoundaries()
{
    QFETCH(qint64, size);
    // The size is in the name, so the rows do not overwrite each other's files in the shared
    // folder.
    const std::string path = m_dir.file("file-" + std::to_string(size));
    testsupport::writeRandomFile(path, static_cast<std::size_t>(size));
    FileHasher hasher;
    // the same hasher twice: nothing of one file stays for the next
    for (int round = 0; round < 2; ++round)
    {
        const FileDigest digest = hasher.hash(QString::fromStdString(path));
        QCOMPARE(digest.outcome, FileDigest::Hashed);
        QCOMPARE(digest.size, size);
        QCOMPARE(digest.read, size);
        QCOMPARE(digest.hex, QByteArray::fromStdString(testsupport::sha256Hex(testsupport::readFile(path))));
    }
}

// For four blocks and a bit, the shown percents after each read are 24, 49, 74, 99 and then 100
// for the last byte, so 5 reports. One block gives only 100. An empty file gives no read and so no
// report.
void InstallIntegrityTest::progressOnlyWhenTheShownPercentChanges_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("reports");
    const qint64 block = FileHasher::kBlockSize;
    QTest::newRow("a file of length 0 reports nothing") << qint64(0) << 0;
    QTest::newRow("a file of one block reports its end") << block << 1;
    QTest::newRow("a file of four blocks and a bit") << 4 * block + 1 << 5;
    // a block is 0.39% here: one report per shown percent (0 to 100), not per block
    QTest::newRow("a file of 256 blocks reports each percent once") << 256 * block << 101;
}

void InstallIntegrityTest::progressOnlyWhenTheShownPercentChanges()
{
    QFETCH(qint64, size);
    QFETCH(int, reports);
    const std::string path = m_dir.file("progress-" + std::to_string(size));
    testsupport::writeRandomFile(path, static_cast<std::size_t>(size));

    QList<QPair<qint64, qint64>> seen;
    FileHasher hasher;
    const FileDigest digest = hasher.hash(QString::fromStdString(path), [&](qint64 qintDone, qint64 qintSize)
                                          { seen.append(qMakePair(qintDone, qintSize)); });
    QCOMPARE(digest.outcome, FileDigest::Hashed);
    QCOMPARE(seen.size(), reports);
    if (reports == 0)
        return;
    // The last report is always the whole file, however many came before it.
    QCOMPARE(seen.last(), qMakePair(size, size));
    int lastShown = -1;
    for (const auto& report : seen)
    {
        QCOMPARE(report.second, size);
        // what the window's bar shows for it
        const int shown = int(float(report.first) / float(report.second) * 100.0f);
        // The percent must go up on each report: two reports that truncate to the same percent
        // fail here, and the message gives the byte count of the second.
        QVERIFY2(shown > lastShown, qPrintable(QString::number(report.first)));
        lastShown = shown;
    }
}

// A read of /dev/zero never ends, and opening a FIFO that has no writer blocks. So the hasher must
// refuse by file type before it reads, and the links check that it goes by the target rather than
// the link.
void InstallIntegrityTest::refusesAnythingButARegularFileUnread_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<FileDigest::Outcome>("outcome");

    const QString dir = QString::fromStdString(m_dir.path());
    QDir().mkpath(dir + "/folder");
    // Only the reader's side is ever opened, so the FIFO stays without a writer.
    mkfifo(QFile::encodeName(dir + "/fifo").constData(), 0600);
    QFile::link("/dev/zero", dir + "/zero-link");
    testsupport::writeFile(m_dir.file("regular"), "regular");
    QFile::link(dir + "/regular", dir + "/regular-link");

    QTest::newRow("a device that never ends") << "/dev/zero" << FileDigest::NotAFile;
    QTest::newRow("a link to a device") << dir + "/zero-link" << FileDigest::NotAFile;
    QTest::newRow("a FIFO without a writer") << dir + "/fifo" << FileDigest::NotAFile;
    QTest::newRow("a folder") << dir + "/folder" << FileDigest::NotAFile;
    QTest::newRow("a missing file") << dir + "/missing" << FileDigest::NotAFile;
    QTest::newRow("the empty path") << "" << FileDigest::NotAFile;
    // A link to a regular file is followed and hashed as that file.
    QTest::newRow("a link to a regular file is that file") << dir + "/regular-link" << FileDigest::Hashed;
}

void InstallIntegrityTest::refusesAnythingButARegularFileUnread()
{
    QFETCH(QString, path);
    QFETCH(FileDigest::Outcome, outcome);
    FileDigest digest;
    int reports = 0;
    // A hash that blocks on the device or the FIFO fails this row after 10 s instead of holding
    // the whole run.
    QVERIFY2(endsInTime(
                 [&]
                 {
                     FileHasher hasher;
                     digest = hasher.hash(path, [&](qint64, qint64) { ++reports; });
                 }),
             "hashing did not end");
    QCOMPARE(digest.outcome, outcome);
    if (outcome == FileDigest::NotAFile)
    {
        // A refused path reports no progress and has no digest, so nothing was read from it.
        QCOMPARE(reports, 0);
        QVERIFY(digest.hex.isEmpty());
    }
    else
    {
        QCOMPARE(digest.hex, digestOf("regular"));
    }
}

// The progress callback sets abandon at the second report. The 64 blocks would give far more
// reports, so a count of exactly 2 shows the hasher checks abandon before it reads on.
void InstallIntegrityTest::abandonStopsTheHashing()
{
    const std::string path = m_dir.file("abandoned");
    testsupport::writeRandomFile(path, 64 * FileHasher::kBlockSize);
    std::atomic<bool> abandon{false};
    int reports = 0;
    FileHasher hasher;
    const FileDigest digest = hasher.hash(
        QString::fromStdString(path), [&](qint64, qint64) { abandon = ++reports == 2; },
        [&] { return abandon.load(); });
    QCOMPARE(digest.outcome, FileDigest::Abandoned);
    QVERIFY(digest.hex.isEmpty());
    QCOMPARE(reports, 2);
    // the hasher is whole again for the next file
    QCOMPARE(hasher.hash(QString::fromStdString(path)).hex,
             QByteArray::fromStdString(testsupport::sha256Hex(testsupport::readFile(path))));
}

// A main that runs the test object under a QCoreApplication, with no GUI. The moc include after it
// is needed because the Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(InstallIntegrityTest)
#include "install_integrity_test.moc"
