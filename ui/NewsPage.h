#pragma once

#include "ui/NewsLinks.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QStringList>
#include <QUrl>
#include <QWebPage>

#include <functional>

class QNetworkRequest;
class QWebFrame;

// The page of the launcher's web views: the news strip and the account
// pages of the Profile tab. Every navigation its pages start, whether a link
// clicked, a form sent, a script's change of location, a refresh or a
// frame's source, is put to newslinks::decide: only the product's own https
// pages are loaded in the view. What leads elsewhere is handed over
// (`handedOver`) for the download queue or the browser only when the user
// asked for it: a link the user clicked (or opened with a key), a form the
// user sent with its button or Enter. Whatever a page does by itself is
// refused and handed nowhere, so that a page cannot start a download or
// open the browser without a click. The launcher's own loads (`loadOwn`)
// are shown as asked, and going back, forward or reloading shows a page
// that was let in before.
class NewsPage : public QWebPage
{
    Q_OBJECT

public:
    // `stripHosts` names the hosts whose https pages the view shows; it is
    // asked at every navigation, so that a changed service address applies.
    NewsPage(std::function<QStringList()> stripHosts, QObject* pParent);

    // Loads one of the launcher's own pages into the view: the news the
    // web service has for the account, the account's page, or the empty
    // page before them.
    void loadOwn(const QNetworkRequest& rRequest,
                 QNetworkAccessManager::Operation eOperation = QNetworkAccessManager::GetOperation,
                 const QByteArray& rBody = QByteArray());
    // Shows the launcher's own text in the view, its links and resources
    // taken relative to `rBaseUrl`.
    void setOwnHtml(const QString& rqstrHtml, const QUrl& rBaseUrl = QUrl());

    // The view hands the user's mouse and key input to its page here.
    bool event(QEvent* pEvent) override;

signals:
    // A navigation the page does not follow itself, with what to do
    // instead; `ShowInStrip` for a page asked for in a new window, which
    // the view does not open.
    void handedOver(const QUrl& rUrl, newslinks::LinkAction eAction);

protected:
    bool acceptNavigationRequest(QWebFrame* pFrame, const QNetworkRequest& rRequest,
                                 NavigationType eType) override;

private:
    // Whether a navigation of this type is the user's own doing. A link or
    // a form takes up the input that may have sent a form.
    bool askedForByUser(NavigationType eType);

    std::function<QStringList()> m_stripHosts;
    // set while loadOwn asks the main frame to load: the check comes within
    bool m_bOwnLoad = false;
    // How deep the page is in handling the user's mouse or key input: a
    // link the user clicks is decided within.
    int m_iUserInput = 0;
    // Since the user's last click or Enter/Space key, until a form takes it
    // up: the page sends a form a moment after the input that sent it, no
    // longer within it.
    QElapsedTimer m_formInput;
};
