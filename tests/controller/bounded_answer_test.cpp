// The update service's update, verification and repair answers against a
// scripted peer over TLS: an answer longer than 16 MiB is given up as soon as
// that shows, whether its length is announced, comes in chunks or runs to a
// close, with a line in the log and the Update tab's buttons usable again.
#include "controller/LauncherController.h"
#include "controller/TlsTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "tests/net/http/raw_http_peer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <string>

using rawhttp::Answer;
using rawhttp::RawHttpPeer;
using rawhttp::Send;

namespace
{

constexpr qint64 kLimit = 16 * 1024 * 1024;

enum class Body
{
    // Content-Length: 1 GiB, then nothing: only the announced length can end it at once
    AnnouncedHuge,
    ByteOverWithLength,
    // neither ends: the answer ends because the launcher stops reading
    ByteOverInChunks,
    ByteOverUntilClose,
    ExactlyTheLimit,
};

} // namespace

Q_DECLARE_METATYPE(Body)

class BoundedAnswerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answerPastTheLimit_data();
    void answerPastTheLimit();

private:
    QTemporaryDir m_dir;
};

void BoundedAnswerTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(testsupport::writeFile(m_dir.filePath(QStringLiteral("over.bin")), QByteArray(kLimit + 1, 'a')));
    QVERIFY(testsupport::writeFile(m_dir.filePath(QStringLiteral("limit.bin")), QByteArray(kLimit, 'a')));
    QString error;
    QVERIFY2(TlsTrust::AddCaFile(QString::fromStdString(testsupport::TestCertificates::instance().caFile()),
                                 error),
             qPrintable(error));
}

void BoundedAnswerTest::answerPastTheLimit_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Body>("body");

    const QList<QPair<const char*, Body>> bodies{
        {"announcing 1 GiB", Body::AnnouncedHuge},
        {"a byte over with its length", Body::ByteOverWithLength},
        {"a byte over in chunks", Body::ByteOverInChunks},
        {"a byte over up to the close", Body::ByteOverUntilClose},
        {"exactly 16 MiB is read", Body::ExactlyTheLimit},
    };
    for (const char* pszKind : {"update", "verification", "repair"})
        for (const auto& rBody : bodies)
            QTest::addRow("%s answer %s", pszKind, rBody.first)
                << QString::fromLatin1(pszKind) << rBody.second;
}

void BoundedAnswerTest::answerPastTheLimit()
{
    QFETCH(QString, kind);
    QFETCH(Body, body);

    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const std::string over = m_dir.filePath(QStringLiteral("over.bin")).toStdString();
    std::string answer;
    switch (body)
    {
    case Body::AnnouncedHuge:
        answer = Answer({Send(head + "Content-Length: 1073741824\r\n\r\n{"), rawhttp::Hold()});
        break;
    case Body::ByteOverWithLength:
        answer = Answer({Send(head + "Content-Length: " + std::to_string(kLimit + 1) + "\r\n\r\n"),
                         rawhttp::File(over), rawhttp::Hold()});
        break;
    case Body::ByteOverInChunks:
        // the chunks of the file, but no last chunk after them
        answer = Answer({Send(head + "Transfer-Encoding: chunked\r\n\r\n" + "1000001\r\n"),
                         rawhttp::File(over), Send("\r\n"), rawhttp::Hold()});
        break;
    case Body::ByteOverUntilClose:
        answer = Answer({Send(head + "\r\n"), rawhttp::File(over), rawhttp::Hold()});
        break;
    case Body::ExactlyTheLimit:
        answer = Answer({Send(head + "Content-Length: " + std::to_string(kLimit) + "\r\n\r\n"),
                         rawhttp::File(m_dir.filePath(QStringLiteral("limit.bin")).toStdString())});
        break;
    }
    RawHttpPeer peer(rawhttp::Script({answer}), "server");
    testsupport::ScopedEnv updateUrl("VELORIN_UPDATE_URL",
                                     "https://127.0.0.1:" + std::to_string(peer.port()) + "/");

    QTemporaryDir data;
    QVERIFY(data.isValid());
    LauncherModel model;
    model.setDataPath(data.path());
    model.setBuildNumber(1583);
    model.setUpdateServicePort(quint16(peer.port()));
    model.setEmail(QStringLiteral("demo@velorin.test"));
    model.setPassword(QStringLiteral("demo"));
    LauncherController controller(model);
    QStringList messages;
    connect(&controller, &LauncherController::UpdateMessageEventSignal, &controller,
            [&messages](const QString& rqstrMessage) { messages << rqstrMessage; });
    bool bQueryUsable = false;
    bool bVerifyUsable = false;
    connect(&controller, &LauncherController::ActivateUpdateQueryButtonSignal, &controller,
            [&bQueryUsable](bool bActivate, const QString&) { bQueryUsable = bActivate; });
    connect(&controller, &LauncherController::ActivateUpdateVerifyButtonSignal, &controller,
            [&bVerifyUsable](bool bActivate, const QString&) { bVerifyUsable = bActivate; });

    QElapsedTimer elapsed;
    elapsed.start();
    if (kind == QLatin1String("update"))
        controller.CheckForUpdates();
    else if (kind == QLatin1String("verification"))
        controller.VerifyInstall();
    else
    {
        model.syncModel()->failedFiles().append(QStringLiteral("Bin64/Velorin2.exe"));
        controller.StartRepair();
    }
    QVERIFY(!bVerifyUsable);
    // the answer has been dealt with once the tab's buttons are usable again
    QTRY_VERIFY_WITH_TIMEOUT(bVerifyUsable, 20000);
    QVERIFY(bQueryUsable || kind != QLatin1String("update"));

    const QString qstrTooLarge =
        QStringLiteral("The update service's %1 answer is larger than 16 MiB; it was not read.").arg(kind);
    const bool bSaid = messages.filter(qstrTooLarge).size() == 1;
    QVERIFY2(bSaid == (body != Body::ExactlyTheLimit), qPrintable(messages.join(QLatin1Char('\n'))));
    // ended by the bound, not by a time-out of the peer that holds on
    QVERIFY2(elapsed.elapsed() < 15000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(model.syncModel()->targetBuild(), 0u);
}

QTEST_GUILESS_MAIN(BoundedAnswerTest)
#include "bounded_answer_test.moc"
