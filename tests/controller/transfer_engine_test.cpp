// The transfer engine against a scripted peer: which answers deliver a file,
// which are failures of that file, and what each leaves on disk. No window.
#include "controller/TlsTrust.h"
#include "controller/TransferEngine.h"
#include "tests/net/http/raw_http_peer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace rawhttp;

namespace
{

// Nineteen bytes. The resume rows split them at byte 13 and derive their Content-Range values,
// such as "bytes 13-18/19", and their records' "length=19" from this count.
const std::string kBody = "the package's bytes";

// Builds one scripted answer: the head, the blank line that ends it, and the body, followed by
// Close(). A head without Content-Length leaves the close as the only end of the body, as the "to
// the connection's end" row uses.
std::string answer(const std::string& head, const std::string& body = kBody)
{
    return Answer({Send(head + "\r\n\r\n" + body), Close()});
}

// A 200 that announces `length` bytes but always sends kBody. A length above kBody's 19 therefore
// makes the body fall short: 119 announced against 19 sent.
std::string okWithLength(std::size_t length)
{
    return answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length));
}

// What an earlier attempt left of kBody: its first 13 bytes.
const std::string kPart = kBody.substr(0, 13);
// The six bytes " bytes", positions 13 to 18 of kBody, which a 206 from byte 13 adds to kPart to
// make the whole.
const std::string kRest = kBody.substr(13);
// 27 bytes, neither kBody nor its length. When a restart delivers this, the file shows it replaced
// the part instead of being appended to it.
const std::string kChanged = "another file, changed since";

// A 206 carrying `body` with the given Content-Range. The default ETag matches the "e1" the test
// records hold, so only rows that pass another ETag present a mismatch.
std::string partial(const std::string& range, const std::string& body, const std::string& etag = "\"e1\"")
{
    return answer("HTTP/1.1 206 Partial Content\r\nETag: " + etag + "\r\nContent-Range: " + range +
                      "\r\nContent-Length: " + std::to_string(body.size()),
                  body);
}

// Hex SHA-256, the form the tests give as expectedSha256.
QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The Range header of each request the peer logged, in order; "-" for none.
// Header names are compared without regard to case, as HTTP reads them: Qt's
// stack writes "Range", the networking library "range".
QStringList rangesAsked(const std::string& log)
{
    QStringList ranges;
    // Each request in the log begins with a "start " line, so each start adds one "-". A Range
    // header after it replaces that entry, which keeps one entry per request, in order. A Range
    // header before any start is skipped.
    for (const QString& line : QString::fromStdString(log).split(QLatin1Char('\n')))
    {
        // The prefix "header Range: " is 14 characters long, so mid(14) leaves only the header's
        // value.
        if (line.startsWith(QLatin1String("start ")))
            ranges << QStringLiteral("-");
        else if (line.startsWith(QLatin1String("header Range: "), Qt::CaseInsensitive) && !ranges.isEmpty())
            ranges.last() = line.mid(14);
    }
    return ranges;
}

// A body of `length` bytes (a multiple of 10), sent as fast as the client takes it.
std::string filler(std::size_t length)
{
    // Repeat takes a count of pieces and length/10 rounds down, so only a multiple of 10 gives
    // exactly `length` bytes. For example, 2,000,000 gives 200,000 pieces.
    return Repeat("0123456789", length / 10);
}

// What a limit can let ahead of its pace for each transfer: the reply's
// buffer, which fills before the bucket is asked, and the bytes a reply
// still holds when its peer is done, which are read at once and owed.
constexpr qint64 kAheadPerTransfer = 256 * 1024;

// Converts the clock's nanoseconds to seconds as a double, so the pace checks can weigh bytes
// against fractions of a second.
double secondsSince(const QElapsedTimer& rClock)
{
    return static_cast<double>(rClock.nsecsElapsed()) / 1e9;
}

} // namespace

// Needed so TransferOutcome can be a QTest data column, a QFETCH target and a QVariant payload.
Q_DECLARE_METATYPE(TransferOutcome)

class TransferEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Each *_data slot adds rows, and QTest runs the slot of the same name once per row.
    void answers_data();
    void answers();
    void noByteGoesThroughAPlantedLink_data();
    void noByteGoesThroughAPlantedLink();
    void cancelAbortsAtOnceAndKeepsThePart();
    void aStalledPeerFailsTheTransfer();
    void moreThanFourWaitTheirTurn();
    void resumeAnswers_data();
    void resumeAnswers();
    void aBrokenDownloadIsContinued_data();
    void aBrokenDownloadIsContinued();
    void aLimitPacesAllTransfersTogether_data();
    void aLimitPacesAllTransfersTogether();
    void aLimitSetDuringATransferPacesTheRest();
    void liftingTheLimitFreesTheTransfersUnderWay();
    void overTlsTheRootsAndTheHostNameDecide_data();
    void overTlsTheRootsAndTheHostNameDecide();
    void filesOneAfterAnotherShareAConnection();
    void bytesPastTheAnnouncedLengthAreNoNextAnswer();

private:
    // Runs one transfer to its end.
    static TransferResult fetch(TransferEngine& rEngine, const TransferRequest& rRequest);
};

TransferResult TransferEngineTest::fetch(TransferEngine& rEngine, const TransferRequest& rRequest)
{
    // The spy exists before start(), so a finish emitted straight away is still caught.
    QSignalSpy finished(&rEngine, &TransferEngine::finished);
    const quint64 uiId = rEngine.start(rRequest);
    // Waits up to 20 s for exactly one finish. A timeout or a second finish returns a
    // default-constructed result instead of either signal's.
    if (!finished.wait(20000) || finished.size() != 1)
        return TransferResult{};
    // The first emission's first argument carries the TransferResult.
    const TransferResult result = finished.first().first().value<TransferResult>();
    // A result for an id other than the one just started is not returned either.
    return result.id == uiId ? result : TransferResult{};
}

void TransferEngineTest::initTestCase()
{
    // what the launcher trusts besides the system's roots, on both stacks
    QString qstrError;
    // initTestCase runs once before every case. The TLS rows that expect Delivered rely on this CA
    // file having been added, while the "untrusted" row uses a CA that is never added. qstrError
    // gives the reason if adding fails.
    QVERIFY2(TlsTrust::AddCaFile(QString::fromStdString(testsupport::TestCertificates::instance().caFile()),
                                 qstrError),
             qPrintable(qstrError));
}

void TransferEngineTest::answers_data()
{
    // Each row holds the peer's script, the outcome expected, and whether the result counts as
    // delivered.
    QTest::addColumn<QString>("script");
    QTest::addColumn<TransferOutcome>("outcome");
    QTest::addColumn<bool>("delivered");

    // 19 bytes announced and 19 sent.
    QTest::newRow("200 with its length delivers")
        << QString::fromStdString(Script({okWithLength(kBody.size())})) << TransferOutcome::Delivered << true;
    // No length is announced, so the connection's end closes the body, and the test expects that
    // to count as complete.
    QTest::newRow("200 to the connection's end delivers")
        << QString::fromStdString(Script({answer("HTTP/1.1 200 OK\r\nConnection: close")}))
        << TransferOutcome::Delivered << true;
    // A 302 is not taken as the file, even with a body of the full 19 bytes.
    QTest::newRow("a redirect's body is no package")
        << QString::fromStdString(
               Script({answer("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: " +
                              std::to_string(kBody.size()))}))
        << TransferOutcome::BadStatus << false;
    // A 204 carries an empty body, which the test expects to be refused as a status, not delivered
    // as an empty file.
    QTest::newRow("204 brings no file")
        << QString::fromStdString(Script({answer("HTTP/1.1 204 No Content", "")}))
        << TransferOutcome::BadStatus << false;
    QTest::newRow("an error page is no package")
        << QString::fromStdString(
               Script({answer("HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(kBody.size()))}))
        << TransferOutcome::BadStatus << false;
    // This request asks for no Range, so a 206 has no part it could continue.
    QTest::newRow("206 that nobody asked for")
        << QString::fromStdString(Script(
               {answer("HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(kBody.size()))}))
        << TransferOutcome::BadStatus << false;
    // 119 bytes announced and 19 sent before the close, so a short body counts as a network
    // failure.
    QTest::newRow("a body shorter than its length")
        << QString::fromStdString(Script({okWithLength(kBody.size() + 100)}))
        << TransferOutcome::NetworkFailure << false;
    // 4 of 1,000 announced bytes arrive, then the peer resets the connection.
    QTest::newRow("a connection reset mid-body")
        << QString::fromStdString(
               Script({Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nsome"), Reset()})}))
        << TransferOutcome::NetworkFailure << false;
}

void TransferEngineTest::answers()
{
    QFETCH(QString, script);
    QFETCH(TransferOutcome, outcome);
    QFETCH(bool, delivered);

    RawHttpPeer peer(script.toStdString());
    QTemporaryDir dir;
    // The target lies two folders deep; mkpath below creates them so the old file can be put there
    // first.
    const QString target = dir.filePath(QStringLiteral("Data/Docs/file.vlbz2"));
    // a file from before stays until a whole one replaces it
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(testsupport::writeFile(target, "the file from before"));

    TransferEngine engine;
    TransferRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/file.vlbz2").arg(peer.port()));
    request.targetPath = target;
    // With keepPartial off, no row may leave the .temp file behind, not even the failing ones, as
    // the final check demands.
    request.keepPartial = false;
    const TransferResult result = fetch(engine, request);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.delivered(), delivered);
    // Delivered rows find kBody in place of the old file. Every other row finds the old file
    // unchanged.
    QCOMPARE(testsupport::readFile(target),
             delivered ? QByteArray::fromStdString(kBody) : QByteArray("the file from before"));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".temp")));
}

void TransferEngineTest::noByteGoesThroughAPlantedLink_data()
{
    QTest::addColumn<QString>("link");    // planted below the data folder
    QTest::addColumn<QString>("leadsTo"); // below the folder outside; empty: that folder
    QTest::addColumn<QString>("target");  // below the data folder
    QTest::addColumn<TransferOutcome>("outcome");

    // The temporary name is a link to an outside file that exists. The test expects delivery, with
    // "victim" untouched.
    QTest::newRow("a link at the temporary name, to a file")
        << "Docs/file.vlbz2.temp"
        << "victim"
        << "Docs/file.vlbz2" << TransferOutcome::Delivered;
    // The link points to "new", which does not exist. Writing through it would create that file
    // outside, and the entry count afterwards would show it.
    QTest::newRow("a link at the temporary name, to no file yet")
        << "Docs/file.vlbz2.temp"
        << "new"
        << "Docs/file.vlbz2" << TransferOutcome::Delivered;
    // The final name itself is a link to "victim". The delivered file must replace the link, not
    // write through it.
    QTest::newRow("a link at the final name is replaced") << "Docs/file.vlbz2"
                                                          << "victim"
                                                          << "Docs/file.vlbz2" << TransferOutcome::Delivered;
    // An empty leadsTo makes Docs a link to the outside folder itself, and the test expects
    // NotCreated.
    QTest::newRow("a folder of the target is a link") << "Docs"
                                                      << ""
                                                      << "Docs/file.vlbz2" << TransferOutcome::NotCreated;
    // Docs/Sub is the link, and the target lies in More below it, a folder not yet there. Creating
    // it would put a folder outside.
    QTest::newRow("a folder deeper down is a link")
        << "Docs/Sub"
        << ""
        << "Docs/Sub/More/file.vlbz2" << TransferOutcome::NotCreated;
    // A dangling link: creating the missing folder through it would make "missing" appear outside.
    QTest::newRow("a link to a folder that does not exist")
        << "Docs"
        << "missing"
        << "Docs/file.vlbz2" << TransferOutcome::NotCreated;
}

// A link planted in the data folder leads no byte, nor a folder, outside it.
void TransferEngineTest::noByteGoesThroughAPlantedLink()
{
    QFETCH(QString, link);
    QFETCH(QString, leadsTo);
    QFETCH(QString, target);
    QFETCH(TransferOutcome, outcome);

    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString data = dir.filePath(QStringLiteral("Data/"));
    // Creates only the folders above the link. For "Docs/Sub" that is Data/Docs, so the link's own
    // path is still free for QFile::link.
    QVERIFY(QDir().mkpath(QFileInfo(data + link).path()));
    QVERIFY(testsupport::writeFile(outside.filePath(QStringLiteral("victim")), "not to be touched"));
    // An empty leadsTo links to the outside folder itself. Otherwise the link points to a name
    // within it, whether that name exists or not.
    QVERIFY(QFile::link(leadsTo.isEmpty() ? outside.path() : outside.filePath(leadsTo), data + link));

    RawHttpPeer peer(Script({okWithLength(kBody.size())}));
    TransferEngine engine;
    TransferRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/file.vlbz2").arg(peer.port()));
    request.targetPath = data + target;
    // confinedTo names the folder that no path of the transfer may leave through a link.
    request.confinedTo = data;
    const TransferResult result = fetch(engine, request);
    QCOMPARE(result.outcome, outcome);

    // the folder outside has what it had
    QDirIterator it(outside.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // The listing below includes hidden and system entries and every subfolder. Any file or folder
    // created through a link anywhere outside would show up, and only "victim" may be there.
    QStringList entries;
    while (it.hasNext())
        entries << QDir(outside.path()).relativeFilePath(it.next());
    QCOMPARE(entries, QStringList{QStringLiteral("victim")});
    QCOMPARE(testsupport::readFile(outside.filePath(QStringLiteral("victim"))),
             QByteArray("not to be touched"));
    if (outcome == TransferOutcome::Delivered)
    {
        // The final name must now be a plain file, even in the row where it was a link.
        QVERIFY(!QFileInfo(data + target).isSymLink());
        QCOMPARE(testsupport::readFile(data + target), QByteArray::fromStdString(kBody));
        QVERIFY(!QFileInfo::exists(data + target + QStringLiteral(".temp")));
    }
    else
    {
        // said, with the part that is a link
        QVERIFY2(result.detail.contains(QDir::toNativeSeparators(data + link)) &&
                     result.detail.contains(QLatin1String("symbolic link")),
                 qPrintable(result.detail));
        // A refused transfer leaves the planted link where it was.
        QVERIFY(QFileInfo(data + link).isSymLink());
    }
}

void TransferEngineTest::cancelAbortsAtOnceAndKeepsThePart()
{
    QTemporaryDir dir;
    // A file whose appearance lets the peer past WaitForFile. It is written last so the held
    // answer can go on to Close.
    const std::string go = dir.filePath(QStringLiteral("go")).toStdString();
    // Announces 100,000 bytes and sends 14, "the first part", then holds the rest until the go
    // file exists.
    RawHttpPeer peer(Script({Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nthe first part"),
                                     WaitForFile(go), Close()})}));
    const QString target = dir.filePath(QStringLiteral("big.vlbz2"));
    TransferEngine engine;
    TransferRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/big.vlbz2").arg(peer.port()));
    request.targetPath = target;
    QSignalSpy finished(&engine, &TransferEngine::finished);
    const quint64 uiId = engine.start(request);
    // Waits until bytes are on disk under .temp, so the cancel falls mid-body.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target + QStringLiteral(".temp")).size() > 0, 20000);
    engine.cancel(uiId);
    // the peer still holds the rest back: the end comes from the cancel
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().value<TransferResult>().outcome, TransferOutcome::Canceled);
    // keepPartial is left at its default here, and the test expects the part kept with exactly the
    // 14 bytes received.
    QCOMPARE(testsupport::readFile(target + QStringLiteral(".temp")), QByteArray("the first part"));
    QVERIFY(!QFileInfo::exists(target));
    testsupport::writeFile(QString::fromStdString(go), "go");
}

void TransferEngineTest::aStalledPeerFailsTheTransfer()
{
    QTemporaryDir dir;
    const std::string go = dir.filePath(QStringLiteral("go")).toStdString();
    // the head and a part, then nothing until the test ends
    RawHttpPeer peer(Script({Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nthe first part"),
                                     WaitForFile(go), Close()})}));
    const QString target = dir.filePath(QStringLiteral("stalled.vlbz2"));
    TransferEngine engine;
    TransferRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/stalled.vlbz2").arg(peer.port()));
    request.targetPath = target;
    // 300 ms without a byte ends the transfer. The detail states that time in seconds, so 300 ms
    // reads "0.3 s".
    request.stallTimeoutMs = 300;
    const TransferResult result = fetch(engine, request);
    QCOMPARE(result.outcome, TransferOutcome::NetworkFailure);
    QCOMPARE(result.detail, QStringLiteral("nothing arrived for 0.3 s"));
    QVERIFY(!QFileInfo::exists(target));
    // Releases the held answer so the peer can finish.
    testsupport::writeFile(QString::fromStdString(go), "go");
}

void TransferEngineTest::moreThanFourWaitTheirTurn()
{
    QTemporaryDir dir;
    const std::string go = dir.filePath(QStringLiteral("go")).toStdString();
    // every answer waits for the go-ahead
    RawHttpPeer peer(Script(
        {Answer({WaitForFile(go), Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody.size()) +
                                       "\r\n\r\n" + kBody)})}));
    TransferEngine engine;
    QSignalSpy finished(&engine, &TransferEngine::finished);
    // Six transfers start together with one scripted answer for them all. None can finish before
    // the go file, because every answer waits for it first.
    for (int i = 0; i < 6; ++i)
    {
        TransferRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/f%2").arg(peer.port()).arg(i));
        request.targetPath = dir.filePath(QStringLiteral("f%1").arg(i));
        engine.start(request);
    }
    // Waits until the request for f3, the fourth, has reached the peer.
    QVERIFY(peer.waitForLog("/f3"));
    // four are asked for; the fifth waits for one of them to end
    QVERIFY(peer.log().find("/f4") == std::string::npos);
    // Releases every answer, and each finish frees a place for a waiting transfer.
    testsupport::writeFile(QString::fromStdString(go), "go");
    // All six must finish within 20 s, the last two only after earlier ones have ended.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 6, 20000);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("f%1").arg(i))),
                 QByteArray::fromStdString(kBody));
}

void TransferEngineTest::resumeAnswers_data()
{
    QTest::addColumn<QByteArray>("part");   // what is on disk under the temporary name
    QTest::addColumn<QByteArray>("record"); // beside it; "@URL@" is the request's URL
    QTest::addColumn<QString>("script");
    QTest::addColumn<TransferOutcome>("outcome");
    QTest::addColumn<QByteArray>("file");    // delivered under the final name
    QTest::addColumn<QStringList>("ranges"); // asked for, per request
    QTest::addColumn<bool>("partStays");     // a failure leaves the part and its record

    const QByteArray part = QByteArray::fromStdString(kPart);
    const QByteArray whole = QByteArray::fromStdString(kBody);
    const QByteArray changed = QByteArray::fromStdString(kChanged);
    // A record for kBody: the placeholder URL, its 19 bytes and ETag "e1", one key per line.
    const QByteArray record = "url=@URL@\nlength=19\netag=\"e1\"\n";
    // Turns a list of answers into the script string a row carries.
    const auto script = [](std::initializer_list<std::string> answers)
    { return QString::fromStdString(Script(answers)); };
    // The six bytes from 13 on, answering the range a 13-byte part asks for.
    const std::string rest = partial("bytes 13-18/19", kRest);
    // A 200 with a new ETag and kChanged, which is what a server sends when the If-Range validator
    // no longer matches.
    const std::string fresh = answer(
        "HTTP/1.1 200 OK\r\nETag: \"e2\"\r\nContent-Length: " + std::to_string(kChanged.size()), kChanged);
    // kBody whole, for rows where the part is dropped and the file is fetched from the start.
    const std::string freshWhole = okWithLength(kBody.size());

    // The 13-byte part and the six new bytes make kBody, whose digest is expected, so the bytes
    // kept from before are checked too.
    QTest::newRow("206 from the part's end is appended, the digest covers the whole")
        << part << record << script({rest}) << TransferOutcome::Delivered << whole << QStringList{"bytes=13-"}
        << false;
    // The record has only a date, so the date goes out as If-Range. The 206's own ETag "any" is
    // not compared with anything.
    QTest::newRow("a record without an ETag asks with its date")
        << part << QByteArray("url=@URL@\nlength=19\nlast-modified=Tue, 01 Dec 2026 10:00:00 GMT\n")
        << script({partial("bytes 13-18/19", kRest, "\"any\"")}) << TransferOutcome::Delivered << whole
        << QStringList{"bytes=13-"} << false;
    // A 200 to a range request drops the part, and kChanged, 27 bytes, becomes the file.
    QTest::newRow("200: the file changed, it starts over")
        << part << record << script({fresh}) << TransferOutcome::Delivered << changed
        << QStringList{"bytes=13-"} << false;
    // The part already holds all 19 bytes, so the range asked starts at 19, past the end. A 416
    // that names a total of 19 agrees, and the part becomes the file.
    QTest::newRow("416 on a whole part delivers it")
        << whole << record
        << script({answer(
               "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */19\r\nContent-Length: 0", "")})
        << TransferOutcome::Delivered << whole << QStringList{"bytes=19-"} << false;
    // The 416 names a total of 10 against the recorded 19. The part is dropped, and a second,
    // plain request, logged as "-", fetches the file whole.
    QTest::newRow("416 on a part that is not whole: it goes, the file comes again")
        << part << record
        << script(
               {answer("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */10\r\nContent-Length: 0",
                       ""),
                freshWhole})
        << TransferOutcome::Delivered << whole << QStringList{"bytes=13-", "-"} << false;
    // 19 bytes on disk, so the range starts at 19 and the 416 agrees on the length. The part's
    // digest is not kBody's, though, so it goes and a plain request follows.
    QTest::newRow("416 on a part of the full length but another digest: it comes again")
        << QByteArray("nineteen wrong byte") << record
        << script(
               {answer("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */19\r\nContent-Length: 0",
                       ""),
                freshWhole})
        << TransferOutcome::Delivered << whole << QStringList{"bytes=19-", "-"} << false;
    // Without a record nothing ties the part to this file, so no Range is sent.
    QTest::newRow("a part without its record is fetched whole")
        << part << QByteArray() << script({freshWhole}) << TransferOutcome::Delivered << whole
        << QStringList{"-"} << false;
    // Unreadable record contents are treated as if there were no record.
    QTest::newRow("a record that cannot be read is no record")
        << part << QByteArray("\x01\x02 not a record") << script({freshWhole}) << TransferOutcome::Delivered
        << whole << QStringList{"-"} << false;
    // The record names another URL, so its part is not continued.
    QTest::newRow("a record for another URL")
        << part << QByteArray("url=http://127.0.0.1:1/other.vlbz2\nlength=19\netag=\"e1\"\n")
        << script({freshWhole}) << TransferOutcome::Delivered << whole << QStringList{"-"} << false;
    // The record says 25 bytes while the request expects 19.
    QTest::newRow("a record for another length than the file must have")
        << part << QByteArray("url=@URL@\nlength=25\netag=\"e1\"\n") << script({freshWhole})
        << TransferOutcome::Delivered << whole << QStringList{"-"} << false;
    // 21 bytes on disk against a recorded 19: more than the file can have, so the download starts
    // over.
    QTest::newRow("a part longer than its record's length")
        << QByteArray("twenty-one bytes, too") << record << script({freshWhole}) << TransferOutcome::Delivered
        << whole << QStringList{"-"} << false;
    // No record, so no Range is asked. A 206 anyway fails with BadStatus, and partStays being
    // false means the part goes too.
    QTest::newRow("206 that was not asked for fails, and takes the part along")
        << part << QByteArray() << script({rest}) << TransferOutcome::BadStatus << QByteArray()
        << QStringList{"-"} << false;
    // The range starts at 10, not 13, so appending would put bytes in the wrong place.
    QTest::newRow("206 that does not start at the part's end fails")
        << part << record << script({partial("bytes 10-18/19", kBody.substr(10))})
        << TransferOutcome::BadStatus << QByteArray() << QStringList{"bytes=13-"} << false;
    // The total is 25 against the recorded 19.
    QTest::newRow("206 of a file of another length fails")
        << part << record << script({partial("bytes 13-24/25", kRest + "123456")})
        << TransferOutcome::BadStatus << QByteArray() << QStringList{"bytes=13-"} << false;
    // ETag "e2" against the recorded "e1".
    QTest::newRow("206 of another ETag fails")
        << part << record << script({partial("bytes 13-18/19", kRest, "\"e2\"")})
        << TransferOutcome::BadStatus << QByteArray() << QStringList{"bytes=13-"} << false;
    // A 503 on the resume keeps both part and record, with the part's bytes unchanged.
    QTest::newRow("a server error leaves the part for the next attempt")
        << part << record
        << script({answer("HTTP/1.1 503 Service Unavailable\r\nContent-Length: " +
                          std::to_string(kBody.size()))})
        << TransferOutcome::BadStatus << QByteArray() << QStringList{"bytes=13-"} << true;
}

// What a part and its record from an earlier attempt, and the server's
// answer, make of the next attempt.
void TransferEngineTest::resumeAnswers()
{
    QFETCH(QByteArray, part);
    QFETCH(QByteArray, record);
    QFETCH(QString, script);
    QFETCH(TransferOutcome, outcome);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, ranges);
    QFETCH(bool, partStays);

    RawHttpPeer peer(script.toStdString());
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Data/file.vlbz2"));
    const QString temp = target + QStringLiteral(".temp");
    const QString state = temp + QStringLiteral(".state");
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/file.vlbz2").arg(peer.port()));
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(testsupport::writeFile(temp, part));
    // An empty record column means no record file at all. Otherwise @URL@ becomes the encoded URL
    // this request will carry, so a matching record names exactly this URL.
    if (!record.isEmpty())
        QVERIFY(testsupport::writeFile(state, QByteArray(record).replace("@URL@", url.toEncoded())));

    TransferEngine engine;
    TransferRequest request;
    request.url = url;
    request.targetPath = target;
    request.confinedTo = dir.filePath(QStringLiteral("Data"));
    request.resume = true;
    const QByteArray whole = QByteArray::fromStdString(kBody);
    // what the file must be, when it is known: the part is part of the digest
    if (file.isEmpty() || file == whole)
        request.expectedSize = whole.size();
    // Failing rows, whose file column is empty, still expect kBody's digest.
    request.expectedSha256 = sha256(file.isEmpty() ? whole : file);
    const TransferResult result = fetch(engine, request);
    QVERIFY2(result.outcome == outcome, qPrintable(result.detail));
    QCOMPARE(rangesAsked(peer.log()), ranges);
    // When the first request carried a Range, the test also looks for If-Range in the log,
    // matching header names in any case. It expects the record's ETag if the record has one, else
    // its date.
    if (ranges.first() != QLatin1String("-"))
    {
        const QString qstrValidator = record.contains("etag=")
                                          ? QStringLiteral("\"e1\"")
                                          : QStringLiteral("Tue, 01 Dec 2026 10:00:00 GMT");
        QVERIFY(QString::fromStdString(peer.log())
                    .split(QLatin1Char('\n'))
                    .contains(QStringLiteral("header If-Range: ") + qstrValidator, Qt::CaseInsensitive));
    }
    if (outcome == TransferOutcome::Delivered)
    {
        QCOMPARE(testsupport::readFile(target), file);
        QVERIFY(!QFileInfo::exists(temp));
        QVERIFY(!QFileInfo::exists(state));
    }
    else
    {
        QVERIFY(!QFileInfo::exists(target));
        // On failure, the part and its record stay or go together.
        QCOMPARE(QFileInfo::exists(temp), partStays);
        QCOMPARE(QFileInfo::exists(state), partStays);
        if (partStays)
            QCOMPARE(testsupport::readFile(temp), part);
    }
}

void TransferEngineTest::aBrokenDownloadIsContinued_data()
{
    QTest::addColumn<int>("arrived");
    QTest::addColumn<bool>("continued");

    QTest::newRow("2 MiB arrived: the rest is asked for") << 2 * 1024 * 1024 << true;
    // a record would cost more than fetching so little again
    QTest::newRow("100 KiB arrived: no record, the file comes whole") << 100 * 1024 << false;
}

// A download that stops halfway leaves its part and a record written by the
// engine; the next attempt continues it, and the file is whole and right.
void TransferEngineTest::aBrokenDownloadIsContinued()
{
    QFETCH(int, arrived);
    QFETCH(bool, continued);

    // 3 MiB is 3,145,728 bytes, 196,608 blocks of 16.
    const int iSize = 3 * 1024 * 1024;
    const std::string block = "0123456789abcdef";
    const std::string head =
        "HTTP/1.1 200 OK\r\nETag: \"big-1\"\r\nContent-Length: " + std::to_string(iSize) + "\r\n\r\n";
    // The bytes the second answer owes: 1,048,576 in the 2 MiB row, 3,043,328 in the 100 KiB row.
    const std::size_t uiRest = static_cast<std::size_t>(iSize - arrived);
    // A 206 from `arrived` to the last byte under the same ETag, for example bytes
    // 2097152-3145727/3145728.
    const std::string restHead = "HTTP/1.1 206 Partial Content\r\nETag: \"big-1\"\r\nContent-Range: bytes " +
                                 std::to_string(arrived) + "-" + std::to_string(iSize - 1) + "/" +
                                 std::to_string(iSize) + "\r\nContent-Length: " + std::to_string(uiRest) +
                                 "\r\n\r\n";
    // the first answer stops halfway, until the test has gone; the rest
    // comes in other bytes, so that the file shows where each part went
    QTemporaryDir dir;
    const std::string go = dir.filePath(QStringLiteral("go")).toStdString();
    // The first answer sends arrived/16 blocks of digits and then holds until the go file exists.
    // The second answer is either the letter blocks from `arrived` on or the whole file in digits
    // again.
    RawHttpPeer peer(
        Script({Answer({Send(head), Repeat(block, arrived / block.size()), WaitForFile(go), Close()}),
                continued ? Answer({Send(restHead), Repeat("ABCDEFGHIJKLMNOP", uiRest / 16)})
                          : Answer({Send(head), Repeat(block, iSize / block.size())})}));
    // Digits for the first part, then letters only if the rest was appended. A rest placed
    // wrongly, or a file refetched in the continued row, gives another digest.
    QByteArray expected = QByteArray::fromStdString(block).repeated(arrived / 16);
    expected += continued ? QByteArray("ABCDEFGHIJKLMNOP").repeated(static_cast<int>(uiRest / 16))
                          : QByteArray::fromStdString(block).repeated(static_cast<int>(uiRest / 16));

    const QString target = dir.filePath(QStringLiteral("big.vlbz2"));
    TransferEngine engine;
    TransferRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/big.vlbz2").arg(peer.port()));
    request.targetPath = target;
    request.resume = true;
    request.expectedSize = iSize;
    request.expectedSha256 = sha256(expected);
    {
        // stopped as a launcher that quits stops it
        QSignalSpy finished(&engine, &TransferEngine::finished);
        const quint64 uiId = engine.start(request);
        // Waits until exactly `arrived` bytes are on disk, the point where the first answer holds,
        // so the cancel cuts there.
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(target + QStringLiteral(".temp")).size(), qint64(arrived), 20000);
        engine.cancel(uiId);
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().first().value<TransferResult>().outcome, TransferOutcome::Canceled);
    }
    QCOMPARE(QFileInfo(target + QStringLiteral(".temp")).size(), qint64(arrived));
    // The test expects the engine to write a record for the 2 MiB part but none for the 100 KiB
    // one.
    QCOMPARE(QFileInfo::exists(target + QStringLiteral(".temp.state")), continued);
    if (continued)
    {
        const QByteArray record = testsupport::readFile(target + QStringLiteral(".temp.state"));
        // The record's lines are compared with the request's encoded URL, the full length and the
        // first answer's ETag.
        QVERIFY2(record.contains("url=" + request.url.toEncoded() + '\n') &&
                     record.contains("length=" + QByteArray::number(iSize) + '\n') &&
                     record.contains("etag=\"big-1\"\n"),
                 record.constData());
    }

    // The same request again. The peer's first answer still holds, so this attempt is served by
    // the script's second answer.
    const TransferResult result = fetch(engine, request);
    QVERIFY2(result.delivered(), qPrintable(result.detail));
    // resumedFrom reports where the second attempt began: 2,097,152 when continued, else 0.
    QCOMPARE(result.resumedFrom, continued ? qint64(arrived) : qint64(0));
    // The first request had no Range. The second asks "bytes=2097152-", or again nothing.
    QCOMPARE(rangesAsked(peer.log()),
             (QStringList{"-", continued ? QStringLiteral("bytes=%1-").arg(arrived) : QStringLiteral("-")}));
    QVERIFY(testsupport::readFile(target) == expected);
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".temp")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".temp.state")));
    // Lets the held first answer end so the peer can finish.
    testsupport::writeFile(QString::fromStdString(go), "go");
}

void TransferEngineTest::aLimitPacesAllTransfersTogether_data()
{
    QTest::addColumn<int>("transfers");
    QTest::addColumn<int>("length");
    QTest::addColumn<qint64>("limit");

    // 2,000,000 bytes at 1,000,000 B/s.
    QTest::newRow("one transfer at 1 MB/s") << 1 << 2000000 << qint64(1000000);
    // Four transfers of 600,000 bytes, 2,400,000 together, at 1,200,000 B/s.
    QTest::newRow("four transfers share 1.2 MB/s") << 4 << 600000 << qint64(1200000);
}

// Whatever the clock of the test says, the bytes received never run ahead of
// the limit by more than the replies' buffers, from the moment the limit was
// set; so the whole takes at least the time the limit gives it.
void TransferEngineTest::aLimitPacesAllTransfersTogether()
{
    QFETCH(int, transfers);
    QFETCH(int, length);
    QFETCH(qint64, limit);

    RawHttpPeer peer(
        Script({Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"),
                        filler(static_cast<std::size_t>(length)), Close()})}));
    QTemporaryDir dir;
    TransferEngine engine;
    QSignalSpy finished(&engine, &TransferEngine::finished);
    // The lead all transfers together may take: 262,144 bytes for one, 1,048,576 for four.
    const qint64 iAhead = transfers * kAheadPerTransfer;
    QElapsedTimer clock;
    // The latest count per transfer id. The limit governs their sum, not any single transfer.
    QMap<quint64, qint64> received;
    QString qstrOverrun;
    connect(&engine, &TransferEngine::progress, this,
            [&](quint64 uiId, qint64 iReceived, qint64)
            {
                received[uiId] = iReceived;
                qint64 iSum = 0;
                for (const qint64 iBytes : received)
                    iSum += iBytes;
                // The bytes the limit permits by now. For example, one transfer after 0.5 s at
                // 1,000,000 B/s may have 500,000 + 262,144 = 762,144.
                const double dAllowed = static_cast<double>(limit) * secondsSince(clock) + iAhead;
                // Only the first overrun is kept, with its time, for the failure message.
                if (iSum > dAllowed && qstrOverrun.isEmpty())
                    qstrOverrun =
                        QStringLiteral("%1 bytes had arrived after %2 s").arg(iSum).arg(secondsSince(clock));
            });

    // The clock starts just before the limit is set, so the allowance is, if anything, slightly
    // larger.
    clock.start();
    // Set before any transfer starts, so every byte received counts against the limit.
    engine.setRateLimit(limit);
    QCOMPARE(engine.rateLimit(), limit);
    for (int i = 0; i < transfers; ++i)
    {
        TransferRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/f%2").arg(peer.port()).arg(i));
        request.targetPath = dir.filePath(QStringLiteral("f%1").arg(i));
        engine.start(request);
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), transfers, 60000);
    const double dSeconds = secondsSince(clock);

    for (const QList<QVariant>& rArguments : finished)
        QVERIFY(rArguments.first().value<TransferResult>().delivered());
    for (int i = 0; i < transfers; ++i)
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("f%1").arg(i))).size(), qint64(length));
    QVERIFY2(qstrOverrun.isEmpty(), qPrintable(qstrOverrun));
    // The least time: (2,000,000 − 262,144) / 1,000,000 ≈ 1.74 s for one transfer, and (2,400,000
    // − 1,048,576) / 1,200,000 ≈ 1.13 s for four.
    const double dLeast =
        static_cast<double>(qint64(transfers) * length - iAhead) / static_cast<double>(limit);
    QVERIFY2(
        dSeconds >= dLeast,
        qPrintable(
            QStringLiteral("done after %1 s; the limit allows no less than %2 s").arg(dSeconds).arg(dLeast)));
}

// A limit set while a transfer runs holds for the rest of it.
void TransferEngineTest::aLimitSetDuringATransferPacesTheRest()
{
    QTemporaryDir dir;
    const std::string go = dir.filePath(QStringLiteral("go")).toStdString();
    // These 100,000 bytes arrive before the limit and are not timed. Only the 2,000,000 after it
    // are paced.
    const int iFirst = 100000;
    const int iRest = 2000000;
    const qint64 iLimit = 1000000;
    // the first part at once; the rest when the test says so; a small file
    // shows that the engine has taken the limit
    RawHttpPeer peer(
        "{\"routes\": {\"/probe\": " + okWithLength(kBody.size()) + "}, \"answers\": [" +
        Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(iFirst + iRest) + "\r\n\r\n"),
                filler(iFirst), WaitForFile(go), filler(iRest), Close()}) +
        "]}");
    TransferEngine engine;
    QSignalSpy finished(&engine, &TransferEngine::finished);
    TransferRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/big").arg(peer.port()));
    request.targetPath = dir.filePath(QStringLiteral("big"));
    const quint64 uiBig = engine.start(request);
    // the file is written as the bytes come
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(request.targetPath + QStringLiteral(".temp")).size(), qint64(iFirst),
                              20000);

    // Timing starts only now, so the unlimited first part does not count.
    QElapsedTimer clock;
    clock.start();
    engine.setRateLimit(iLimit);
    // asked for after the limit, so taken after it
    TransferRequest probe;
    probe.url = QUrl(QStringLiteral("http://127.0.0.1:%1/probe").arg(peer.port()));
    probe.targetPath = dir.filePath(QStringLiteral("probe"));
    engine.start(probe);
    // Once the probe has reached the peer the rest is released, so the held bytes cannot come
    // before the limit was set.
    QVERIFY(peer.waitForLog("/probe"));
    testsupport::writeFile(go, "go");

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);
    const double dSeconds = secondsSince(clock);
    for (const QList<QVariant>& rArguments : finished)
    {
        const TransferResult result = rArguments.first().value<TransferResult>();
        QVERIFY2(result.delivered(), qPrintable(result.detail));
        // The big transfer must have all 2,100,000 bytes, including the first part received before
        // the limit.
        if (result.id == uiBig)
            QCOMPARE(result.bytes, qint64(iFirst + iRest));
    }
    // (2,000,000 − 2 × 262,144) / 1,000,000 ≈ 1.48 s, allowing one lead each for the big transfer
    // and the probe.
    const double dLeast = static_cast<double>(iRest - 2 * kAheadPerTransfer) / static_cast<double>(iLimit);
    QVERIFY2(
        dSeconds >= dLeast,
        qPrintable(
            QStringLiteral("done after %1 s; the limit allows no less than %2 s").arg(dSeconds).arg(dLeast)));
}

// Lifting the limit lets a transfer that waits for its budget read on at once.
void TransferEngineTest::liftingTheLimitFreesTheTransfersUnderWay()
{
    // 40 s at the limit
    const int iLength = 4000000;
    RawHttpPeer peer(
        Script({Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(iLength) + "\r\n\r\n"),
                        filler(iLength), Close()})}));
    QTemporaryDir dir;
    TransferEngine engine;
    QSignalSpy finished(&engine, &TransferEngine::finished);
    QSignalSpy progress(&engine, &TransferEngine::progress);
    engine.setRateLimit(100000);
    TransferRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/big").arg(peer.port()));
    request.targetPath = dir.filePath(QStringLiteral("big"));
    engine.start(request);
    // The first progress shows the transfer is running under the limit before the limit is lifted.
    QVERIFY(progress.wait(20000));

    // 0 lifts the limit, and rateLimit reports it back as 0.
    engine.setRateLimit(0);
    QCOMPARE(engine.rateLimit(), qint64(0));
    // 20 s is half the limited time, so finishing within it shows the lift reached the running
    // transfer.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    const TransferResult result = finished.first().first().value<TransferResult>();
    QVERIFY2(result.delivered(), qPrintable(result.detail));
    QCOMPARE(result.bytes, qint64(iLength));
}

void TransferEngineTest::overTlsTheRootsAndTheHostNameDecide_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QString>("host");
    QTest::addColumn<TransferOutcome>("outcome");

    QTest::newRow("a certificate of the test CA for the address")
        << "server"
        << "127.0.0.1" << TransferOutcome::Delivered;
    QTest::newRow("a certificate of the test CA for the name") << "server"
                                                               << "localhost" << TransferOutcome::Delivered;
    // Signed by a CA that initTestCase never added.
    QTest::newRow("a certificate of a CA nobody trusts") << "untrusted"
                                                         << "127.0.0.1" << TransferOutcome::NetworkFailure;
    // From the trusted CA, but the test expects it not to match 127.0.0.1.
    QTest::newRow("a certificate for another name") << "other"
                                                    << "127.0.0.1" << TransferOutcome::NetworkFailure;
}

// The roots are the system's and the launcher's extra file, and the
// certificate must name the host; a refused peer gets no byte written.
void TransferEngineTest::overTlsTheRootsAndTheHostNameDecide()
{
    QFETCH(QString, certificate);
    QFETCH(QString, host);
    QFETCH(TransferOutcome, outcome);

    testsupport::NginxServer::Options options;
    options.certificate = certificate.toStdString();
    testsupport::NginxServer nginx(options);
    testsupport::writeFile(nginx.root() + "/file.vlbz2", kBody);
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("file.vlbz2"));
    TransferEngine engine;
    TransferRequest request;
    request.url = QUrl(QStringLiteral("https://%1:%2/file.vlbz2").arg(host).arg(nginx.tlsPort()));
    request.targetPath = target;
    // Resume is on, yet the final check still expects no .temp after a refused handshake.
    request.resume = true;
    const TransferResult result = fetch(engine, request);
    QVERIFY2(result.outcome == outcome, qPrintable(result.detail));
    if (outcome == TransferOutcome::Delivered)
        QCOMPARE(testsupport::readFile(target), QByteArray::fromStdString(kBody));
    else
        QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral(".temp")));
}

// Small packages one after another do not pay for a TLS handshake each: the
// connection of the first carries the next ones.
void TransferEngineTest::filesOneAfterAnotherShareAConnection()
{
    testsupport::TempDir logs;
    const std::string log = logs.file("access.log");
    testsupport::NginxServer::Options options;
    // Logs each request as the connection's request count and its URI, so one connection reused
    // shows 1, 2, 3.
    options.httpExtra = "  log_format requests '$connection_requests|$request_uri';\n";
    options.serverExtra = "    access_log " + log + " requests;\n";
    testsupport::NginxServer nginx(options);
    QTemporaryDir dir;
    TransferEngine engine;
    // Each fetch waits for its finish before the next starts, so the files go strictly one after
    // another.
    for (int i = 0; i < 3; ++i)
    {
        const std::string body = kBody + std::to_string(i);
        testsupport::writeFile(nginx.root() + "/f" + std::to_string(i), body);
        TransferRequest request;
        request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/f%2").arg(nginx.tlsPort()).arg(i));
        request.targetPath = dir.filePath(QStringLiteral("f%1").arg(i));
        const TransferResult result = fetch(engine, request);
        QVERIFY2(result.delivered(), qPrintable(result.detail));
        QCOMPARE(testsupport::readFile(request.targetPath), QByteArray::fromStdString(body));
    }
    // Waits for three lines, because nginx may write the log after the answer has gone.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(testsupport::readFile(log)).trimmed().split('\n').size(),
                              3, 10000);
    // A new connection would start its count at 1 again, so "1, 2, 3" proves a single connection
    // carried all three.
    QCOMPARE(QString::fromStdString(testsupport::readFile(log)), QStringLiteral("1|/f0\n2|/f1\n3|/f2\n"));
}

// A peer that sends more than it announced: the file is what was announced,
// and the surplus is not read as the answer to the next request.
void TransferEngineTest::bytesPastTheAnnouncedLengthAreNoNextAnswer()
{
    // A whole second answer, announcing 5 bytes of the six in "forged", sent straight after kBody.
    const std::string surplus = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nforged";
    // The first answer carries the surplus. The script's second answer is the real one for /f1.
    RawHttpPeer peer(Script({Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                          std::to_string(kBody.size()) + "\r\n\r\n" + kBody + surplus)}),
                             okWithLength(kBody.size())}));
    QTemporaryDir dir;
    TransferEngine engine;
    // Both files must be kBody. Had the surplus been read as the next answer, f1 would hold
    // "forge".
    for (int i = 0; i < 2; ++i)
    {
        TransferRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/f%2").arg(peer.port()).arg(i));
        request.targetPath = dir.filePath(QStringLiteral("f%1").arg(i));
        // With keepPartial off, a failed attempt leaves nothing under either name.
        request.keepPartial = false;
        const TransferResult result = fetch(engine, request);
        QVERIFY2(result.delivered(), qPrintable(QStringLiteral("file %1: %2").arg(i).arg(result.detail)));
        QCOMPARE(testsupport::readFile(request.targetPath), QByteArray::fromStdString(kBody));
    }
}

// The engine's signals and QSignalSpy waits need an event loop, and this macro provides one with a
// QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TransferEngineTest)
#include "transfer_engine_test.moc"
