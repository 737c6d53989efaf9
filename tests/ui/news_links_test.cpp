// Where a link clicked in the news strip leads: scheme by host by mod package.
#include "ui/NewsLinks.h"

#include <QtTest>

using newslinks::LinkAction;

// Registering LinkAction as a metatype is what lets it serve as a column type for addColumn and
// QFETCH below.
Q_DECLARE_METATYPE(LinkAction)

class NewsLinksTest : public QObject
{
    Q_OBJECT

private slots:
    void decide_data();
    void decide();
    void hostOf_data();
    void hostOf();
};

namespace
{
// the web service's and the account web site's hosts, as the deployment names them
const QStringList kStripHosts{QStringLiteral("web.velorin.test"), QStringLiteral("account.velorin.test")};
} // namespace

// Each row pairs a link with the action newslinks::decide must pick for it when the strip's hosts
// are kStripHosts.
void NewsLinksTest::decide_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<LinkAction>("action");

    // The helper turns each UTF-8 literal into a QString, so every row has the same two column
    // types in the same order.
    const auto row = [](const char* pszName, const char* pszUrl, LinkAction action)
    { QTest::newRow(pszName) << QString::fromUtf8(pszUrl) << action; };

    // https to one of the strip's hosts
    row("https, web service", "https://web.velorin.test/news", LinkAction::ShowInStrip);
    row("https, account site, with port and query", "https://account.velorin.test:8443/a?b=c",
        LinkAction::ShowInStrip);
    // QUrl lower-cases the scheme and host as it parses, so case in either never changes the
    // outcome.
    row("https, host in upper case", "https://WEB.Velorin.TEST/news", LinkAction::ShowInStrip);
    row("https, scheme in upper case", "HTTPS://web.velorin.test/news", LinkAction::ShowInStrip);
    // the same hosts over plain http, or hosts that only look alike
    row("http, web service", "http://web.velorin.test/news", LinkAction::OpenInBrowser);
    // Only an exact host counts. A sub-domain, or a strip host used as a prefix, falls through to
    // the browser like any other site.
    row("https, a sub-domain of the web service", "https://evil.web.velorin.test/",
        LinkAction::OpenInBrowser);
    row("https, the host as a prefix", "https://web.velorin.test.evil.example/", LinkAction::OpenInBrowser);
    // The part before '@' is user info, so this link's host is evil.example.
    row("https, the host as user name", "https://web.velorin.test@evil.example/", LinkAction::OpenInBrowser);
    row("https, another site", "https://example.org/page", LinkAction::OpenInBrowser);
    row("http, another site", "http://example.org/page", LinkAction::OpenInBrowser);
    // mod packages, wherever they come from over http(s)
    row("mod, https, web service", "https://web.velorin.test/mods/Track%20Pack.vlmod",
        LinkAction::DownloadMod);
    row("mod, http, another site", "http://mods.example/cars.vlcmp", LinkAction::DownloadMod);
    // The package extension is matched with its case, so this link is treated as an ordinary
    // outside page.
    row("mod, extension in upper case is a page", "https://mods.example/cars.VLMOD",
        LinkAction::OpenInBrowser);
    // A package name counts only over http or https. Other schemes are ignored whatever the file
    // name.
    row("mod, file", "file:///home/user/cars.vlmod", LinkAction::Ignore);
    row("mod, data", "data:text/plain,x.vlmod", LinkAction::Ignore);
    // nothing else is loaded or opened
    row("file", "file:///etc/passwd", LinkAction::Ignore);
    // The file scheme is ignored even when its host is one of the strip's.
    row("file, with a host", "file://web.velorin.test/etc/passwd", LinkAction::Ignore);
    row("data", "data:text/html,<script>alert(1)</script>", LinkAction::Ignore);
    row("javascript", "javascript:alert(document.cookie)", LinkAction::Ignore);
    row("about", "about:blank", LinkAction::Ignore);
    row("ftp, web service", "ftp://web.velorin.test/x", LinkAction::Ignore);
    row("mailto", "mailto:news@velorin.test", LinkAction::Ignore);
    row("a scheme of its own", "steam://run/1", LinkAction::Ignore);
    // With no host there is nothing to match, so the link is neither shown nor opened.
    row("https without a host", "https:///news", LinkAction::Ignore);
    // Without a scheme the URL is relative, and it is not resolved against the page.
    row("relative, left unresolved", "/news", LinkAction::Ignore);
    row("empty", "", LinkAction::Ignore);
}

void NewsLinksTest::decide()
{
    QFETCH(QString, url);
    QFETCH(LinkAction, action);
    QCOMPARE(newslinks::decide(QUrl(url), kStripHosts), action);
}

void NewsLinksTest::hostOf_data()
{
    QTest::addColumn<QString>("serviceUrl");
    QTest::addColumn<QString>("host");

    // Port and path are dropped, leaving just the host.
    QTest::newRow("base address with port and path") << "https://127.0.0.1:40123/web/"
                                                     << "127.0.0.1";
    QTest::newRow("host in upper case") << "https://Web.Velorin.TEST/"
                                        << "web.velorin.test";
    // an empty host never matches a link
    QTest::newRow("empty") << ""
                           << "";
}

void NewsLinksTest::hostOf()
{
    QFETCH(QString, serviceUrl);
    QFETCH(QString, host);
    QCOMPARE(newslinks::hostOf(serviceUrl), host);
}

// The tests need no application object, since they call only plain functions.
QTEST_APPLESS_MAIN(NewsLinksTest)
#include "news_links_test.moc"
