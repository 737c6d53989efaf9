#pragma once

#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

// Sends notifications to the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Every call is
// asynchronous: a desktop without the service, or without a session bus,
// makes a notification fail quietly, and nothing waits for the service.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    // `qstrDesktopEntry` names the menu entry (without ".desktop") that the
    // desktop shows the notification under; `qstrIcon` is an icon name of
    // the icon theme.
    DesktopNotifier(const QString& qstrAppName, const QString& qstrIcon, const QString& qstrDesktopEntry,
                    QObject* parent = nullptr);

    // `qstrCategory` is one of the notification service's standard categories
    // ("transfer.complete"), or empty.
    void notify(const QString& qstrSummary, const QString& qstrBody, const QString& qstrCategory = QString());

    // How long the service has to take a notification; a desktop may have
    // to start its notification daemon first.
    static constexpr int kCallTimeoutMs = 3000;

signals:
    // The service took a notification and gave it this id.
    void delivered(uint uiId);
    // No service took it; the D-Bus error's name, or why nothing was sent.
    void failed(const QString& qstrReason);

private:
    void finished(QDBusPendingCallWatcher* pWatcher);

    QString m_appName;
    QString m_icon;
    QString m_desktopEntry;
};
