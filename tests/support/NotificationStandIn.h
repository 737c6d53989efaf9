#pragma once

// The stand-in desktop notification service (tools/notifications) on the
// session bus that the test runs on (the tests start under dbus-run-session):
// started with the object, stopped with it; what it received, one JSON object
// per notification. For Qt Test executables that link Qt D-Bus.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace testsupport
{

class NotificationStandIn
{
public:
    static constexpr int kDeadlineMs = 10000;

    // `qstrProgram` is the velorin-notification-standin program; with
    // "--no-answer" it takes every notification and answers none.
    explicit NotificationStandIn(const QString& qstrProgram, const QStringList& arguments = {})
    {
        m_process.start(qstrProgram, arguments);
        // "ready" once it owns the service's name
        (void)QTest::qWaitFor(
            [this] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
            kDeadlineMs);
        m_ready = m_process.canReadLine() && m_process.readLine().trimmed() == "ready";
    }

    ~NotificationStandIn()
    {
        m_process.terminate();
        m_process.waitForFinished(kDeadlineMs);
        // the next test's service takes the name only once the bus has let it go
        (void)QTest::qWaitFor([] { return !isServiceOnTheBus(); }, kDeadlineMs);
    }

    NotificationStandIn(const NotificationStandIn&) = delete;
    NotificationStandIn& operator=(const NotificationStandIn&) = delete;

    // Owns the service's name; otherwise what it said.
    bool isReady() const { return m_ready; }
    QString problem() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

    static bool isServiceOnTheBus()
    {
        QDBusConnectionInterface* pBus = QDBusConnection::sessionBus().interface();
        return pBus && pBus->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
    }

    // What it received so far, in order.
    QList<QJsonObject> received()
    {
        while (m_process.canReadLine())
            m_received << QJsonDocument::fromJson(m_process.readLine()).object();
        return m_received;
    }

    // Waits until `iCount` notifications have arrived; true when they did.
    bool waitForCount(int iCount, int iDeadlineMs = kDeadlineMs)
    {
        return QTest::qWaitFor([&] { return received().size() >= iCount; }, iDeadlineMs);
    }

private:
    QProcess m_process;
    bool m_ready = false;
    QList<QJsonObject> m_received;
};

} // namespace testsupport
