#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkReply;

// A service's answer read as it arrives, up to a bound: a reply that
// announces a longer body, or whose body grows past the bound, is aborted at
// once, so that neither Qt nor the flow holds more than the bound. Made right
// after the request is sent; it lives as a child of the reply.
class BoundedAnswer : public QObject
{
    Q_OBJECT

public:
    // the update, verification and repair answers: lists of files and digests
    static constexpr qint64 kServiceAnswerLimit = 16 * 1024 * 1024;

    static BoundedAnswer* attach(QNetworkReply* pReply, qint64 iLimit);
    // The one attached to `pReply`; null when none is.
    static BoundedAnswer* of(const QNetworkReply* pReply);

    // The reply was aborted because its body would pass the bound.
    bool exceeded() const { return m_bExceeded; }
    // The body as it arrived, once the reply finished; empty when exceeded.
    QByteArray body();
    qint64 limit() const { return m_iLimit; }
    // The log line for an answer that passed the bound: "The update
    // service's <what> answer is larger than 16 MiB; it was not read."
    QString exceededMessage(const QString& qstrWhat) const;

private:
    BoundedAnswer(QNetworkReply* pReply, qint64 iLimit);
    void checkAnnouncedLength();
    void take();
    void exceed();

    QNetworkReply* m_pReply;
    qint64 m_iLimit;
    QByteArray m_body;
    bool m_bExceeded = false;
};
