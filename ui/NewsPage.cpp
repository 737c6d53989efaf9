#include "ui/NewsPage.h"

#include <QNetworkRequest>
#include <QWebFrame>

NewsPage::NewsPage(std::function<QStringList()> stripHosts, QObject* pParent)
    : QWebPage(pParent), m_stripHosts(std::move(stripHosts))
{
}

void NewsPage::loadOwn(const QNetworkRequest& rRequest, QNetworkAccessManager::Operation eOperation,
                       const QByteArray& rBody)
{
    m_bOwnLoad = true;
    mainFrame()->load(rRequest, eOperation, rBody);
    m_bOwnLoad = false;
}

void NewsPage::setOwnHtml(const QString& rqstrHtml, const QUrl& rBaseUrl)
{
    m_bOwnLoad = true;
    mainFrame()->setHtml(rqstrHtml, rBaseUrl);
    m_bOwnLoad = false;
}

bool NewsPage::acceptNavigationRequest(QWebFrame* pFrame, const QNetworkRequest& rRequest,
                                       NavigationType eType)
{
    const bool bMainFrame = pFrame == mainFrame();
    if (m_bOwnLoad && bMainFrame)
        return true;
    // Every page in a frame's history was let in when it was first loaded.
    if (pFrame && (eType == NavigationTypeBackOrForward || eType == NavigationTypeReload))
        return true;

    const QUrl url = rRequest.url();
    // an empty frame, of its parent's origin
    if (pFrame && !bMainFrame && url == QUrl(QStringLiteral("about:blank")))
        return true;
    const newslinks::LinkAction eAction = newslinks::decide(url, m_stripHosts());
    if (eAction == newslinks::LinkAction::ShowInStrip && pFrame)
        return true;
    // No frame: a new window is asked for.
    const bool bAskedFor = eType == NavigationTypeLinkClicked || eType == NavigationTypeFormSubmitted ||
                           eType == NavigationTypeFormResubmitted;
    if (eAction != newslinks::LinkAction::Ignore && (bMainFrame || !pFrame || bAskedFor))
        emit handedOver(url, eAction);
    return false;
}
