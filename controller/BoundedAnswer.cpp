#include "controller/BoundedAnswer.h"

#include <QNetworkReply>
#include <QNetworkRequest>

BoundedAnswer* BoundedAnswer::attach(QNetworkReply* pReply, qint64 iLimit)
{
    return new BoundedAnswer(pReply, iLimit);
}

BoundedAnswer* BoundedAnswer::of(const QNetworkReply* pReply)
{
    return pReply ? pReply->findChild<BoundedAnswer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

BoundedAnswer::BoundedAnswer(QNetworkReply* pReply, qint64 iLimit)
    : QObject(pReply), m_pReply(pReply), m_iLimit(iLimit)
{
    // first in line: the flow's own slots see the body already taken
    connect(pReply, &QNetworkReply::metaDataChanged, this, &BoundedAnswer::checkAnnouncedLength);
    connect(pReply, &QNetworkReply::readyRead, this, &BoundedAnswer::take);
}

void BoundedAnswer::checkAnnouncedLength()
{
    const QVariant length = m_pReply->header(QNetworkRequest::ContentLengthHeader);
    if (!m_bExceeded && length.isValid() && length.toLongLong() > m_iLimit)
        exceed();
}

void BoundedAnswer::take()
{
    if (m_bExceeded)
        return;
    // Qt keeps only what arrived since the last take
    m_body += m_pReply->read(m_iLimit + 1 - m_body.size());
    if (m_body.size() > m_iLimit)
        exceed();
}

void BoundedAnswer::exceed()
{
    m_bExceeded = true;
    m_body.clear();
    m_body.squeeze();
    // the reply ends now, with OperationCanceledError, as a cancel would
    m_pReply->abort();
}

QByteArray BoundedAnswer::body()
{
    take();
    return m_bExceeded ? QByteArray() : m_body;
}

QString BoundedAnswer::exceededMessage(const QString& qstrWhat) const
{
    return QStringLiteral("The update service's %1 answer is larger than %2 MiB; it was not read.")
        .arg(qstrWhat)
        .arg(m_iLimit / (1024 * 1024));
}
