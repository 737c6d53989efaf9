/*
 * Sends each notification as an asynchronous Notify call on the session bus and reports the
 * outcome through signals. notify builds the hints and arguments, hands the pending call to a
 * watcher owned by this object, and returns at once. finished then turns the reply into delivered
 * with the service's id, or into failed with the D-Bus error name. A missing bus also ends in
 * failed, but only after notify has returned, so callers see one path either way.
 */
#include "notifications/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMetaObject>
#include <QStringList>
#include <QVariantMap>

namespace
{

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotifier::DesktopNotifier(const QString& qstrAppName, const QString& qstrIcon,
                                 const QString& qstrDesktopEntry, QObject* parent)
    : QObject(parent), m_appName(qstrAppName), m_icon(qstrIcon), m_desktopEntry(qstrDesktopEntry)
{
}

void DesktopNotifier::notify(const QString& qstrSummary, const QString& qstrBody, const QString& qstrCategory)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
    {
        // queued, as a failed call would have come
        QMetaObject::invokeMethod(
            this, [this, qstrReason = bus.lastError().name()] { emit failed(qstrReason); },
            Qt::QueuedConnection);
        return;
    }

    QVariantMap hints;
    // Empty settings are left out of the hints instead of being sent as empty strings.
    if (!m_desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), m_desktopEntry);
    if (!qstrCategory.isEmpty())
        hints.insert(QStringLiteral("category"), qstrCategory);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // app_name, replaces_id, app_icon, summary, body, actions, hints,
    // expire_timeout (-1: as the desktop likes)
    call << m_appName << uint(0) << m_icon << qstrSummary << qstrBody << QStringList() << hints << int(-1);

    // The watcher is parented to this object, so it is freed with it if the call never finishes;
    // the call itself gives up after kCallTimeoutMs.
    auto* pWatcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kCallTimeoutMs), this);
    connect(pWatcher, &QDBusPendingCallWatcher::finished, this, &DesktopNotifier::finished);
}

void DesktopNotifier::finished(QDBusPendingCallWatcher* pWatcher)
{
    // deleteLater, not delete, because the watcher is still emitting finished while this slot
    // runs.
    pWatcher->deleteLater();
    const QDBusPendingReply<uint> reply = *pWatcher;
    if (reply.isError())
        emit failed(reply.error().name());
    else
        emit delivered(reply.value());
}
