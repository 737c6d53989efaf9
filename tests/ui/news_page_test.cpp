// What a page of the launcher's web views hands over (to the download queue
// or the browser): only what the user asked for with a click or a key. The
// same mod package link and outside page, reached by a link clicked, a form
// sent with its button or a key, or by the page on its own (a script's change
// of location, a refresh, a form sent by script, a script's click, a frame).
// The pages are shown as the launcher's own text from the web service's
// address; nothing leaves the machine, as every navigation under test is
// refused.
#include "ui/NewsPage.h"

#include <QNetworkRequest>
#include <QSignalSpy>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

using newslinks::LinkAction;

namespace
{

const QUrl kWebService(QStringLiteral("https://web.velorin.test/"));

// Every decision the page takes, for a test to wait on.
class WatchedPage : public NewsPage
{
public:
    using NewsPage::NewsPage;

    QList<QUrl> decided;

protected:
    bool acceptNavigationRequest(QWebFrame* pFrame, const QNetworkRequest& rRequest,
                                 NavigationType eType) override
    {
        const bool bAccepted = NewsPage::acceptNavigationRequest(pFrame, rRequest, eType);
        decided << rRequest.url();
        return bAccepted;
    }
};

} // namespace

class NewsPageTest : public QObject
{
    Q_OBJECT

private slots:
    void handedOverOnlyWhenTheUserAsked_data();
    void handedOverOnlyWhenTheUserAsked();
};

void NewsPageTest::handedOverOnlyWhenTheUserAsked_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QUrl>("target");
    QTest::addColumn<bool>("handedOver");

    const struct
    {
        const char* pszHow;
        const char* pszName;
        bool bUser;
    } ways[] = {
        {"click", "a link clicked", true},
        {"enter-on-link", "Enter on a link", true},
        {"click-button", "a form sent with its button", true},
        {"enter-in-field", "a form sent with Enter in its field", true},
        {"space-on-button", "a form sent with Space on its button", true},
        {"location", "a script's change of location", false},
        {"refresh", "a refresh", false},
        {"submit", "a form sent by script", false},
        {"script-click", "a script's click on a link", false},
        {"frame", "a frame's source", false},
    };
    const struct
    {
        const char* pszName;
        const char* pszUrl;
    } targets[] = {
        {"a mod package", "https://mods.example/Track%20Pack.vlmod"},
        {"an outside page", "https://example.org/page"},
    };
    for (const auto& rTarget : targets)
        for (const auto& rWay : ways)
            QTest::addRow("%s, %s: %s", rTarget.pszName, rWay.pszName,
                          rWay.bUser ? "handed over" : "handed nowhere")
                << QString::fromLatin1(rWay.pszHow) << QUrl(QString::fromLatin1(rTarget.pszUrl))
                << rWay.bUser;
}

void NewsPageTest::handedOverOnlyWhenTheUserAsked()
{
    QFETCH(QString, how);
    QFETCH(QUrl, target);
    QFETCH(bool, handedOver);

    QWebView view;
    auto* pPage = new WatchedPage([] { return QStringList{kWebService.host()}; }, &view);
    view.setPage(pPage);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QList<QUrl> handed;
    connect(pPage, &NewsPage::handedOver, &view,
            [&handed](const QUrl& rUrl, LinkAction eAction)
            {
                QVERIFY(eAction == LinkAction::DownloadMod || eAction == LinkAction::OpenInBrowser);
                handed << rUrl;
            });

    const QString qstrTarget = target.toString(QUrl::FullyEncoded);
    QString qstrHead;
    if (how == QLatin1String("refresh"))
        qstrHead = QStringLiteral("<meta http-equiv=\"refresh\" content=\"0; url=%1\">").arg(qstrTarget);
    const QString qstrFrame = how == QLatin1String("frame")
                                  ? QStringLiteral("<iframe src=\"%1\"></iframe>").arg(qstrTarget)
                                  : QString();
    QSignalSpy loaded(&view, &QWebView::loadFinished);
    pPage->setOwnHtml(
        QStringLiteral("<html><head>%2</head><body>"
                       "<p><a id=\"link\" href=\"%1\" style=\"font-size: 30px\">link</a></p>"
                       "<form id=\"form\" method=\"post\" action=\"%1\">"
                       "<input id=\"field\" name=\"q\" style=\"font-size: 30px\">"
                       "<input type=\"submit\" id=\"send\" value=\"send\" style=\"font-size: 30px\">"
                       "</form>%3</body></html>")
            .arg(qstrTarget, qstrHead, qstrFrame),
        kWebService);
    // setHtml may finish within the call
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 10000);

    QWebFrame* pFrame = pPage->mainFrame();
    const auto element = [pFrame](const char* pszSelector)
    { return pFrame->findFirstElement(QLatin1String(pszSelector)); };
    const auto press = [&](const char* pszSelector, Qt::Key eKey)
    {
        view.setFocus();
        element(pszSelector).setFocus();
        QTest::keyClick(&view, eKey);
    };
    if (how == QLatin1String("click"))
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, element("#link").geometry().center());
    else if (how == QLatin1String("click-button"))
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, element("#send").geometry().center());
    else if (how == QLatin1String("enter-on-link"))
        press("#link", Qt::Key_Return);
    else if (how == QLatin1String("enter-in-field"))
        press("#field", Qt::Key_Return);
    else if (how == QLatin1String("space-on-button"))
        press("#send", Qt::Key_Space);
    else if (how == QLatin1String("location"))
        pFrame->evaluateJavaScript(QStringLiteral("window.location = '%1';").arg(qstrTarget));
    else if (how == QLatin1String("submit"))
        pFrame->evaluateJavaScript(QStringLiteral("document.getElementById('form').submit();"));
    else if (how == QLatin1String("script-click"))
        pFrame->evaluateJavaScript(QStringLiteral("document.getElementById('link').click();"));

    // decided, whichever way
    QTRY_VERIFY_WITH_TIMEOUT(pPage->decided.contains(target), 10000);
    QCOMPARE(handed, handedOver ? QList<QUrl>{target} : QList<QUrl>());
    // nothing was let into the view
    QCOMPARE(pFrame->url(), kWebService);
}

QTEST_MAIN(NewsPageTest)
#include "news_page_test.moc"
