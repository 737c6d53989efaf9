// The window's web views and links against the stand-in web service and
// account web site over verified TLS: when the news page is asked for and
// what its request carries, the account page's session cookie, the four link
// buttons (caught by a URL handler instead of a browser), the news strip's
// links, script navigations and forms (mod packages to the download queue,
// the product's https pages followed in the strip, others to the browser),
// a certificate error on the news page, and the mod download in the title.
// A login is played as the controller's completion does it: the model is
// written, then the login signals are emitted.
#include "controller/LauncherController.h"
#include "controller/TlsTrust.h"
#include "model/LauncherModel.h"
#include "ui/LauncherView.h"
#include "ui/NewsPage.h"

#include "tests/support/DialogAnswerer.h"
#include "tests/support/LauncherFixture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QWebElement>
#include <QWebFrame>
#include <QWebSettings>
#include <QWebView>
#include <QtTest>

#include <memory>

namespace
{

using testsupport::readFile;
using testsupport::writeFile;

// Private id passed by the test logins. The account site is expected to receive it as the session
// cookie's value, as the profile tests compare.
const char* const kDemoPrivateId = "priv-7a8b9c0d1e2f3a4b-demo";

// Stands in for the desktop's browser.
class Browser : public QObject
{
    Q_OBJECT

public:
    // URLs in hand-over order. Tests compare the whole list, so both order and repeats matter.
    QList<QUrl> opened;

public slots:
    // Reached through QDesktopServices by slot name, so it must stay a slot taking a QUrl.
    void openUrl(const QUrl& rUrl) { opened << rUrl; }
};

// Writes the credentials, the private id and the success status into the model before emitting the
// finish signal, as a successful completion does. No error signal goes out.
void logIn(LauncherFixture& rLauncher, const QString& qstrEmail, const QString& qstrPassword,
           const QString& qstrPrivateId)
{
    rLauncher.model.setEmail(qstrEmail);
    rLauncher.model.setPassword(qstrPassword);
    rLauncher.model.setPrivateId(qstrPrivateId);
    rLauncher.model.setLoginStatus(LauncherModel::LoginSucceeded);
    emit rLauncher.controller.FinishLoginSignal();
}

// Each logged header is a two-element JSON array of name and value, and names match without regard
// to case. Values of repeated headers are joined with " | ", so a Cookie header sent twice as a=1
// and b=2 gives "a=1 | b=2". A missing header gives an empty string.
QString headerValues(const QJsonObject& rEntry, const char* pszName)
{
    QStringList values;
    for (const QJsonValue& header : rEntry.value(QStringLiteral("headers")).toArray())
        if (header.toArray().at(0).toString().compare(QLatin1String(pszName), Qt::CaseInsensitive) == 0)
            values << header.toArray().at(1).toString();
    // An empty list joins to an empty string, which is what the cookie checks compare for "none
    // sent".
    return values.join(QStringLiteral(" | "));
}

} // namespace

class NewsAndProfileTest : public QObject
{
    Q_OBJECT

    // made first and gone last: every window and dialog of the test is built on it
    LauncherFixture m_launcher;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void noLoginSendsNothing();
    void newsForTheAccount_data();
    void newsForTheAccount();
    void newsOnEveryReturnToSimulateAndEveryLogin();
    void profileCookieBeforeAndAfterLogin();
    void linkButtons_data();
    void linkButtons();
    void newsLinks();
    void newsLinksLeavingTheStrip_data();
    void newsLinksLeavingTheStrip();
    void profileFollowsTheStripPolicy_data();
    void profileFollowsTheStripPolicy();
    void sessionCookieStaysWithTheSite();
    void webViewsAreConfined_data();
    void webViewsAreConfined();
    void newsCertificateErrorEndsTheRequest();
    void modDownloadInTheTitle();
    void modDownloadCanBeCancelled();

private:
    // The requests `service` got since the test began.
    QList<QJsonObject> requests(const char* pszService) const;
    // Looked up by object name on each call, so these accessors are valid only while m_view
    // exists.
    QWebView* news() const { return m_view->findChild<QWebView*>("NewsWebView"); }
    QWebView* profile() const { return m_view->findChild<QWebView*>("webViewProfile"); }
    void selectTab(const char* pszTab);
    // Does `action` and waits for the web view's next page.
    bool loads(QWebView* pView, const std::function<void()>& action);
    // A link at the top of the view's page, made by the test.
    void addLink(QWebView* pView, const QString& qstrId, const QString& qstrHref);
    void click(QWebView* pView, const QString& qstrSelector);

    // Holds the rewritten data file and the release flag for the held download for the whole run.
    // m_data is replaced for every test.
    QTemporaryDir m_dir;
    // Started once in initTestCase. Its request log keeps growing across tests, which is why
    // m_requestsBefore exists.
    std::unique_ptr<testsupport::StandInServices> m_services;
    std::unique_ptr<testsupport::ScopedEnv> m_siteUrl;
    QString m_webUrl;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<LauncherView> m_view;
    // Number of log entries present when the current test began. requests() drops that many from
    // the front.
    int m_requestsBefore = 0;
};

// Copies the demo data, adds an account whose address and password contain form-significant
// characters, replaces the pages with a short news page and two mods, then starts the services on
// that file and trusts their CA.
void NewsAndProfileTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString demoData = QStringLiteral(VELORIN_SOURCE_DIR "/tools/services/demo-data.json");
    QJsonObject data = QJsonDocument::fromJson(readFile(demoData)).object();
    QJsonArray accounts = data.value(QStringLiteral("accounts")).toArray();
    // "+", "&" and "%" would break an unencoded form body: "+" reads as a space, "&" starts a new
    // field and "%" begins an escape. The nickname's markup checks that it is shown as text.
    accounts.append(QJsonObject{{QStringLiteral("email"), QStringLiteral("a+b&c@velorin.test")},
                                {QStringLiteral("password"), QStringLiteral("p&w+d %")},
                                {QStringLiteral("id"), QStringLiteral("100003")},
                                {QStringLiteral("firstName"), QStringLiteral("Plus")},
                                {QStringLiteral("lastName"), QStringLiteral("Amp")},
                                {QStringLiteral("nickname"), QStringLiteral("<b>Amp</b>")},
                                {QStringLiteral("tester"), false},
                                {QStringLiteral("publicId"), QStringLiteral("pub-amp")},
                                {QStringLiteral("privateId"), QStringLiteral("priv-amp")}});
    data.insert(QStringLiteral("accounts"), accounts);
    // short, so that every link shows in the strip
    const QJsonArray mods{QJsonObject{{QStringLiteral("path"), QStringLiteral("Pit Crew Voices.vlmod")},
                                      {QStringLiteral("title"), QStringLiteral("Voices")},
                                      {QStringLiteral("text"), QStringLiteral("pit crew voices")}},
                          // its first bytes go out, the rest only once the test lets go
                          QJsonObject{{QStringLiteral("path"), QStringLiteral("Held Voices.vlmod")},
                                      {QStringLiteral("title"), QStringLiteral("Held")},
                                      {QStringLiteral("text"), QStringLiteral("held pit crew voices")},
                                      {QStringLiteral("hold"), QStringLiteral("release-held")},
                                      {QStringLiteral("hold_at"), 4}}};
    // The short pages let the whole strip, mod links included, fit in view for clicks.
    data.insert(QStringLiteral("pages"),
                QJsonObject{{QStringLiteral("news"), QStringLiteral("<p>Short news.</p>")},
                            {QStringLiteral("mods"), mods}});
    const QString dataFile = m_dir.filePath(QStringLiteral("data.json"));
    QVERIFY(writeFile(dataFile, QJsonDocument(data).toJson()));

    // The services read the data file at startup, so it must be written before they are built.
    m_services = std::make_unique<testsupport::StandInServices>(
        std::vector<std::string>{"--data", dataFile.toStdString()});
    m_webUrl = QString::fromStdString(m_services->variable("VELORIN_WEB_URL"));
    m_siteUrl = std::make_unique<testsupport::ScopedEnv>("VELORIN_ACCOUNT_SITE_URL",
                                                         m_services->variable("VELORIN_ACCOUNT_SITE_URL"));
    QString error;
    // Adds the services' CA for verified TLS. On failure, the reason from AddCaFile becomes the
    // test's message.
    QVERIFY2(TlsTrust::AddCaFile(QString::fromStdString(m_services->variable("VELORIN_CA_FILE")), error),
             qPrintable(error));
}

void NewsAndProfileTest::init()
{
    // A fresh data folder for every test, so a package downloaded by one test cannot satisfy
    // another test's file check.
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    m_launcher.model.setDataPath(m_data->path());
    m_launcher.model.setWebServiceUrl(m_webUrl);
    m_launcher.model.setWebServicePort(quint16(QUrl(m_webUrl).port()));
    m_launcher.model.setEmail(QString());
    m_launcher.model.setPassword(QString());
    m_launcher.model.setPrivateId(QString());
    // Each test starts logged out with empty credentials. A test that wants a login plays it
    // itself.
    m_launcher.model.setLoginStatus(LauncherModel::LoginNone);
    // Zeroed first because requests() slices by m_requestsBefore. With a log of 12 entries and an
    // old value of 8, the call would return 4 entries and store 4. Zeroing first gives the full
    // 12.
    m_requestsBefore = 0;
    m_requestsBefore = requests(nullptr).size();
}

void NewsAndProfileTest::cleanup()
{
    // The view goes first, while the data folder it was given still exists.
    m_view.reset();
    m_data.reset();
}

QList<QJsonObject> NewsAndProfileTest::requests(const char* pszService) const
{
    QList<QJsonObject> entries;
    // The whole log is re-read on each call. Every non-empty line is one JSON object.
    const QList<QByteArray> lines = QByteArray::fromStdString(m_services->requestLog()).split('\n');
    for (const QByteArray& line : lines)
        if (!line.isEmpty())
            entries << QJsonDocument::fromJson(line).object();
    entries = entries.mid(m_requestsBefore);
    // A null name returns every entry from the current test. Otherwise only entries whose
    // "service" field equals the name exactly are kept.
    if (!pszService)
        return entries;
    QList<QJsonObject> matching;
    for (const QJsonObject& entry : entries)
        if (entry.value(QStringLiteral("service")).toString() == QLatin1String(pszService))
            matching << entry;
    return matching;
}

void NewsAndProfileTest::selectTab(const char* pszTab)
{
    m_view->findChild<QTabWidget*>("MainTabWidget")->setCurrentWidget(m_view->findChild<QWidget*>(pszTab));
}

bool NewsAndProfileTest::loads(QWebView* pView, const std::function<void()>& action)
{
    // The spy is attached before the action runs. The result is true only if a loadFinished
    // arrives within 20 s and the last one emitted reports success, so a failed page load returns
    // false.
    QSignalSpy finished(pView, &QWebView::loadFinished);
    action();
    return finished.wait(20000) && finished.last().at(0).toBool();
}

void NewsAndProfileTest::addLink(QWebView* pView, const QString& qstrId, const QString& qstrHref)
{
    // The link goes first in the body, so it sits at the top of the page, and its 30px text makes
    // a large target. The href and id are placed inside single-quoted script strings without
    // escaping, so neither may contain a quote.
    pView->page()->mainFrame()->evaluateJavaScript(
        QStringLiteral("var a = document.createElement('a');"
                       "a.href = '%1'; a.id = '%2'; a.textContent = 'probe link';"
                       "a.style.fontSize = '30px';"
                       "var line = document.createElement('div');"
                       "line.appendChild(a);"
                       "document.body.insertBefore(line, document.body.firstChild);")
            .arg(qstrHref, qstrId));
}

void NewsAndProfileTest::click(QWebView* pView, const QString& qstrSelector)
{
    QWebFrame* pFrame = pView->page()->mainFrame();
    // A null element means the selector matched nothing. The selector is then printed as the
    // failure message.
    QWebElement link = pFrame->findFirstElement(qstrSelector);
    QVERIFY2(!link.isNull(), qPrintable(qstrSelector));
    // laid out anew: the geometry of an element made by script is stale until then
    link.evaluateJavaScript(QStringLiteral("this.scrollIntoView()"));
    // Element geometry is in document coordinates. Subtracting the frame's scroll position gives
    // the point within the view that the mouse click needs.
    QTest::mouseClick(pView, Qt::LeftButton, Qt::NoModifier,
                      link.geometry().center() - pFrame->scrollPosition());
}

void NewsAndProfileTest::noLoginSendsNothing()
{
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    // Watches the news view for any load that starts before the login.
    QSignalSpy started(news(), &QWebView::loadStarted);
    selectTab("AdvancedTab");
    selectTab("SimulateTab");
    // Returning to the Simulate tab while logged out starts no load. The page stays at about:blank
    // with no text.
    QCOMPARE(started.count(), 0);
    QCOMPARE(news()->url(), QUrl(QStringLiteral("about:blank")));
    QCOMPARE(news()->page()->mainFrame()->toPlainText(), QString());

    // the first request to the web service is the one that follows the login
    QVERIFY(loads(news(), [this] { logIn(m_launcher, "demo@velorin.test", "demo", kDemoPrivateId); }));
    // Exactly one request to the web service in this test, and it is the one that follows the
    // login.
    QCOMPARE(requests("web").size(), 1);
}

void NewsAndProfileTest::newsForTheAccount_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("greeting");

    // The password is masked in the service's log, so the body comparison checks the encoding of
    // the address and the other fields.
    QTest::newRow("the demo account, greeted by name")
        << "demo@velorin.test"
        << "demo"
        << "email=demo%40velorin.test&password=********&type=1&truncate=0"
        << "Welcome back, Dana (DemoDriver)!";
    // "+" and "&" would change the form's meaning unencoded; the service's log
    // writes a placeholder for the password, and its greeting shows that the
    // password arrived whole
    QTest::newRow("+ and & in the address and the password")
        << "a+b&c@velorin.test"
        << "p&w+d %"
        << "email=a%2bb%26c%40velorin.test&password=********&type=1&truncate=0"
        << "Welcome back, Plus (<b>Amp</b>)!";
    // The markup in an unknown address is percent-encoded in the body and shown as plain text in
    // the generic greeting.
    QTest::newRow("an unknown account gets the generic page, its address as text")
        << "<i>x</i>@velorin.test"
        << "demo"
        << "email=%3ci%3ex%3c%2fi%3e%40velorin.test&password=********&type=1&truncate=0"
        << "Welcome to Velorin. No account is signed in as <i>x</i>@velorin.test.";
}

void NewsAndProfileTest::newsForTheAccount()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, body);
    QFETCH(QString, greeting);

    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    // The private id is empty here. The news request is expected to carry the address and
    // password, not the id.
    QVERIFY(loads(news(), [&] { logIn(m_launcher, email, password, QString()); }));

    // Exactly one POST of a form-encoded body to the news script, followed by a page whose first
    // line is the greeting.
    const QList<QJsonObject> web = requests("web");
    QCOMPARE(web.size(), 1);
    QCOMPARE(web[0].value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
    QCOMPARE(web[0].value(QStringLiteral("target")).toString(), QStringLiteral("/launcher/motd.php"));
    QCOMPARE(web[0].value(QStringLiteral("body")).toString(), body);
    QCOMPARE(headerValues(web[0], "content-type"), QStringLiteral("application/x-www-form-urlencoded"));
    QVERIFY2(news()->page()->mainFrame()->toPlainText().startsWith(greeting + QLatin1Char('\n')),
             qPrintable(news()->page()->mainFrame()->toPlainText()));
}

void NewsAndProfileTest::newsOnEveryReturnToSimulateAndEveryLogin()
{
    m_launcher.model.setEmail(QStringLiteral("demo@velorin.test"));
    m_launcher.model.setPassword(QStringLiteral("demo"));
    m_launcher.model.setLoginStatus(LauncherModel::LoginSucceeded);
    // logged in before the window is made: the page comes with the window
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    // The page is requested as the window is built, so the action is empty and the wait only
    // catches that load.
    QVERIFY(loads(news(), [] {}));
    const auto newsRequests = [this] { return requests("web").size(); };
    QCOMPARE(newsRequests(), 1);

    // Each trigger adds exactly one request: the window built while logged in (1), a return to
    // Simulate from Advanced (2), a return from Profile (3), a repeat login to the same account
    // (4), and a login to another account (5).
    QVERIFY(loads(news(),
                  [this]
                  {
                      selectTab("AdvancedTab");
                      selectTab("SimulateTab");
                  }));
    QCOMPARE(newsRequests(), 2);
    QVERIFY(loads(news(),
                  [this]
                  {
                      selectTab("ProfileTab");
                      selectTab("SimulateTab");
                  }));
    QCOMPARE(newsRequests(), 3);
    QVERIFY(loads(news(), [this] { logIn(m_launcher, "demo@velorin.test", "demo", kDemoPrivateId); }));
    QCOMPARE(newsRequests(), 4);
    QVERIFY(loads(news(), [this]
                  { logIn(m_launcher, "tester@velorin.test", "tester", "priv-5c6d7e8f9a0b1c2d-tester"); }));
    QCOMPARE(newsRequests(), 5);
    // The last login switched accounts, so the page now greets the second account.
    QVERIFY(news()->page()->mainFrame()->toPlainText().startsWith(QStringLiteral("Welcome back, Toni")));
}

void NewsAndProfileTest::profileCookieBeforeAndAfterLogin()
{
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    const QUrl site(QString::fromStdString(m_services->variable("VELORIN_ACCOUNT_SITE_URL")));

    // The account page loads only when its tab is selected, even without a login.
    QVERIFY(loads(profile(), [this] { selectTab("ProfileTab"); }));
    QList<QJsonObject> pages = requests("site");
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages[0].value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
    QCOMPARE(pages[0].value(QStringLiteral("target")).toString(), QStringLiteral("/account-manager"));
    // Before a login, the cookie is sent by name with an empty value.
    QCOMPARE(headerValues(pages[0], "cookie"), QStringLiteral("RUVIVUDUZ="));
    QVERIFY(profile()->page()->mainFrame()->toPlainText().contains(QStringLiteral("You are not logged in")));

    QVERIFY(loads(news(), [this] { logIn(m_launcher, "demo@velorin.test", "demo", kDemoPrivateId); }));
    QVERIFY(loads(profile(),
                  [this]
                  {
                      selectTab("SimulateTab");
                      selectTab("ProfileTab");
                  }));
    pages = requests("site");
    QCOMPARE(pages.size(), 2);
    // After the login, the cookie's value is the private id given to logIn, and the page shows the
    // account's full name.
    QCOMPARE(headerValues(pages[1], "cookie"), QStringLiteral("RUVIVUDUZ=") + QLatin1String(kDemoPrivateId));
    QVERIFY(profile()->page()->mainFrame()->toPlainText().contains(QStringLiteral("Dana Demo")));

    // the controller's cookie jar holds the session for the account web site
    QStringList jar;
    // Reads the controller's cookie jar, which the profile view shares. Only name and value are
    // compared.
    for (const QNetworkCookie& cookie :
         m_launcher.controller.accessManager()->cookieJar()->cookiesForUrl(site))
        jar << QString::fromLatin1(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    QCOMPARE(jar, QStringList{QStringLiteral("RUVIVUDUZ=") + QLatin1String(kDemoPrivateId)});
}

// Three rows use the URLs built in at compile time, and three override them through the
// environment. The web site row leaves both columns empty, so the test expects the web service's
// address.
void NewsAndProfileTest::linkButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("url");

    QTest::newRow("Twitter, built in") << "TwitterButton"
                                       << "" << VELORIN_TWITTER_URL;
    QTest::newRow("Facebook, built in") << "FacebookButton"
                                        << "" << VELORIN_FACEBOOK_URL;
    QTest::newRow("YouTube, built in") << "YouTubeButton"
                                       << "" << VELORIN_YOUTUBE_URL;
    QTest::newRow("Twitter, from the environment") << "TwitterButton"
                                                   << "VELORIN_TWITTER_URL"
                                                   << "https://social.example/velorin";
    QTest::newRow("Facebook, from the environment") << "FacebookButton"
                                                    << "VELORIN_FACEBOOK_URL"
                                                    << "https://social.example/velorin-fb";
    QTest::newRow("YouTube, from the environment") << "YouTubeButton"
                                                   << "VELORIN_YOUTUBE_URL"
                                                   << "https://video.example/@velorin";
    // the web site is the web service's address (here the stand-in's)
    QTest::newRow("the web site") << "VelorinWebButton"
                                  << ""
                                  << "";
}

void NewsAndProfileTest::linkButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, variable);
    QFETCH(QString, url);

    // The override lives until the end of the function, through both view construction and the
    // click, so either moment may read the variable.
    std::unique_ptr<testsupport::ScopedEnv> override;
    if (!variable.isEmpty())
        override = std::make_unique<testsupport::ScopedEnv>(variable.toStdString(), url.toStdString());
    if (url.isEmpty())
        url = m_webUrl;
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    Browser browser;
    // Every https URL goes to the Browser object instead of a real browser. The handler is removed
    // before the comparison, so a failing check cannot leave it registered.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "openUrl");
    m_view->findChild<QPushButton*>(button)->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Exactly one URL is opened per click, and it equals the expected address.
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(url)});
}

void NewsAndProfileTest::newsLinks()
{
    testsupport::DialogAnswerer answerer;
    // Only the credentials are set. The strip's page is awaited through its text "All news".
    m_launcher.model.setEmail(QStringLiteral("demo@velorin.test"));
    m_launcher.model.setPassword(QStringLiteral("demo"));
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // The strip is shown and exposed first, so clicks land on laid-out content.
    QTRY_VERIFY_WITH_TIMEOUT(news()->page()->mainFrame()->toPlainText().contains(QStringLiteral("All news")),
                             20000);
    const QUrl newsPage = news()->url();

    QWebFrame* pFrame = news()->page()->mainFrame();
    // Same steps as the member click, but on this frame.
    const auto click = [&](const char* pszSelector)
    {
        QWebElement link = pFrame->findFirstElement(QLatin1String(pszSelector));
        QVERIFY2(!link.isNull(), pszSelector);
        link.evaluateJavaScript(QStringLiteral("this.scrollIntoView()"));
        QTest::mouseClick(news(), Qt::LeftButton, Qt::NoModifier,
                          link.geometry().center() - pFrame->scrollPosition());
    };

    // a mod package goes to the queue; the strip stays where it is
    QSignalSpy started(news(), &QWebView::loadStarted);
    // The controller's current-file signal marks the package's entry into the download queue.
    QSignalSpy files(&m_launcher.controller, &LauncherController::DownloadModCurrentFileSignal);
    click("a[href$='.vlmod']");
    QTRY_COMPARE_WITH_TIMEOUT(files.count(), 1, 20000);
    // The signal carries the decoded file name, not the percent-encoded one from the link.
    QCOMPARE(files.takeFirst().at(0).toString(), QStringLiteral("Pit Crew Voices.vlmod"));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1, 20000);
    QCOMPARE(answerer.boxes[0].text, QStringLiteral("Successfully Mod Download"));
    // The success box marks the end of the download. The file sits under Packages with the
    // service's exact contents.
    QCOMPARE(readFile(m_data->filePath(QStringLiteral("Packages/Pit Crew Voices.vlmod"))),
             QByteArray("pit crew voices"));
    // No load started and the URL is unchanged, so the mod link did not navigate the strip.
    QCOMPARE(started.count(), 0);
    QCOMPARE(news()->url(), newsPage);

    // any other link is followed in the strip
    QVERIFY(loads(news(), [&] { click("a[href='/news']"); }));
    // The ordinary link was loaded inside the strip itself.
    QCOMPARE(news()->url().path(), QStringLiteral("/news"));
    QVERIFY(pFrame->toPlainText().contains(QStringLiteral("Short news.")));
    const QList<QJsonObject> web = requests("web");
    QCOMPARE(web.last().value(QStringLiteral("target")).toString(), QStringLiteral("/news"));
    // The last two web requests are the mod package and then the news page, in that order, with
    // the space in the package name percent-encoded.
    QCOMPARE(web.at(web.size() - 2).value(QStringLiteral("target")).toString(),
             QStringLiteral("/mods/Pit%20Crew%20Voices.vlmod"));
}

void NewsAndProfileTest::newsLinksLeavingTheStrip_data()
{
    QTest::addColumn<QString>("href");
    // how the page leaves: "click" on a link, "script" setting
    // window.location, "form" sent by its button
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("toBrowser");
    // Each row gives the link, how the page leaves, and whether the URL must reach the browser.
    const auto row = [](const char* pszName, const char* pszHref, const char* pszHow, bool bToBrowser)
    { QTest::newRow(pszName) << QString::fromUtf8(pszHref) << QString::fromUtf8(pszHow) << bToBrowser; };

    // Other sites go to the browser for both http and https.
    row("another site over https opens in the browser", "https://example.org/page", "click", true);
    row("another site over http opens in the browser", "http://example.org/page", "click", true);
    // the web service's own host, but not over TLS
    row("the web service over http opens in the browser", "http://@WEB@/news", "click", true);
    // Schemes other than http and https are neither loaded in the strip nor handed to the browser.
    row("a file is neither loaded nor opened", "file:///etc/passwd", "click", false);
    row("data is neither loaded nor opened", "data:text/html,<p>data page</p>", "click", false);
    row("ftp is neither loaded nor opened", "ftp://@WEB@/news", "click", false);
    // a page's own navigations hand nothing over: only a click does
    row("a script's way to a file is neither loaded nor opened", "file:///etc/passwd", "script", false);
    row("a script's way to the web service over http opens nothing", "http://@WEB@/news", "script", false);
    row("a script's way to another site opens nothing", "https://example.org/page", "script", false);
    row("a script's way to a mod package downloads nothing", "https://@WEB@/mods/Pit%20Crew%20Voices.vlmod",
        "script", false);
    // A submitted form is handed over like a clicked link, for both other sites and plain http to
    // the service.
    row("a form sent to another site opens in the browser", "https://example.org/form", "form", true);
    row("a form sent to the web service over http opens in the browser", "http://@WEB@/news", "form", true);
}

void NewsAndProfileTest::newsLinksLeavingTheStrip()
{
    QFETCH(QString, href);
    QFETCH(QString, how);
    QFETCH(bool, toBrowser);
    const QUrl web(m_webUrl);
    href.replace(QStringLiteral("@WEB@"), QStringLiteral("%1:%2").arg(web.host()).arg(web.port()));

    // a download handed over would end with a box
    testsupport::DialogAnswerer answerer;
    // Only the credentials are set. The strip's page is awaited through its text "All news".
    m_launcher.model.setEmail(QStringLiteral("demo@velorin.test"));
    m_launcher.model.setPassword(QStringLiteral("demo"));
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    QTRY_VERIFY_WITH_TIMEOUT(news()->page()->mainFrame()->toPlainText().contains(QStringLiteral("All news")),
                             20000);
    // The URL before any probe. No row may change it.
    const QUrl newsPage = news()->url();

    Browser browser;
    // One handler for every scheme the rows use, so any hand-over is recorded instead of opening a
    // real program. The scope guard removes them even when a check ends the test early.
    const QStringList schemes{"https", "http", "file", "data", "ftp"};
    for (const QString& rScheme : schemes)
        QDesktopServices::setUrlHandler(rScheme, &browser, "openUrl");
    const auto unset = qScopeGuard(
        [&]
        {
            for (const QString& rScheme : schemes)
                QDesktopServices::unsetUrlHandler(rScheme);
        });

    // two links at the top of the strip: the one under test, and one that
    // surely reaches the browser, whose arrival shows that the click before
    // it is past
    QWebFrame* pFrame = news()->page()->mainFrame();
    // A URL that always reaches the browser when clicked. It serves as the sequence marker.
    const QUrl after(QStringLiteral("https://example.org/after"));
    // Both links are inserted at the top of the body, so probe1, inserted second, ends up above
    // probe0.
    pFrame->evaluateJavaScript(QStringLiteral("['%1', '%2'].forEach(function (href, i) {"
                                              "  var a = document.createElement('a');"
                                              "  a.href = href; a.id = 'probe' + i;"
                                              "  a.textContent = 'probe link ' + i;"
                                              "  a.style.fontSize = '30px';"
                                              "  var line = document.createElement('div');"
                                              "  line.appendChild(a);"
                                              "  document.body.insertBefore(line, document.body.firstChild);"
                                              "});")
                                   .arg(href, after.toString()));
    // For form rows, probe0 is swapped for a POST form to the same address. Its submit button,
    // with id send, is what gets clicked.
    if (how == QLatin1String("form"))
        pFrame->evaluateJavaScript(
            QStringLiteral("var probe = document.getElementById('probe0');"
                           "var form = document.createElement('form');"
                           "form.method = 'post'; form.action = probe.getAttribute('href');"
                           "form.innerHTML = '<input type=\"hidden\" name=\"q\" value=\"news\">'"
                           "  + '<input type=\"submit\" id=\"send\" value=\"send the form\"'"
                           "  + ' style=\"font-size: 30px\">';"
                           "probe.parentNode.replaceChild(form, probe);"));
    // An optional screenshot, taken only for rows that hand nothing over.
    if (qEnvironmentVariableIsSet("VELORIN_TEST_SCREENSHOTS") && !toBrowser)
        m_view->grab().save(qEnvironmentVariable("VELORIN_TEST_SCREENSHOTS") +
                            QStringLiteral("/news-links.png"));
    // Attached after the setup, so only loads started by the probes are counted.
    QSignalSpy started(news(), &QWebView::loadStarted);
    // Same steps as the member click, on the strip's frame, with an id selector.
    const auto click = [&](const char* pszId)
    {
        QWebElement link = pFrame->findFirstElement(QLatin1String(pszId));
        QVERIFY2(!link.isNull(), pszId);
        // laid out anew: the geometry of an element made by script is stale until then
        link.evaluateJavaScript(QStringLiteral("this.scrollIntoView()"));
        QTest::mouseClick(news(), Qt::LeftButton, Qt::NoModifier,
                          link.geometry().center() - pFrame->scrollPosition());
    };
    // A script's change of location and a form are carried out a moment
    // later, not within the script or the click.
    if (how == QLatin1String("script"))
    {
        // a second change of location, to a page of the strip, carried out
        // after the first: its load shows that the first has been decided
        const QUrl stripPage = QUrl(m_webUrl).resolved(QUrl(QStringLiteral("news")));
        // Two location changes in one script. The deferred second change goes to a strip page, and
        // its finished load shows the first change was already accepted or dropped.
        QVERIFY(loads(news(),
                      [&]
                      {
                          pFrame->evaluateJavaScript(
                              QStringLiteral("window.location = '%1';"
                                             "setTimeout(function () { window.location = '%2'; }, 0);")
                                  .arg(href, stripPage.toString()));
                      }));
        QCOMPARE(news()->url(), stripPage);
        // After a script's location change: no browser hand-over, no message box, and no request
        // for a mod package.
        QCOMPARE(browser.opened, QList<QUrl>());
        QCOMPARE(answerer.boxes.size(), 0);
        for (const QJsonObject& rEntry : requests("web"))
            QVERIFY(!rEntry.value(QStringLiteral("target")).toString().startsWith(QStringLiteral("/mods/")));
        return;
    }
    // A form row clicks its submit button. Every other row clicks the probe link itself.
    click(how == QLatin1String("form") ? "#send" : "#probe0");
    // A hand-over may arrive after the click returns, so the wait allows up to 10 s.
    if (toBrowser)
        QTRY_VERIFY_WITH_TIMEOUT(browser.opened.contains(QUrl(href)), 10000);
    // The marker is clicked twice, and each click waits for its own count. A hand-over from the
    // probe would come before the first marker, so two markers show that nothing from the probe is
    // still pending.
    for (int i = 1; i <= 2; ++i)
    {
        click("#probe1");
        QTRY_VERIFY_WITH_TIMEOUT(browser.opened.count(after) == i, 10000);
    }

    // The exact list: the probe's URL only when the row expects the browser, then the marker
    // twice.
    QList<QUrl> expected;
    if (toBrowser)
        expected << QUrl(href);
    expected << after << after;
    QCOMPARE(browser.opened, expected);
    // No row loads anything in the strip, and the strip keeps its page.
    QCOMPARE(started.count(), 0);
    QCOMPARE(news()->url(), newsPage);
}

void NewsAndProfileTest::profileFollowsTheStripPolicy_data()
{
    QTest::addColumn<QString>("href");
    // "click" on a link, or "script" setting window.location
    QTest::addColumn<QString>("how");
    // "view": followed in the Profile tab; "browser", "download" or "nothing"
    QTest::addColumn<QString>("leadsTo");
    // Each row gives the link, how the page leaves, and where that leads.
    const auto row = [](const char* pszName, const char* pszHref, const char* pszHow, const char* pszLeadsTo)
    {
        QTest::newRow(pszName) << QString::fromUtf8(pszHref) << QString::fromUtf8(pszHow)
                               << QString::fromUtf8(pszLeadsTo);
    };

    // A service page over https that is clicked in the account view loads there, like the strip's
    // own pages.
    row("the web service's page over https, clicked, stays in the view", "https://@WEB@/news", "click",
        "view");
    row("another site, clicked, opens in the browser", "https://example.org/page", "click", "browser");
    row("a mod package, clicked, is downloaded", "https://@WEB@/mods/Pit%20Crew%20Voices.vlmod", "click",
        "download");
    row("a script's way to another site opens nothing", "https://example.org/page", "script", "nothing");
    row("a script's way to a mod package downloads nothing", "https://@WEB@/mods/Pit%20Crew%20Voices.vlmod",
        "script", "nothing");
    row("a script's way to a file is neither loaded nor opened", "file:///etc/passwd", "script", "nothing");
}

// The same probes as the strip, run from the account page. The view must follow the same rules for
// loading, browser hand-over and download.
void NewsAndProfileTest::profileFollowsTheStripPolicy()
{
    QFETCH(QString, href);
    QFETCH(QString, how);
    QFETCH(QString, leadsTo);
    const QUrl web(m_webUrl);
    href.replace(QStringLiteral("@WEB@"), QStringLiteral("%1:%2").arg(web.host()).arg(web.port()));

    testsupport::DialogAnswerer answerer;
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // The account page loads when its tab is selected, and later checks compare against its URL.
    QVERIFY(loads(profile(), [this] { selectTab("ProfileTab"); }));
    const QUrl accountPage = profile()->url();
    QCOMPARE(accountPage.path(), QStringLiteral("/account-manager"));

    Browser browser;
    const QStringList schemes{"https", "http", "file"};
    for (const QString& rScheme : schemes)
        QDesktopServices::setUrlHandler(rScheme, &browser, "openUrl");
    const auto unset = qScopeGuard(
        [&]
        {
            for (const QString& rScheme : schemes)
                QDesktopServices::unsetUrlHandler(rScheme);
        });
    // Counts packages handed to the download queue from this view.
    QSignalSpy files(&m_launcher.controller, &LauncherController::DownloadModCurrentFileSignal);
    // The probe link goes at the top of the account page.
    addLink(profile(), QStringLiteral("probe"), href);

    const QUrl stripPage = web.resolved(QUrl(QStringLiteral("news")));
    if (leadsTo == QLatin1String("view"))
    {
        // A click on a service page loads that page in the account view.
        QVERIFY(loads(profile(), [&] { click(profile(), QStringLiteral("#probe")); }));
        QCOMPARE(profile()->url(), stripPage);
        QVERIFY(profile()->page()->mainFrame()->toPlainText().contains(QStringLiteral("Short news.")));
    }
    else if (how == QLatin1String("script"))
    {
        // a second change of location, to a page the view shows, carried out
        // after the first: its load shows that the first has been decided
        QVERIFY(loads(profile(),
                      [&]
                      {
                          // A second, deferred location change to a page the view shows. Its load
                          // shows that the first change was already accepted or dropped.
                          profile()->page()->mainFrame()->evaluateJavaScript(
                              QStringLiteral("window.location = '%1';"
                                             "setTimeout(function () { window.location = '%2'; }, 0);")
                                  .arg(href, stripPage.toString()));
                      }));
        QCOMPARE(profile()->url(), stripPage);
    }
    else
    {
        // A clicked link that leaves the view ends either at the browser or in a download's
        // message box. Either way, the view keeps the account page.
        click(profile(), QStringLiteral("#probe"));
        if (leadsTo == QLatin1String("browser"))
            QTRY_VERIFY_WITH_TIMEOUT(!browser.opened.isEmpty(), 10000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1, 20000);
        QCOMPARE(profile()->url(), accountPage);
    }

    // The browser gets exactly the probe's URL only on browser rows, and nothing otherwise.
    QCOMPARE(browser.opened, leadsTo == QLatin1String("browser") ? QList<QUrl>{QUrl(href)} : QList<QUrl>());
    // Exactly one package is queued on the download row, and none on any other row.
    QCOMPARE(files.count(), leadsTo == QLatin1String("download") ? 1 : 0);
    // A download must end in the success box with the package under Packages. Every other row
    // shows no box at all.
    if (leadsTo == QLatin1String("download"))
    {
        QCOMPARE(answerer.boxes[0].text, QStringLiteral("Successfully Mod Download"));
        QVERIFY(QFile::exists(m_data->filePath(QStringLiteral("Packages/Pit Crew Voices.vlmod"))));
    }
    else
        QCOMPARE(answerer.boxes.size(), 0);
}

void NewsAndProfileTest::sessionCookieStaysWithTheSite()
{
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    const QUrl site(QString::fromStdString(m_services->variable("VELORIN_ACCOUNT_SITE_URL")));
    // Logs in, then opens the account page, so the site sets its session cookie in the shared jar.
    QVERIFY(loads(news(), [this] { logIn(m_launcher, "demo@velorin.test", "demo", kDemoPrivateId); }));
    QVERIFY(loads(profile(), [this] { selectTab("ProfileTab"); }));
    QVERIFY(profile()->page()->mainFrame()->toPlainText().contains(QStringLiteral("Dana Demo")));
    // The account page's request carried the cookie with the private id.
    QCOMPARE(headerValues(requests("site").last(), "cookie"),
             QStringLiteral("RUVIVUDUZ=") + QLatin1String(kDemoPrivateId));

    QNetworkAccessManager* pManager = m_launcher.controller.accessManager();
    const QList<QNetworkCookie> held = pManager->cookieJar()->cookiesForUrl(site);
    // Exactly one cookie is held for the site. It is marked secure and HttpOnly, so it goes only
    // over TLS and stays out of page scripts.
    QCOMPARE(held.size(), 1);
    QVERIFY(held[0].isSecure());
    QVERIFY(held[0].isHttpOnly());
    // no leading dot: the site's host alone, none below it
    QCOMPARE(held[0].domain(), site.host());
    // the pages' script does not see it
    QCOMPARE(profile()->page()->mainFrame()->evaluateJavaScript(QStringLiteral("document.cookie")).toString(),
             QString());

    // Sends a plain GET through the controller's manager, which uses the same cookie jar. It
    // returns only whether the reply finished within 20 s. Whether a cookie went out is read from
    // the receiving side's log.
    const auto cookieSent = [&](const QUrl& rUrl)
    {
        std::unique_ptr<QNetworkReply> reply(pManager->get(QNetworkRequest(rUrl)));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        return finished.wait(20000);
    };
    // the same service under another host name (its certificate names both)
    QUrl otherHost = site.resolved(QUrl(QStringLiteral("account-manager")));
    // The same service under another host name. Its log shows the request arrived without a Cookie
    // header, so the cookie is tied to the exact host.
    otherHost.setHost(QStringLiteral("localhost"));
    QVERIFY(cookieSent(otherHost));
    QCOMPARE(requests("site").last().value(QStringLiteral("target")).toString(),
             QStringLiteral("/account-manager"));
    QCOMPARE(headerValues(requests("site").last(), "cookie"), QString());

    // the site's own host over plain http: a peer that shows what it got
    testsupport::PythonPeer plain("reply-close", "HTTP/1.1 204 No Content\r\n\r\n", {"--report"});
    // The site's own host over plain http, served by a peer that reports what it got. The secure
    // flag must keep the cookie off this request.
    QVERIFY(
        cookieSent(QUrl(QStringLiteral("http://%1:%2/account-manager").arg(site.host()).arg(plain.port()))));
    // Waits for the peer to finish replying before its log is read.
    QTRY_VERIFY_WITH_TIMEOUT(plain.log().find("replied") != std::string::npos, 10000);
    QVERIFY2(plain.log().find("GET /account-manager") != std::string::npos, plain.log().c_str());
    // The cookie's name must not appear in the peer's log in any letter case.
    QVERIFY2(
        QString::fromStdString(plain.log()).indexOf(QStringLiteral("RUVIVUDUZ"), 0, Qt::CaseInsensitive) < 0,
        plain.log().c_str());
}

void NewsAndProfileTest::webViewsAreConfined_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("target");

    // Two rows for each web view: one reading a local file, one reaching the web service.
    for (const char* pszView : {"NewsWebView", "webViewProfile"})
    {
        QTest::addRow("%s: a page from a file reads no other file", pszView) << pszView << "file";
        QTest::addRow("%s: a page from a file reaches no web service", pszView) << pszView << "remote";
    }
}

void NewsAndProfileTest::webViewsAreConfined()
{
    QFETCH(QString, view);
    QFETCH(QString, target);

    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    QWebView* pView = m_view->findChild<QWebView*>(view);
    QVERIFY(pView);
    QWebSettings* pSettings = pView->page()->settings();
    // Script stays on, so the page can attempt the requests below. Plugins and the listed media
    // features are off.
    QVERIFY(pSettings->testAttribute(QWebSettings::JavascriptEnabled));
    QVERIFY(!pSettings->testAttribute(QWebSettings::PluginsEnabled));
    // no 3D graphics, sound, video or full screen
    for (const QWebSettings::WebAttribute eOff :
         {QWebSettings::WebGLEnabled, QWebSettings::MediaEnabled, QWebSettings::MediaSourceEnabled,
          QWebSettings::WebAudioEnabled, QWebSettings::FullScreenSupportEnabled})
        QVERIFY2(!pSettings->testAttribute(eOff), qPrintable(QString::number(eOff)));

    // A file in the data folder that the page's script tries to read.
    const QString qstrSecret = m_data->filePath(QStringLiteral("secret.txt"));
    QVERIFY(writeFile(qstrSecret, "the secret"));
    // The target is the secret file for "file" rows, and the web service's news page for the
    // others.
    const QUrl url = target == QLatin1String("file") ? QUrl::fromLocalFile(qstrSecret)
                                                     : QUrl(m_webUrl).resolved(QUrl(QStringLiteral("news")));
    // a page from the data folder, as a page saved there would be; the
    // news strip takes it only as the launcher's own
    QSignalSpy loaded(pView, &QWebView::loadFinished);
    const QString qstrLocal = QStringLiteral("<p>local</p>");
    const QUrl localUrl = QUrl::fromLocalFile(m_data->filePath(QStringLiteral("page.html")));
    // The strip takes local content through its own page class's setOwnHtml. The account view uses
    // plain setHtml. Both get a base URL in the data folder, so the page has a file origin.
    if (auto* pNews = qobject_cast<NewsPage*>(pView->page()))
        pNews->setOwnHtml(qstrLocal, localUrl);
    else
        pView->setHtml(qstrLocal, localUrl);
    // Both paths only need a finished load before the page's text is checked.
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
    QCOMPARE(pView->page()->mainFrame()->toPlainText(), QStringLiteral("local"));
    // A page from a file is of no origin the service names: without the
    // right to reach remote pages, its script cannot read the answer (the
    // request itself may still go out, as for any cross-origin request).
    const QString result =
        pView->page()
            ->mainFrame()
            ->evaluateJavaScript(QStringLiteral("(function () { try { var x = new XMLHttpRequest();"
                                                " x.open('GET', '%1', false); x.send();"
                                                " return 'read:' + x.status + ':' + x.responseText; }"
                                                " catch (e) { return 'refused'; } })()")
                                     .arg(url.toString()))
            .toString();
    QVERIFY2(!result.contains(QStringLiteral("the secret")) && !result.contains(QStringLiteral("news")),
             qPrintable(result));
}

void NewsAndProfileTest::newsCertificateErrorEndsTheRequest()
{
    // A TLS server whose certificate is not in the trusted set. The model's web service is pointed
    // at it.
    testsupport::OpenSslServer untrusted("untrusted");
    m_launcher.model.setWebServiceUrl(QStringLiteral("https://127.0.0.1:%1/").arg(untrusted.port()));
    m_launcher.model.setWebServicePort(quint16(untrusted.port()));
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    QList<QNetworkReply::NetworkError> errors;
    // Records the error of every reply the news view's network manager finishes.
    connect(news()->page()->networkAccessManager(), &QNetworkAccessManager::finished, m_view.get(),
            [&errors](QNetworkReply* pReply) { errors << pReply->error(); });

    // The login triggers the news request to the untrusted server.
    logIn(m_launcher, "demo@velorin.test", "demo", kDemoPrivateId);
    // Exactly one reply, and it was cancelled instead of loading the page.
    QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 20000);
    // ended by the controller's handler, not let through
    QCOMPARE(errors, QList<QNetworkReply::NetworkError>{QNetworkReply::OperationCanceledError});
}

void NewsAndProfileTest::modDownloadInTheTitle()
{
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    LauncherController& rController = m_launcher.controller;
    // With no download, the title is the bare window name.
    QCOMPARE(m_view->windowTitle(), QStringLiteral("Velorin Launcher"));

    // A queue of 1 plus a current file shows that file at 0%. The "%1" in the name stays literal,
    // so the name is never substituted into a format string.
    emit rController.DownloadModQueueSizeSignal(1);
    emit rController.DownloadModCurrentFileSignal(QStringLiteral("Track %1 Pack.vlmod"));
    QCOMPARE(m_view->windowTitle(), QStringLiteral("Velorin Launcher - downloading Track %1 Pack.vlmod: 0%"));
    // 2 of 3 shows 66%: the percentage is a whole number, rounded down from 66.67.
    emit rController.ModDownloadProgressSignal(2, 3);
    QCOMPARE(m_view->windowTitle(),
             QStringLiteral("Velorin Launcher - downloading Track %1 Pack.vlmod: 66%"));
    // the end of a download reports 0 of 0
    emit rController.ModDownloadProgressSignal(0, 0);
    // The 0-of-0 report at the end of a download leaves the last percentage in place, with no
    // division by zero.
    QCOMPARE(m_view->windowTitle(),
             QStringLiteral("Velorin Launcher - downloading Track %1 Pack.vlmod: 66%"));
    // The queue size includes the current file, so a size of 3 shows "2 more queued".
    emit rController.DownloadModQueueSizeSignal(3);
    QCOMPARE(m_view->windowTitle(),
             QStringLiteral("Velorin Launcher - downloading Track %1 Pack.vlmod: 66%, 2 more queued"));
    emit rController.DownloadModQueueSizeSignal(2);
    // A new current file resets progress to 0%. A queue size of 2 now shows "1 more queued".
    emit rController.DownloadModCurrentFileSignal(QStringLiteral("Second.vlcmp"));
    QCOMPARE(m_view->windowTitle(),
             QStringLiteral("Velorin Launcher - downloading Second.vlcmp: 0%, 1 more queued"));
    // A queue size of 0 restores the bare title.
    emit rController.DownloadModQueueSizeSignal(0);
    QCOMPARE(m_view->windowTitle(), QStringLiteral("Velorin Launcher"));
}

// A running mod download shows a Cancel button beside the login; pressed, it
// stops the download, and the package never appears under its own name.
void NewsAndProfileTest::modDownloadCanBeCancelled()
{
    testsupport::DialogAnswerer answerer;
    // Removing the release flag makes the service hold the held package after its first bytes. The
    // guard writes the flag on every exit, so the service is never left holding.
    QFile::remove(m_dir.filePath(QStringLiteral("release-held")));
    const auto release =
        qScopeGuard([this] { writeFile(m_dir.filePath(QStringLiteral("release-held")), "go"); });
    // Only the credentials are set. The strip's page is awaited through its text.
    m_launcher.model.setEmail(QStringLiteral("demo@velorin.test"));
    m_launcher.model.setPassword(QStringLiteral("demo"));
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    QTRY_VERIFY_WITH_TIMEOUT(news()->page()->mainFrame()->toPlainText().contains(QStringLiteral("All news")),
                             20000);
    auto* pCancel = m_view->findChild<QPushButton*>("CancelModDownloadButton");
    QVERIFY(pCancel);
    QVERIFY(!pCancel->isVisible());

    const QString qstrHeld = m_data->filePath(QStringLiteral("Packages/Held Voices.vlmod"));
    // The download is started directly through the controller. The Cancel button shows and is
    // enabled at once, without waiting for any bytes.
    QVERIFY(
        m_launcher.controller.StartModDownload(QUrl(m_webUrl + QStringLiteral("mods/Held%20Voices.vlmod"))));
    // Before the start, the button was hidden. It appears only while a download runs.
    QVERIFY(pCancel->isVisible());
    QVERIFY(pCancel->isEnabled());
    // the first bytes are on disk: the download is under way, held by the service
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(qstrHeld + QStringLiteral(".temp")).size() > 0, 20000);
    QVERIFY(m_view->windowTitle().contains(QStringLiteral("downloading Held Voices.vlmod")));
    // An optional screenshot, taken while the download is held.
    if (qEnvironmentVariableIsSet("VELORIN_TEST_SCREENSHOTS"))
        m_view->grab().save(qEnvironmentVariable("VELORIN_TEST_SCREENSHOTS") +
                            QStringLiteral("/mod-cancel.png"));

    // Cancelling hides the button at once and restores the bare title.
    QTest::mouseClick(pCancel, Qt::LeftButton);
    QVERIFY(!pCancel->isVisible());
    QCOMPARE(m_view->windowTitle(), QStringLiteral("Velorin Launcher"));

    // The service may now send the rest; a package that arrives after this
    // one shows that the cancelled one has ended without a name of its own.
    writeFile(m_dir.filePath(QStringLiteral("release-held")), "go");
    // The held download is released first. A second package then finishes with the success box,
    // which shows the cancelled one has ended.
    QVERIFY(m_launcher.controller.StartModDownload(
        QUrl(m_webUrl + QStringLiteral("mods/Pit%20Crew%20Voices.vlmod"))));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.boxes.size(), 1, 20000);
    QCOMPARE(answerer.boxes[0].text, QStringLiteral("Successfully Mod Download"));
    QVERIFY(QFile::exists(m_data->filePath(QStringLiteral("Packages/Pit Crew Voices.vlmod"))));
    // The cancelled package never appears under its final name, and the button stays hidden after
    // the second download.
    QVERIFY(!QFile::exists(qstrHeld));
    QVERIFY(!pCancel->isVisible());
}

// QTEST_MAIN creates the QApplication that the web views and widgets need, then runs the slots.
QTEST_MAIN(NewsAndProfileTest)
#include "ui_news_profile_test.moc"
