// The launcher behind an HTTP proxy (tinyproxy on loopback): the login through
// the networking library's tunnel, the update query and the package download
// through Qt's system proxy configuration. The stand-in services go by a name
// that only the proxy resolves, so whatever reaches them went through it: Qt
// never sends requests for loopback names to a proxy, and neither does the
// login's transport.
#include "controller/LauncherController.h"
#include "controller/TlsTrust.h"
#include "controller/UpdateTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"

#include "tests/support/EndsInTime.h"
#include "tests/support/InstallTree.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace
{

using testsupport::readFile;
using testsupport::writeFile;

// the services' name: only the proxies know where it leads
const char* const kServiceHost = "services.velorin.test";
// leads to the services too, but their certificate does not name it
const char* const kAliasHost = "alias.velorin.test";
const char* const kProxyUser = "velorin";
const char* const kProxyPassword = "s3cret";
const char* const kNetworkError = "UNEXPECTED NETWORKING ERROR";

std::string portOf(const std::string& url)
{
    const QUrl parsed(QString::fromStdString(url));
    return std::to_string(parsed.port());
}

// The requests one service got, in order.
QList<QJsonObject> requestsOf(const testsupport::StandInServices& services, const QString& service)
{
    // Each line of the request log is parsed as one JSON object; a blank or unparsable line gives
    // an empty object whose "service" is empty, so it never matches a service name.
    QList<QJsonObject> entries;
    for (const QByteArray& line : QByteArray::fromStdString(services.requestLog()).split('\n'))
    {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("service")).toString() == service)
            entries << entry;
    }
    return entries;
}

// Returns the CONNECT targets the proxy logged after an earlier count, so a row sees only its own
// tunnels on proxies shared by the whole run; 3 before and 5 now gives the last 2. std::min keeps
// a count larger than the log from moving the start past the end.
std::vector<std::string> connectsSince(const testsupport::TinyProxy& proxy, std::size_t before)
{
    const std::vector<std::string> all = proxy.connects();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
}

} // namespace

class LauncherControllerProxyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void login_data();
    void login();
    void closingWhileTheProxySaysNothingEndsAtOnce();
    void update_data();
    void update();

private:
    // Maps a row's proxy name to a proxy: "refusing" and "authenticating" to their own, every
    // other name (also "absent" and "") to the open one, whose connects then must not grow.
    testsupport::TinyProxy& proxy(const QString& qstrName);
    // The proxy URL of a row: a proxy by name, with or without credentials,
    // or one nobody listens on.
    std::string proxyUrl(const QString& qstrName, bool bCredentials);

    // Holds the services' data file for the whole run.
    QTemporaryDir m_dir;
    std::unique_ptr<testsupport::StandInServices> m_services;
    // Forwards any CONNECT to the hosts in its options.
    std::unique_ptr<testsupport::TinyProxy> m_open;
    // Allows CONNECT only to port 443, so a tunnel to the services' port is refused.
    std::unique_ptr<testsupport::TinyProxy> m_refusing;
    // Demands basic credentials before it opens a tunnel.
    std::unique_ptr<testsupport::TinyProxy> m_authenticating;
    std::unique_ptr<testsupport::ScopedEnv> m_updateUrl;
    std::unique_ptr<testsupport::ScopedTrustFile> m_trust;
    // A fresh install per test function, made in init and dropped in cleanup.
    std::unique_ptr<testsupport::InstallTree> m_tree;
    // none of the rows inherits a proxy from the environment the test runs in
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_cleared;
};

void LauncherControllerProxyTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // the answers are read as they come: what goes through the proxy is the
    // matter here
    updatetrust::setTrustedKeys({});
    // QSignalSpy in update watches QNetworkAccessManager::finished, whose QNetworkReply* argument
    // must be a registered meta type.
    qRegisterMetaType<QNetworkReply*>();
    // Both spellings of each variable are cleared, because the rows set only one at a time and a
    // value left over from the shell could change which route a request takes.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY",
                             "all_proxy", "ALL_PROXY"})
        m_cleared.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));

    // an update from 1583 to 1600 whose packages come from the service by its name
    const QJsonArray builds{
        QJsonObject{{QStringLiteral("number"), 1583}, {QStringLiteral("update"), 1600}},
        QJsonObject{{QStringLiteral("number"), 1600}, {QStringLiteral("status"), QStringLiteral("latest")}}};
    // Both packages belong to the set "1583-1600" that the update from 1583 leads to; the release
    // notes are given by their text, the track only by a size of 300000 bytes.
    const QJsonArray packages{
        QJsonObject{{QStringLiteral("set"), QStringLiteral("1583-1600")},
                    {QStringLiteral("path"), QStringLiteral("Docs/ReleaseNotes.txt")},
                    {QStringLiteral("text"), QStringLiteral("Build 1600\r\n")}},
        QJsonObject{{QStringLiteral("set"), QStringLiteral("1583-1600")},
                    {QStringLiteral("path"), QStringLiteral("Content/Tracks/Lakeside.trk")},
                    {QStringLiteral("size"), 300000}}};
    // Starts from the demo data and replaces only builds and packages, so the demo account the
    // login rows use stays as in that file.
    QJsonObject data =
        QJsonDocument::fromJson(readFile(QStringLiteral(VELORIN_SOURCE_DIR "/tools/services/demo-data.json")))
            .object();
    data.insert(QStringLiteral("builds"), builds);
    data.insert(QStringLiteral("packages"), packages);
    const QString dataFile = m_dir.filePath(QStringLiteral("data.json"));
    QVERIFY(writeFile(dataFile, QJsonDocument(data).toJson()));

    // With --host the services name kServiceHost in what they hand out, which update checks in the
    // update location it compares.
    m_services = std::make_unique<testsupport::StandInServices>(
        std::vector<std::string>{"--data", dataFile.toStdString(), "--host", kServiceHost});
    m_updateUrl = std::make_unique<testsupport::ScopedEnv>("VELORIN_UPDATE_URL",
                                                           m_services->variable("VELORIN_UPDATE_URL"));
    // The services' CA file is both installed through ScopedTrustFile and added to TlsTrust;
    // AddCaFile fills error on failure, and the check prints it.
    const std::string caFile = m_services->variable("VELORIN_CA_FILE");
    m_trust = std::make_unique<testsupport::ScopedTrustFile>(caFile);
    QString error;
    QVERIFY2(TlsTrust::AddCaFile(QString::fromStdString(caFile), error), qPrintable(error));

    testsupport::TinyProxy::Options options;
    // The proxies resolve both names to loopback while this process cannot resolve them, which is
    // why a request that goes direct ends in host not found.
    options.hosts = {{kServiceHost, "127.0.0.1"}, {kAliasHost, "127.0.0.1"}};
    m_open = std::make_unique<testsupport::TinyProxy>(options);
    testsupport::TinyProxy::Options refusing = options;
    refusing.connectPorts = {443};
    m_refusing = std::make_unique<testsupport::TinyProxy>(refusing);
    testsupport::TinyProxy::Options authenticating = options;
    // The proxy's option takes user and password separated by a space, while proxyUrl puts them in
    // the URL as user:password.
    authenticating.basicAuth = std::string(kProxyUser) + " " + kProxyPassword;
    m_authenticating = std::make_unique<testsupport::TinyProxy>(authenticating);
}

void LauncherControllerProxyTest::init()
{
    m_tree = std::make_unique<testsupport::InstallTree>(
        QStringList{QStringLiteral("Core"), QStringLiteral("Data/Updates"), QStringLiteral("Data/UserData")});
    QVERIFY(m_tree->isValid());
    // Core/data.path holds the path of the install's Data folder.
    QVERIFY(writeFile(m_tree->root() + QStringLiteral("/Core/data.path"),
                      (m_tree->root() + QStringLiteral("/Data")).toUtf8()));
}

void LauncherControllerProxyTest::cleanup()
{
    // Dropping the tree here lets the next init build a fresh one.
    m_tree.reset();
}

testsupport::TinyProxy& LauncherControllerProxyTest::proxy(const QString& qstrName)
{
    if (qstrName == QLatin1String("refusing"))
        return *m_refusing;
    if (qstrName == QLatin1String("authenticating"))
        return *m_authenticating;
    return *m_open;
}

std::string LauncherControllerProxyTest::proxyUrl(const QString& qstrName, bool bCredentials)
{
    // "absent" is a free loopback port nobody listens on, so the connection is refused and no
    // proxy logs a CONNECT.
    if (qstrName == QLatin1String("absent"))
        return "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort());
    return proxy(qstrName).url(bCredentials ? std::string(kProxyUser) + ":" + kProxyPassword : std::string());
}

void LauncherControllerProxyTest::login_data()
{
    QTest::addColumn<QString>("proxy");        // open, refusing, authenticating or absent
    QTest::addColumn<bool>("credentials");     // in the proxy URL
    QTest::addColumn<QString>("variable");     // that names the proxy
    QTest::addColumn<QString>("host");         // of the account service's URL
    // Value given to no_proxy; empty in every row but one.
    QTest::addColumn<QString>("noProxy");      //
    QTest::addColumn<QString>("message");      // of the login; empty for a success
    QTest::addColumn<bool>("tunnelRequested"); // the proxy got a CONNECT to the service
    QTest::addColumn<bool>("serviceReached");  // the service got the login

    const QString name = QLatin1String(kServiceHost);
    const QString error = QLatin1String(kNetworkError);
    QTest::newRow("the login goes through the proxy") << "open" << false << "https_proxy" << name << ""
                                                      << "" << true << true;
    QTest::newRow("the upper-case name of the variable") << "open" << false << "HTTPS_PROXY" << name << ""
                                                         << "" << true << true;
    QTest::newRow("the proxy's credentials go with the tunnel request")
        << "authenticating" << true << "https_proxy" << name << ""
        << "" << true << true;
    // The proxy logs the CONNECT but answers it without opening a tunnel, so the account service
    // gets nothing.
    QTest::newRow("without the credentials the proxy asks for")
        << "authenticating" << false << "https_proxy" << name << "" << error << true << false;
    QTest::newRow("a proxy that refuses CONNECT to the service's port")
        << "refusing" << false << "https_proxy" << name << "" << error << true << false;
    QTest::newRow("a proxy that is not there")
        << "absent" << false << "https_proxy" << name << "" << error << false << false;
    // The proxy resolves the alias to the same service and opens the tunnel, but TLS then fails on
    // a certificate that does not name the alias.
    QTest::newRow("the certificate is still checked against the service's name")
        << "open" << false << "https_proxy" << QString::fromLatin1(kAliasHost) << "" << error << true
        << false;
    // ".velorin.test" matches the end of the service's name, so no CONNECT is made and the direct
    // lookup fails.
    QTest::newRow("no_proxy sends the login direct, where the name is unknown")
        << "open" << false << "https_proxy" << name << ".velorin.test" << error << false << false;
    QTest::newRow("the loopback address goes direct as with Qt") << "open" << false << "https_proxy"
                                                                 << "127.0.0.1"
                                                                 << ""
                                                                 << "" << false << true;
}

void LauncherControllerProxyTest::login()
{
    QFETCH(QString, proxy);
    QFETCH(bool, credentials);
    QFETCH(QString, variable);
    QFETCH(QString, host);
    QFETCH(QString, noProxy);
    QFETCH(QString, message);
    QFETCH(bool, tunnelRequested);
    QFETCH(bool, serviceReached);

    // The account service's real port is kept and only the host changes from row to row.
    const std::string accountPort = portOf(m_services->variable("VELORIN_ACCOUNT_URL"));
    testsupport::ScopedEnv accountUrl("VELORIN_ACCOUNT_URL",
                                      "https://" + host.toStdString() + ":" + accountPort + "/api");
    testsupport::ScopedEnv proxyVariable(variable.toStdString(), proxyUrl(proxy, credentials));
    // no_proxy is set in every row, empty for most, so each row fixes its value.
    testsupport::ScopedEnv noProxyVariable("no_proxy", noProxy.toStdString());
    const testsupport::TinyProxy& rProxy = this->proxy(proxy);
    // The proxies and services outlive each row, so the later checks compare against these counts.
    const std::size_t connectsBefore = rProxy.connects().size();
    const int requestsBefore = requestsOf(*m_services, QStringLiteral("account")).size();

    LauncherModel model;
    LauncherController controller(model);
    QStringList events;
    connect(&controller, &LauncherController::ErrorLoginSignal, this,
            [&events](const std::string& rstrMessage) { events << QString::fromStdString(rstrMessage); });
    connect(&controller, &LauncherController::FinishLoginSignal, this,
            [&events] { events << QStringLiteral("finish"); });
    controller.Login(QStringLiteral("demo@velorin.test"), QStringLiteral("demo"), false);
    // Waits only for "finish"; an error message has to come before it, which the next comparison
    // checks by order.
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("finish")), 20000);

    const QStringList expected = message.isEmpty() ? QStringList{QStringLiteral("finish")}
                                                   : QStringList{message, QStringLiteral("finish")};
    QCOMPARE(events, expected);
    QCOMPARE(model.loginStatus(), message.isEmpty() ? 0 : 6);
    QCOMPARE(model.privateId(), message.isEmpty() ? QStringLiteral("priv-7a8b9c0d1e2f3a4b-demo") : QString());

    // A tunnel row expects exactly one CONNECT, to the host the row gave; the alias row expects
    // "alias.velorin.test:<port>".
    const std::vector<std::string> tunnels = connectsSince(rProxy, connectsBefore);
    QCOMPARE(tunnels, tunnelRequested ? std::vector<std::string>{host.toStdString() + ":" + accountPort}
                                      : std::vector<std::string>());
    // the login and the user request, on one connection, or nothing
    const QList<QJsonObject> requests =
        requestsOf(*m_services, QStringLiteral("account")).mid(requestsBefore);
    // A login that reaches the service makes two requests, /sessions first, and the second has to
    // use the same connection.
    QCOMPARE(requests.size(), serviceReached ? 2 : 0);
    if (serviceReached)
    {
        QCOMPARE(requests[0].value(QStringLiteral("target")).toString(), QStringLiteral("/sessions"));
        QCOMPARE(requests[1].value(QStringLiteral("connection")),
                 requests[0].value(QStringLiteral("connection")));
    }
}

// The tunnel request waits on the proxy's answer; closing the launcher must
// not wait with it.
void LauncherControllerProxyTest::closingWhileTheProxySaysNothingEndsAtOnce()
{
    // The peer's log is checked for "received" before closing, so the tunnel request has been sent
    // and is waiting for an answer.
    testsupport::PythonPeer silent("hold", "", {"--report"});
    testsupport::ScopedEnv https("https_proxy", "http://127.0.0.1:" + std::to_string(silent.port()));
    testsupport::ScopedEnv accountUrl("VELORIN_ACCOUNT_URL",
                                      std::string("https://") + kServiceHost + ":" +
                                          portOf(m_services->variable("VELORIN_ACCOUNT_URL")) + "/api");

    // The model is shared and captured by the lambda so it is still there while the controller,
    // which was given a reference to it, is destroyed.
    auto model = std::make_shared<LauncherModel>();
    auto controller = std::make_unique<LauncherController>(*model);
    controller->Login(QStringLiteral("demo@velorin.test"), QStringLiteral("demo"), false);
    QTRY_VERIFY_WITH_TIMEOUT(silent.log().find("received") != std::string::npos, 10000);
    QCOMPARE(model->loginStatus(), static_cast<int>(LauncherModel::LoginInProgress));

    // The controller is moved into the lambda, so its destruction happens inside endsInTime and
    // must finish within 5 seconds.
    QVERIFY2(testsupport::endsInTime([controller = std::move(controller), model]() mutable
                                     { controller.reset(); },
                                     std::chrono::seconds(5)),
             "the controller waited for the silent proxy");
}

void LauncherControllerProxyTest::update_data()
{
    // The "" row falls to the open proxy in proxy(), whose connects are then expected not to grow.
    QTest::addColumn<QString>("proxy"); // open, refusing or "" for none
    QTest::addColumn<int>("error");     // of the query; -1 for none

    QTest::newRow("the update query and the download go through the proxy") << "open" << -1;
    QTest::newRow("a proxy that refuses CONNECT to the service's port")
        << "refusing" << int(QNetworkReply::UnknownNetworkError); // how Qt reports a 403 to CONNECT
    // also shows that Qt reads the setting at each request, not once
    QTest::newRow("without a proxy the query goes direct, where the name is unknown")
        << "" << int(QNetworkReply::HostNotFoundError);
}

void LauncherControllerProxyTest::update()
{
    QFETCH(QString, proxy);
    QFETCH(int, error);

    // https_proxy is set only when the row names a proxy; the variables were all cleared in
    // initTestCase.
    std::unique_ptr<testsupport::ScopedEnv> https;
    if (!proxy.isEmpty())
        https = std::make_unique<testsupport::ScopedEnv>("https_proxy", proxyUrl(proxy, false));
    const testsupport::TinyProxy& rProxy = this->proxy(proxy);
    const std::size_t connectsBefore = rProxy.connects().size();
    const int requestsBefore = requestsOf(*m_services, QStringLiteral("update")).size();

    LauncherModel model;
    LauncherController controller(model);
    QVERIFY(controller.Initialize()); // where the launcher takes up the system's proxy settings
    // A logged-in build 1583, so the query asks for 1583 and the data built in initTestCase
    // answers with the update to 1600.
    model.setBuildNumber(1583);
    model.setEmail(QStringLiteral("demo@velorin.test"));
    model.setPassword(QStringLiteral("demo"));
    model.setLoginStatus(LauncherModel::LoginSucceeded);
    QStringList events;
    connect(&controller, &LauncherController::RemoteUpdateQueryFinishSignal, this,
            [&events] { events << QStringLiteral("found"); });
    connect(&controller, &LauncherController::RemoteUpdateQueryErrorSignal, this,
            [&events](QNetworkReply::NetworkError eCode)
            { events << QStringLiteral("error:%1").arg(int(eCode)); });
    connect(&controller, &LauncherController::RemoteUpdateDownloadCompletedSignal, this,
            [&events] { events << QStringLiteral("completed"); });

    // finished fires for the query whether it succeeds or fails, so one wait covers every row.
    QSignalSpy queried(controller.accessManager(), &QNetworkAccessManager::finished);
    controller.CheckForUpdates();
    QVERIFY(queried.wait(20000));
    const std::string servicePort = portOf(m_services->variable("VELORIN_UPDATE_URL"));
    const std::string tunnel = std::string(kServiceHost) + ":" + servicePort;
    // An error row expects one error event, no request at the update service, and one CONNECT to
    // the service when a proxy is set.
    if (error >= 0)
    {
        QCOMPARE(events, QStringList{QStringLiteral("error:%1").arg(error)});
        QCOMPARE(requestsOf(*m_services, QStringLiteral("update")).size(), requestsBefore);
        QCOMPARE(connectsSince(rProxy, connectsBefore),
                 proxy.isEmpty() ? std::vector<std::string>() : std::vector<std::string>{tunnel});
        return;
    }
    QCOMPARE(events, QStringList{QStringLiteral("found")});
    QCOMPARE(model.syncModel()->updateLocation(),
             QStringLiteral("https://%1:%2/packages/1583-1600/")
                 .arg(QLatin1String(kServiceHost), QString::fromStdString(servicePort)));

    // Downloads the packages from the update location checked above, which names the service by
    // kServiceHost, so these requests need the proxy too.
    controller.StartUpdateDownload();
    QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("completed")), 30000);
    const QString data = model.syncModel()->updateDataFolder();
    // The release notes, given as text, must arrive with content; the track is checked only for
    // existing.
    QCOMPARE(readFile(data + QStringLiteral("Docs/ReleaseNotes.txt.vlbz2")).isEmpty(), false);
    QCOMPARE(QFileInfo(data + QStringLiteral("Content/Tracks/Lakeside.trk.vlbz2")).exists(), true);

    // every request went to the service, and every connection to it through the proxy
    QStringList targets;
    for (const QJsonObject& request : requestsOf(*m_services, QStringLiteral("update")).mid(requestsBefore))
        targets << request.value(QStringLiteral("method")).toString() + QLatin1Char(' ') +
                       request.value(QStringLiteral("target")).toString();
    // the packages are fetched side by side, so they are logged in either order
    std::sort(targets.begin() + std::min<int>(1, targets.size()), targets.end());
    QCOMPARE(targets, (QStringList{"POST /Sync/Unstable/1583/",
                                   "GET /packages/1583-1600/Content/Tracks/Lakeside.trk.vlbz2",
                                   "GET /packages/1583-1600/Docs/ReleaseNotes.txt.vlbz2"}));
    const std::vector<std::string> tunnels = connectsSince(rProxy, connectsBefore);
    QVERIFY(!tunnels.empty());
    // Every tunnel since the row began has to lead to the service; on failure the proxy's log is
    // printed.
    QVERIFY2(std::all_of(tunnels.begin(), tunnels.end(), [&](const std::string& t) { return t == tunnel; }),
             rProxy.log().c_str());
}

QTEST_GUILESS_MAIN(LauncherControllerProxyTest)
#include "controller_proxy_test.moc"
