#include "ui/NewsPage.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNetworkRequest>
#include <QWebFrame>

namespace
{

// A form sent by the user's input is carried out on the page's next turn of
// the event loop; this leaves room for a busy one, and little for a page's
// own script to pass its form off as the user's.
constexpr qint64 kFormAfterInputMs = 1000;

bool isUserInput(QEvent::Type eType)
{
    return eType == QEvent::MouseButtonPress || eType == QEvent::MouseButtonRelease ||
           eType == QEvent::MouseButtonDblClick || eType == QEvent::KeyPress || eType == QEvent::KeyRelease;
}

// The inputs that send a form: a click, Enter in a field or on a button,
// Space on a button.
bool maySendForm(const QEvent* pEvent)
{
    switch (pEvent->type())
    {
    case QEvent::MouseButtonRelease:
        return static_cast<const QMouseEvent*>(pEvent)->button() == Qt::LeftButton;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    {
        const int iKey = static_cast<const QKeyEvent*>(pEvent)->key();
        return iKey == Qt::Key_Return || iKey == Qt::Key_Enter || iKey == Qt::Key_Space;
    }
    default:
        return false;
    }
}

} // namespace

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

bool NewsPage::event(QEvent* pEvent)
{
    // only the application delivers events: a page's script makes none
    if (!isUserInput(pEvent->type()))
        return QWebPage::event(pEvent);
    if (maySendForm(pEvent))
        m_formInput.start();
    ++m_iUserInput;
    const bool bHandled = QWebPage::event(pEvent);
    --m_iUserInput;
    return bHandled;
}

bool NewsPage::askedForByUser(NavigationType eType)
{
    const bool bForm = eType == NavigationTypeFormSubmitted || eType == NavigationTypeFormResubmitted;
    if (!bForm && eType != NavigationTypeLinkClicked)
        return false;
    // one link or form per input
    const bool bAfterInput = m_formInput.isValid() && !m_formInput.hasExpired(kFormAfterInputMs);
    m_formInput.invalidate();
    return m_iUserInput > 0 || (bForm && bAfterInput);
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
    // taken up by a form even when it stays in the view
    const bool bByUser = askedForByUser(eType);
    const newslinks::LinkAction eAction = newslinks::decide(url, m_stripHosts());
    if (eAction == newslinks::LinkAction::ShowInStrip)
    {
        // No frame: a new window is asked for, and the view shows the page itself.
        if (!pFrame)
            emit handedOver(url, eAction);
        return pFrame != nullptr;
    }
    if (eAction != newslinks::LinkAction::Ignore && bByUser)
        emit handedOver(url, eAction);
    return false;
}
