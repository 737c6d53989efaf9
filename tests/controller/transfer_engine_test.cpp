// The transfer engine against a scripted peer: which answers deliver a file,
// which are failures of that file, and what each leaves on disk. No window.
#include "controller/TransferEngine.h"
#include "tests/net/http/raw_http_peer.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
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

QTEST_GUILESS_MAIN(TransferEngineTest)
#include "transfer_engine_test.moc"
