#pragma once

#include "ui/NewsLinks.h"

#include <QNetworkAccessManager>
#include <QStringList>
#include <QUrl>
#include <QWebPage>

#include <functional>

class QNetworkRequest;
class QWebFrame;

// The news strip's page. Every navigation its pages start, whether a link
// clicked, a form sent, a script's change of location or a frame's source,
// is put to newslinks::decide: only the product's own https pages are
// loaded in the strip. What leads elsewhere is handed over (`handedOver`)
// for the download queue or the browser when it is the strip's own
// navigation, a link clicked or a form sent; a sub-frame's other loads from
// elsewhere (an embedded page, a script's change of its location) are only
// refused. The launcher's own loads (`loadOwn`) are shown as asked, and
// going back, forward or reloading shows a page that was let in before.
class NewsPage : public QWebPage
{
    Q_OBJECT

public:
    // `stripHosts` names the hosts whose https pages the strip shows; it is
    // asked at every navigation, so that a changed service address applies.
    NewsPage(std::function<QStringList()> stripHosts, QObject* pParent);

    // Loads one of the launcher's own pages into the strip: the news the
    // web service has for the account, or the empty page before it.
    void loadOwn(const QNetworkRequest& rRequest,
                 QNetworkAccessManager::Operation eOperation = QNetworkAccessManager::GetOperation,
                 const QByteArray& rBody = QByteArray());
    // Shows the launcher's own text in the strip, its links and resources
    // taken relative to `rBaseUrl`.
    void setOwnHtml(const QString& rqstrHtml, const QUrl& rBaseUrl = QUrl());

signals:
    // A navigation the page does not follow itself, with what to do
    // instead; `ShowInStrip` for a page asked for in a new window, which
    // the strip does not open.
    void handedOver(const QUrl& rUrl, newslinks::LinkAction eAction);

protected:
    bool acceptNavigationRequest(QWebFrame* pFrame, const QNetworkRequest& rRequest,
                                 NavigationType eType) override;

private:
    std::function<QStringList()> m_stripHosts;
    // set while loadOwn asks the main frame to load: the check comes within
    bool m_bOwnLoad = false;
};
