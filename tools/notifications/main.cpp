// velorin-notification-standin [--no-answer]
//
// Owns org.freedesktop.Notifications on the session bus and answers Notify
// with a fresh id, printing each call on standard output as one JSON line
// ({"app_name", "replaces_id", "app_icon", "summary", "body", "actions",
// "hints", "expire_timeout"}). Prints "ready" once it owns the name and
// exits with 1 when it cannot. With --no-answer it prints the calls but never
// answers them, as a hung desktop service would.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QVariantMap>

#include <cstdio>

namespace
{

// Requested only after the object at kPath is registered, so once a client sees this name its
// Notify calls are already handled.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Flushes after every line, so a reader on a pipe gets each call as it is handled rather than when
// the buffer fills.
void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// If the variant cannot become a QDBusArgument the map stays empty and the result is {}; values
// that QJsonValue::fromVariant does not know come out as null.
QJsonObject hintsOf(const QVariant& rValue)
{
    // a{sv} arrives as a QDBusArgument
    QVariantMap hints;
    if (rValue.canConvert<QDBusArgument>())
        rValue.value<QDBusArgument>() >> hints;
    QJsonObject json;
    for (auto it = hints.cbegin(); it != hints.cend(); ++it)
        json.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return json;
}

// Handling the raw message, rather than going through an adaptor, lets a Notify be left with no
// reply at all.
class NotificationService : public QDBusVirtualObject
{
public:
    explicit NotificationService(bool bAnswer) : m_answer(bAnswer) {}

    QString introspect(const QString& /*path*/) const override
    {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Notifications\">"
            "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" "
            "direction=\"in\"/>"
            "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
            "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
            "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/>"
            "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
            "<arg type=\"s\" direction=\"out\"/></method>"
            "</interface>");
    }

    // Notify is matched on its full signature, so a Notify with other argument types falls through
    // to false like an unknown member.
    bool handleMessage(const QDBusMessage& rMessage, const QDBusConnection& rConnection) override
    {
        const QString qstrMember = rMessage.member();
        const QList<QVariant> args = rMessage.arguments();
        if (qstrMember == QLatin1String("Notify") && rMessage.signature() == QLatin1String("susssasa{sv}i"))
        {
            // replaces_id is widened to qint64 so an id above the int range keeps its value.
            QJsonObject line{{"app_name", args.at(0).toString()},
                             {"replaces_id", static_cast<qint64>(args.at(1).toUInt())},
                             {"app_icon", args.at(2).toString()},
                             {"summary", args.at(3).toString()},
                             {"body", args.at(4).toString()},
                             {"actions", QJsonArray::fromStringList(args.at(5).toStringList())},
                             {"hints", hintsOf(args.at(6))},
                             {"expire_timeout", args.at(7).toInt()}};
            printLine(QJsonDocument(line).toJson(QJsonDocument::Compact));
            // Incrementing before sending makes the first id 1 and gives each Notify a new one,
            // whatever replaces_id says. The delayed flag stops Qt D-Bus from replying after
            // return, so the caller waits out its own timeout.
            if (m_answer)
                rConnection.send(rMessage.createReply(QVariant::fromValue(++m_lastId)));
            else
                rMessage.setDelayedReply(true); // and never answered
            return true;
        }
        // These members are answered whatever arguments they carry; the result of send becomes the
        // return value.
        if (qstrMember == QLatin1String("GetCapabilities"))
            return rConnection.send(rMessage.createReply(QStringList{QStringLiteral("body")}));
        if (qstrMember == QLatin1String("GetServerInformation"))
            return rConnection.send(rMessage.createReply(
                QList<QVariant>{QStringLiteral("velorin-notification-standin"), QStringLiteral("Velorin"),
                                QStringLiteral("1.0"), QStringLiteral("1.2")}));
        if (qstrMember == QLatin1String("CloseNotification"))
            return rConnection.send(rMessage.createReply());
        return false;
    }

private:
    bool m_answer;
    // Last id handed out; 0 until the first answered Notify.
    uint m_lastId = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const bool bAnswer = !app.arguments().contains(QStringLiteral("--no-answer"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    NotificationService service(bAnswer);
    // Short-circuits left to right: no registration is tried without a connection, and the name is
    // requested only once the object is in place. Any failure exits with 1 before "ready".
    if (!bus.isConnected() || !bus.registerVirtualObject(kPath, &service) || !bus.registerService(kService))
    {
        std::fprintf(stderr, "velorin-notification-standin: cannot own %s: %s\n", qPrintable(kService),
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    // Printed only once the name is owned, so a script waiting for it can send Notify at once.
    printLine("ready");
    return app.exec();
}
