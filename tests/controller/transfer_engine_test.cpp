// The transfer engine against a scripted peer: which answers deliver a file,
// which are failures of that file, and what each leaves on disk. No window.
#include "controller/TransferEngine.h"
#include "tests/net/http/raw_http_peer.h"
#include "tests/support/TestFiles.h"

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

const std::string kBody = "the package's bytes";

std::string answer(const std::string& head, const std::string& body = kBody)
{
    return Answer({Send(head + "\r\n\r\n" + body), Close()});
}

std::string okWithLength(std::size_t length)
{
    return answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length));
}

// A body of `length` bytes (a multiple of 10), sent as fast as the client takes it.
std::string filler(std::size_t length)
{
    return Repeat("0123456789", length / 10);
}

// What a limit can let ahead of its pace for each transfer: the reply's
// buffer, which fills before the bucket is asked, and the bytes a reply
// still holds when its peer is done, which are read at once and owed.
constexpr qint64 kAheadPerTransfer = 256 * 1024;

double secondsSince(const QElapsedTimer& rClock)
{
    return static_cast<double>(rClock.nsecsElapsed()) / 1e9;
}

} // namespace

Q_DECLARE_METATYPE(TransferOutcome)

class TransferEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void noByteGoesThroughAPlantedLink_data();
    void noByteGoesThroughAPlantedLink();
    void cancelAbortsAtOnceAndKeepsThePart();
    void aStalledPeerFailsTheTransfer();
    void moreThanFourWaitTheirTurn();
    void aLimitPacesAllTransfersTogether_data();
    void aLimitPacesAllTransfersTogether();
    void aLimitSetDuringATransferPacesTheRest();
    void liftingTheLimitFreesTheTransfersUnderWay();

private:
    // Runs one transfer to its end.
    static TransferResult fetch(TransferEngine& rEngine, const TransferRequest& rRequest);
};

TransferResult TransferEngineTest::fetch(TransferEngine& rEngine, const TransferRequest& rRequest)
{
    QSignalSpy finished(&rEngine, &TransferEngine::finished);
    const quint64 uiId = rEngine.start(rRequest);
    if (!finished.wait(20000) || finished.size() != 1)
        return TransferResult{};
    const TransferResult result = finished.first().first().value<TransferResult>();
    return result.id == uiId ? result : TransferResult{};
}

void TransferEngineTest::answers_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<TransferOutcome>("outcome");
    QTest::addColumn<bool>("delivered");

    QTest::newRow("200 with its length delivers")
        << QString::fromStdString(Script({okWithLength(kBody.size())})) << TransferOutcome::Delivered << true;
    QTest::newRow("200 to the connection's end delivers")
        << QString::fromStdString(Script({answer("HTTP/1.1 200 OK\r\nConnection: close")}))
        << TransferOutcome::Delivered << true;
    QTest::newRow("a redirect's body is no package")
        << QString::fromStdString(
               Script({answer("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: " +
                              std::to_string(kBody.size()))}))
        << TransferOutcome::BadStatus << false;
    QTest::newRow("204 brings no file")
        << QString::fromStdString(Script({answer("HTTP/1.1 204 No Content", "")}))
        << TransferOutcome::BadStatus << false;
    QTest::newRow("an error page is no package")
        << QString::fromStdString(
               Script({answer("HTTP/1.1 404 Not Found\r\nContent-Length: " + std::to_string(kBody.size()))}))
        << TransferOutcome::BadStatus << false;
    QTest::newRow("206 that nobody asked for")
        << QString::fromStdString(Script(
               {answer("HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(kBody.size()))}))
        << TransferOutcome::BadStatus << false;
    QTest::newRow("a body shorter than its length")
        << QString::fromStdString(Script({okWithLength(kBody.size() + 100)}))
        << TransferOutcome::NetworkFailure << false;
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
    const QString target = dir.filePath(QStringLiteral("Data/Docs/file.vlbz2"));
    // a file from before stays until a whole one replaces it
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(testsupport::writeFile(target, "the file from before"));

    TransferEngine engine;
    TransferRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/file.vlbz2").arg(peer.port()));
    request.targetPath = target;
    request.keepPartial = false;
    const TransferResult result = fetch(engine, request);
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.delivered(), delivered);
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

    QTest::newRow("a link at the temporary name, to a file")
        << "Docs/file.vlbz2.temp"
        << "victim"
        << "Docs/file.vlbz2" << TransferOutcome::Delivered;
    QTest::newRow("a link at the temporary name, to no file yet")
        << "Docs/file.vlbz2.temp"
        << "new"
        << "Docs/file.vlbz2" << TransferOutcome::Delivered;
    QTest::newRow("a link at the final name is replaced") << "Docs/file.vlbz2"
                                                          << "victim"
                                                          << "Docs/file.vlbz2" << TransferOutcome::Delivered;
    QTest::newRow("a folder of the target is a link") << "Docs"
                                                      << ""
                                                      << "Docs/file.vlbz2" << TransferOutcome::NotCreated;
    QTest::newRow("a folder deeper down is a link")
        << "Docs/Sub"
        << ""
        << "Docs/Sub/More/file.vlbz2" << TransferOutcome::NotCreated;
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
    QVERIFY(QDir().mkpath(QFileInfo(data + link).path()));
    QVERIFY(testsupport::writeFile(outside.filePath(QStringLiteral("victim")), "not to be touched"));
    QVERIFY(QFile::link(leadsTo.isEmpty() ? outside.path() : outside.filePath(leadsTo), data + link));

    RawHttpPeer peer(Script({okWithLength(kBody.size())}));
    TransferEngine engine;
    TransferRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/file.vlbz2").arg(peer.port()));
    request.targetPath = data + target;
    request.confinedTo = data;
    const TransferResult result = fetch(engine, request);
    QCOMPARE(result.outcome, outcome);

    // the folder outside has what it had
    QDirIterator it(outside.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QStringList entries;
    while (it.hasNext())
        entries << QDir(outside.path()).relativeFilePath(it.next());
    QCOMPARE(entries, QStringList{QStringLiteral("victim")});
    QCOMPARE(testsupport::readFile(outside.filePath(QStringLiteral("victim"))),
             QByteArray("not to be touched"));
    if (outcome == TransferOutcome::Delivered)
    {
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
        QVERIFY(QFileInfo(data + link).isSymLink());
    }
}

void TransferEngineTest::cancelAbortsAtOnceAndKeepsThePart()
{
    QTemporaryDir dir;
    const std::string go = dir.filePath(QStringLiteral("go")).toStdString();
    RawHttpPeer peer(Script({Answer({Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nthe first part"),
                                     WaitForFile(go), Close()})}));
    const QString target = dir.filePath(QStringLiteral("big.vlbz2"));
    TransferEngine engine;
    TransferRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/big.vlbz2").arg(peer.port()));
    request.targetPath = target;
    QSignalSpy finished(&engine, &TransferEngine::finished);
    const quint64 uiId = engine.start(request);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target + QStringLiteral(".temp")).size() > 0, 20000);
    engine.cancel(uiId);
    // the peer still holds the rest back: the end comes from the cancel
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.first().first().value<TransferResult>().outcome, TransferOutcome::Canceled);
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
    request.stallTimeoutMs = 300;
    const TransferResult result = fetch(engine, request);
    QCOMPARE(result.outcome, TransferOutcome::NetworkFailure);
    QCOMPARE(result.detail, QStringLiteral("nothing arrived for 0.3 s"));
    QVERIFY(!QFileInfo::exists(target));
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
    for (int i = 0; i < 6; ++i)
    {
        TransferRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/f%2").arg(peer.port()).arg(i));
        request.targetPath = dir.filePath(QStringLiteral("f%1").arg(i));
        engine.start(request);
    }
    QVERIFY(peer.waitForLog("/f3"));
    // four are asked for; the fifth waits for one of them to end
    QVERIFY(peer.log().find("/f4") == std::string::npos);
    testsupport::writeFile(QString::fromStdString(go), "go");
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 6, 20000);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(testsupport::readFile(dir.filePath(QStringLiteral("f%1").arg(i))),
                 QByteArray::fromStdString(kBody));
}

void TransferEngineTest::aLimitPacesAllTransfersTogether_data()
{
    QTest::addColumn<int>("transfers");
    QTest::addColumn<int>("length");
    QTest::addColumn<qint64>("limit");

    QTest::newRow("one transfer at 1 MB/s") << 1 << 2000000 << qint64(1000000);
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
    const qint64 iAhead = transfers * kAheadPerTransfer;
    QElapsedTimer clock;
    QMap<quint64, qint64> received;
    QString qstrOverrun;
    connect(&engine, &TransferEngine::progress, this,
            [&](quint64 uiId, qint64 iReceived, qint64)
            {
                received[uiId] = iReceived;
                qint64 iSum = 0;
                for (const qint64 iBytes : received)
                    iSum += iBytes;
                const double dAllowed = static_cast<double>(limit) * secondsSince(clock) + iAhead;
                if (iSum > dAllowed && qstrOverrun.isEmpty())
                    qstrOverrun =
                        QStringLiteral("%1 bytes had arrived after %2 s").arg(iSum).arg(secondsSince(clock));
            });

    clock.start();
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

    QElapsedTimer clock;
    clock.start();
    engine.setRateLimit(iLimit);
    // asked for after the limit, so taken after it
    TransferRequest probe;
    probe.url = QUrl(QStringLiteral("http://127.0.0.1:%1/probe").arg(peer.port()));
    probe.targetPath = dir.filePath(QStringLiteral("probe"));
    engine.start(probe);
    QVERIFY(peer.waitForLog("/probe"));
    testsupport::writeFile(go, "go");

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);
    const double dSeconds = secondsSince(clock);
    for (const QList<QVariant>& rArguments : finished)
    {
        const TransferResult result = rArguments.first().value<TransferResult>();
        QVERIFY2(result.delivered(), qPrintable(result.detail));
        if (result.id == uiBig)
            QCOMPARE(result.bytes, qint64(iFirst + iRest));
    }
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
    QVERIFY(progress.wait(20000));

    engine.setRateLimit(0);
    QCOMPARE(engine.rateLimit(), qint64(0));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    const TransferResult result = finished.first().first().value<TransferResult>();
    QVERIFY2(result.delivered(), qPrintable(result.detail));
    QCOMPARE(result.bytes, qint64(iLength));
}

QTEST_GUILESS_MAIN(TransferEngineTest)
#include "transfer_engine_test.moc"
