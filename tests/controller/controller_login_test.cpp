// The controller's login against the stand-in account service over verified
// TLS: what the model holds afterwards and what the two login signals say.
#include "controller/LauncherController.h"
#include "model/LauncherModel.h"

#include "tests/support/EndsInTime.h"
#include "tests/support/InstallTree.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{

// The login signals as the window gets them: queued on the GUI thread.
struct LoginSignals
{
    QStringList events; // "error:<text>" and "finish", in order
};

} // namespace

// Each test drives a real LauncherController against a LauncherModel and checks the model and the
// recorded signals afterwards. initTestCase points the account URL and trust file at one services
// object for the whole run; two tests set their own scoped URL and trust file for a single peer
// they start themselves.
class LauncherControllerLoginTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginOutcome_data();
    void loginOutcome();
    void secondLoginReplacesTheAccount();
    void rememberedLoginKeepsNoPasswordInAFile();
    void closingDuringASilentLoginEndsAtOnce_data();
    void closingDuringASilentLoginEndsAtOnce();
    void tricklingServiceEndsAtTheDeadline_data();
    void tricklingServiceEndsAtTheDeadline();

private:
    // Logs in through `rController` and waits for the end of the attempt.
    void login(LauncherController& rController, const QString& qstrEmail, const QString& qstrPassword,
               bool bRemember);

    // Shared by every test function, so its request log also holds requests made by earlier tests.
    std::unique_ptr<testsupport::StandInServices> m_services;
    std::unique_ptr<testsupport::ScopedEnv> m_accountUrl;
    std::unique_ptr<testsupport::ScopedTrustFile> m_trust;
    std::unique_ptr<testsupport::InstallTree> m_tree;
    LoginSignals m_signals;
};

void LauncherControllerLoginTest::initTestCase()
{
    // Created first because the next two lines read their values from it.
    m_services = std::make_unique<testsupport::StandInServices>();
    m_accountUrl = std::make_unique<testsupport::ScopedEnv>("VELORIN_ACCOUNT_URL",
                                                            m_services->variable("VELORIN_ACCOUNT_URL"));
    m_trust = std::make_unique<testsupport::ScopedTrustFile>(m_services->variable("VELORIN_CA_FILE"));
}

void LauncherControllerLoginTest::init()
{
    // A fresh tree for each test function, removed again in cleanup, so files written by one test
    // cannot be found by another's file scan.
    m_tree = std::make_unique<testsupport::InstallTree>(
        QStringList{QStringLiteral("Core"), QStringLiteral("Data")});
    QVERIFY(m_tree->isValid());
    // Cleared per test function; within one function, events from several logins pile up in order.
    m_signals = LoginSignals();
}

void LauncherControllerLoginTest::cleanup()
{
    m_tree.reset();
}

void LauncherControllerLoginTest::login(LauncherController& rController, const QString& qstrEmail,
                                        const QString& qstrPassword, bool bRemember)
{
    // receiver is a local context object, so both connections drop when login returns; without it,
    // each later call in the same test would add another pair of lambdas and record every signal
    // more than once.
    QObject receiver;
    connect(&rController, &LauncherController::ErrorLoginSignal, &receiver,
            [this](const std::string& rstrMessage)
            { m_signals.events << QStringLiteral("error:") + QString::fromStdString(rstrMessage); });
    connect(&rController, &LauncherController::FinishLoginSignal, &receiver,
            [this] { m_signals.events << QStringLiteral("finish"); });
    // m_signals keeps growing across calls within one test, so the wait is for one more "finish"
    // than before. In secondLoginReplacesTheAccount the third call starts with iBefore 2 and waits
    // for a count of 3.
    const int iBefore = m_signals.events.count(QStringLiteral("finish"));
    rController.Login(qstrEmail, qstrPassword, bRemember);
    // Polling runs the event loop for up to 20000 ms, which is what lets the queued login signals
    // reach the lambdas at all.
    QTRY_COMPARE_WITH_TIMEOUT(m_signals.events.count(QStringLiteral("finish")), iBefore + 1, 20000);
}

void LauncherControllerLoginTest::loginOutcome_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("privateId");

    // A status of 0 is the success case here: email and password are kept, the private id is set
    // and the message is empty; the refused rows expect empty ids and fields.
    QTest::newRow("the demo account logs in") << "demo@velorin.test"
                                              << "demo" << 0 << ""
                                              << "priv-7a8b9c0d1e2f3a4b-demo";
    QTest::newRow("a wrong password is refused with the service's reason") << "demo@velorin.test"
                                                                           << "wrong" << 6 << "Unauthorized"
                                                                           << "";
    QTest::newRow("an unknown account is refused") << "nobody@velorin.test"
                                                   << "demo" << 6 << "Unauthorized"
                                                   << "";
}

void LauncherControllerLoginTest::loginOutcome()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, privateId);

    // A new model and controller per row, so nothing from an earlier row carries over.
    LauncherModel model;
    LauncherController controller(model);
    login(controller, email, password, false);

    QCOMPARE(model.loginStatus(), status);
    QCOMPARE(model.loginStatusMessage(), message);
    QCOMPARE(model.privateId(), privateId);
    // Only its emptiness is checked; it must be set exactly when a private id is expected.
    QCOMPARE(model.publicId().isEmpty(), privateId.isEmpty());
    QCOMPARE(model.email(), status == 0 ? email : QString());
    QCOMPARE(model.password(), status == 0 ? password : QString());
    // A refusal signals the error before "finish"; a success signals "finish" alone.
    const QStringList expected =
        status == 0 ? QStringList{"finish"} : QStringList{"error:" + message, "finish"};
    QCOMPARE(m_signals.events, expected);

    // the service's view: the login, and after a success the user request on
    // the same connection
    QList<QJsonObject> requests;
    // The log is one JSON object per line; empty lines, such as the one after a final newline, are
    // skipped.
    for (const QByteArray& line : QByteArray::fromStdString(m_services->requestLog()).split('\n'))
        if (!line.isEmpty())
            requests << QJsonDocument::fromJson(line).object();
    // Because the log is shared, only its last entries belong to this row: two on success (login,
    // then user request), one on refusal. With five entries and a success, mid(3) keeps entries 3
    // and 4.
    const int iMine = status == 0 ? 2 : 1;
    QVERIFY(requests.size() >= iMine);
    requests = requests.mid(requests.size() - iMine);
    QCOMPARE(requests[0].value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(requests[0].value("target").toString(), QStringLiteral("/sessions"));
    if (status == 0)
    {
        QCOMPARE(requests[1].value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(requests[1].value("target").toString(), "/sessions/" + privateId + "/user");
        // The same connection value shows the user request reused the login's connection.
        QCOMPARE(requests[1].value("connection"), requests[0].value("connection"));
    }
}

void LauncherControllerLoginTest::secondLoginReplacesTheAccount()
{
    LauncherModel model;
    LauncherController controller(model);
    login(controller, "demo@velorin.test", "demo", false);
    login(controller, "tester@velorin.test", "tester", false);
    QCOMPARE(model.email(), QStringLiteral("tester@velorin.test"));
    QCOMPARE(model.privateId(), QStringLiteral("priv-5c6d7e8f9a0b1c2d-tester"));
    // a failed third login keeps the account of the second
    login(controller, "demo@velorin.test", "wrong", false);
    QCOMPARE(model.loginStatus(), 6);
    QCOMPARE(model.email(), QStringLiteral("tester@velorin.test"));
    QCOMPARE(model.privateId(), QStringLiteral("priv-5c6d7e8f9a0b1c2d-tester"));
}

void LauncherControllerLoginTest::rememberedLoginKeepsNoPasswordInAFile()
{
    LauncherModel model;
    // Pointing the data path into the tree keeps whatever the login writes under the root that the
    // later scan walks.
    model.setDataPath(m_tree->root() + QStringLiteral("/Data"));
    LauncherController controller(model);
    const QString password = QStringLiteral("demo");
    login(controller, "demo@velorin.test", password, true);
    QCOMPARE(model.loginStatus(), 0);
    QVERIFY(model.rememberLogin());

    const QString record = model.userDataPath() + QStringLiteral("Account.json");
    // The record can appear after "finish", so it is polled for up to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QVERIFY(testsupport::readFile(record).contains("demo@velorin.test"));
    QVERIFY(testsupport::readFile(record).contains("Dana"));
    // "demo" is part of the address too: look for the password as a JSON value
    QDirIterator files(m_tree->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        QVERIFY2(!testsupport::readFile(files.next()).contains("\"demo\""), qPrintable(files.filePath()));
}

void LauncherControllerLoginTest::closingDuringASilentLoginEndsAtOnce_data()
{
    // tls decides whether the peer gets certificate options; reached is the text its log must show
    // before the controller is closed.
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("reached");

    // the peer takes the TLS handshake and the request, then says nothing
    QTest::newRow("the service took the request and stays silent") << true << QByteArray("received");
    // a plain peer: the launcher's TLS handshake waits for its answer
    QTest::newRow("the service never answers the TLS handshake") << false << QByteArray("accepted");
}

// The controller goes at exit with the process. A login waiting on a silent
// service used to keep it for the 30 s receive or connect time-out, and with
// it the single-instance lock that refuses a new launcher.
void LauncherControllerLoginTest::closingDuringASilentLoginEndsAtOnce()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, reached);

    std::vector<std::string> options{"--report"};
    if (tls)
    {
        const auto certificate = testsupport::PythonPeer::tls();
        options.insert(options.end(), certificate.begin(), certificate.end());
    }
    testsupport::PythonPeer silent("hold", "", options);
    // These locals take the place of the URL and trust file set in initTestCase while this test
    // runs.
    testsupport::ScopedEnv accountUrl("VELORIN_ACCOUNT_URL",
                                      "https://127.0.0.1:" + std::to_string(silent.port()) + "/api");
    testsupport::ScopedTrustFile trust(testsupport::TestCertificates::instance().caFile());

    // Shared so the lambda below can hold the model alive while the controller, which only takes a
    // reference to it, is destroyed.
    auto model = std::make_shared<LauncherModel>();
    auto controller = std::make_unique<LauncherController>(*model);
    controller->Login(QStringLiteral("demo@velorin.test"), QStringLiteral("demo"), false);
    // Waiting for this text makes sure the login is really stuck at the stage the row names before
    // closing starts.
    QTRY_VERIFY_WITH_TIMEOUT(silent.log().find(reached.toStdString()) != std::string::npos, 10000);
    QCOMPARE(model->loginStatus(), static_cast<int>(LauncherModel::LoginInProgress));

    // Moving the controller into the lambda puts its destructor inside endsInTime's 5 s limit; the
    // captured model outlives that reset.
    QVERIFY2(testsupport::endsInTime([controller = std::move(controller), model]() mutable
                                     { controller.reset(); },
                                     std::chrono::seconds(5)),
             "the controller waited for the silent service");
}

void LauncherControllerLoginTest::tricklingServiceEndsAtTheDeadline_data()
{
    // answer is sent first; the trickling starts after it.
    QTest::addColumn<QByteArray>("answer");

    // after the answer's start the peer sends one "x" every 0.1 s, so that no
    // single read ever waits long enough for its time-out
    QTest::newRow("a head that never ends") << QByteArray("HTTP/1.1 200 OK\r\nX-Slow: ");
    // A Content-Length of 100000 with only a few bytes sent, so the body never completes.
    QTest::newRow("a body that never ends")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ztk.velorin2.session.v1+json\r\n"
                      "Content-Length: 100000\r\n\r\n{\"publicId\": \"");
}

void LauncherControllerLoginTest::tricklingServiceEndsAtTheDeadline()
{
    QFETCH(QByteArray, answer);

    std::vector<std::string> options{"--report"};
    // Unlike the silent test, this one always uses TLS.
    const auto certificate = testsupport::PythonPeer::tls();
    options.insert(options.end(), certificate.begin(), certificate.end());
    testsupport::PythonPeer trickling("trickle", answer.toStdString(), options);
    testsupport::ScopedEnv accountUrl("VELORIN_ACCOUNT_URL",
                                      "https://127.0.0.1:" + std::to_string(trickling.port()) + "/api");
    testsupport::ScopedTrustFile trust(testsupport::TestCertificates::instance().caFile());

    LauncherModel model;
    LauncherController controller(model);
    const std::chrono::milliseconds deadline(2000);
    // Set before Login so that this attempt runs under the 2000 ms limit.
    controller.SetLoginDeadline(deadline);
    // Timed around the whole login call, including the wait for "finish".
    QElapsedTimer elapsed;
    elapsed.start();
    login(controller, QStringLiteral("demo@velorin.test"), QStringLiteral("demo"), false);
    const qint64 iTook = elapsed.elapsed();

    // The exact list: one error, then "finish", and nothing else.
    QCOMPARE(m_signals.events, (QStringList{"error:UNEXPECTED NETWORKING ERROR", "finish"}));
    QCOMPARE(model.loginStatus(), static_cast<int>(LauncherModel::LoginFailed));
    // The peer must have reached its trickling stage, so the failure came while the answer was
    // arriving and not earlier.
    QVERIFY2(trickling.log().find("trickling") != std::string::npos, trickling.log().c_str());
    // ended by the deadline, not by a read's time-out, and not before it
    QVERIFY2(iTook >= deadline.count() && iTook < deadline.count() + 5000,
             qPrintable(QString::number(iTook)));
    // the connection is given up, not left to trickle on
    QTRY_VERIFY_WITH_TIMEOUT(trickling.log().find("client gone") != std::string::npos, 10000);
}

// QTEST_GUILESS_MAIN builds main around a QCoreApplication, so an event loop is there for the
// queued login signals.
QTEST_GUILESS_MAIN(LauncherControllerLoginTest)
#include "controller_login_test.moc"
