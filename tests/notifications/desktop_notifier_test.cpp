// The notifier against the stand-in notification service on the test's own
// session bus: what a notification carries, and that a missing, hung or
// absent service holds nothing up.
#include "notifications/DesktopNotifier.h"

#include "tests/support/NotificationStandIn.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

namespace
{

// The child run of this same binary is recognised by this being its only argument; main then sends
// one notification and returns.
const char* const kEndingOption = "--notify-and-end";

// The caller owns the result; the tests hold it in a unique_ptr.
DesktopNotifier* makeNotifier(QObject* parent = nullptr)
{
    return new DesktopNotifier(QStringLiteral("Velorin Launcher"), QStringLiteral("velorin-launcher"),
                               QStringLiteral("net.velorin.Launcher"), parent);
}

} // namespace

class DesktopNotifierTest : public QObject
{
    Q_OBJECT

private slots:
    void carriesWhatTheDesktopShows_data();
    void carriesWhatTheDesktopShows();
    void withoutTheServiceTheCallFails();
    void aServiceThatNeverAnswersHoldsNothingUp();
    void aNotificationSentAsTheProcessEndsArrives();
    void withoutASessionBusNothingIsSent();
};

// The rows differ only in category: an empty category must leave just the desktop-entry hint, with
// no category key.
void DesktopNotifierTest::carriesWhatTheDesktopShows_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QJsonObject>("hints");
    QTest::newRow("a download, with its category")
        << "transfer.complete"
        << QJsonObject{{"desktop-entry", "net.velorin.Launcher"}, {"category", "transfer.complete"}};
    QTest::newRow("no category: only the menu entry")
        << QString() << QJsonObject{{"desktop-entry", "net.velorin.Launcher"}};
}

void DesktopNotifierTest::carriesWhatTheDesktopShows()
{
    QFETCH(QString, category);
    QFETCH(QJsonObject, hints);
    // Starts the service built from the NOTIFICATION_STANDIN macro; when it is not ready the test
    // fails with the problem() text.
    testsupport::NotificationStandIn service(QStringLiteral(NOTIFICATION_STANDIN));
    QVERIFY2(service.isReady(), qPrintable(service.problem()));
    std::unique_ptr<DesktopNotifier> pNotifier(makeNotifier());
    QSignalSpy delivered(pNotifier.get(), &DesktopNotifier::delivered);
    QSignalSpy failed(pNotifier.get(), &DesktopNotifier::failed);

    // The body must arrive unchanged, ampersand and angle brackets included, as the expected
    // record shows.
    pNotifier->notify(QStringLiteral("Update to build 1600 downloaded"), QStringLiteral("Body & <text>"),
                      category);
    QVERIFY(delivered.wait(testsupport::NotificationStandIn::kDeadlineMs));
    QCOMPARE(failed.count(), 0);
    // delivered carries the id the service returned, which must be nonzero.
    QVERIFY(delivered.first().first().toUInt() > 0);

    QVERIFY(service.waitForCount(1));
    // The keys follow the arguments of the freedesktop Notify call: no notification replaced, no
    // actions, and an expire timeout of -1.
    const QJsonObject expected{{"app_name", "Velorin Launcher"},
                               {"replaces_id", 0},
                               {"app_icon", "velorin-launcher"},
                               {"summary", "Update to build 1600 downloaded"},
                               {"body", "Body & <text>"},
                               {"actions", QJsonArray()},
                               {"hints", hints},
                               {"expire_timeout", -1}};
    QCOMPARE(service.received(), QList<QJsonObject>{expected});
}

void DesktopNotifierTest::withoutTheServiceTheCallFails()
{
    // Precondition: nothing owns the service name, so the call reaches no service and fails with
    // ServiceUnknown.
    QVERIFY(!testsupport::NotificationStandIn::isServiceOnTheBus());
    std::unique_ptr<DesktopNotifier> pNotifier(makeNotifier());
    QSignalSpy delivered(pNotifier.get(), &DesktopNotifier::delivered);
    QSignalSpy failed(pNotifier.get(), &DesktopNotifier::failed);
    pNotifier->notify(QStringLiteral("Verification passed"), QString());
    QVERIFY(failed.wait(testsupport::NotificationStandIn::kDeadlineMs));
    QCOMPARE(failed.first().first().toString(), QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));
    QCOMPARE(delivered.count(), 0);
}

void DesktopNotifierTest::aServiceThatNeverAnswersHoldsNothingUp()
{
    // With --no-answer the service records the call but never replies.
    testsupport::NotificationStandIn service(QStringLiteral(NOTIFICATION_STANDIN), {"--no-answer"});
    QVERIFY2(service.isReady(), qPrintable(service.problem()));
    std::unique_ptr<DesktopNotifier> pNotifier(makeNotifier());
    QSignalSpy failed(pNotifier.get(), &DesktopNotifier::failed);

    QElapsedTimer clock;
    clock.start();
    pNotifier->notify(QStringLiteral("2 mod packages downloaded"), QString());
    // a call that waited for the answer would take the whole timeout
    QVERIFY2(clock.elapsed() < DesktopNotifier::kCallTimeoutMs / 2,
             qPrintable(QString::number(clock.elapsed())));
    QVERIFY(service.waitForCount(1));
    // NoReply can only come once the call timeout has run out, so the wait allows that timeout
    // plus the usual deadline.
    QVERIFY(failed.wait(DesktopNotifier::kCallTimeoutMs + testsupport::NotificationStandIn::kDeadlineMs));
    QCOMPARE(failed.first().first().toString(), QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
}

// The launcher ends right after the update download that it tells of, when
// it hands the update to the installer.
void DesktopNotifierTest::aNotificationSentAsTheProcessEndsArrives()
{
    testsupport::NotificationStandIn service(QStringLiteral(NOTIFICATION_STANDIN));
    QVERIFY2(service.isReady(), qPrintable(service.problem()));
    // Runs this test binary again with kEndingOption; forwarded channels put the child's output
    // into this test's log.
    QProcess ending;
    ending.setProcessChannelMode(QProcess::ForwardedChannels);
    ending.start(QCoreApplication::applicationFilePath(), {QLatin1String(kEndingOption)});
    // The child must exit within the deadline with code 0, and the service must still hold the
    // notification the child sent just before returning.
    QVERIFY(ending.waitForFinished(testsupport::NotificationStandIn::kDeadlineMs));
    QCOMPARE(ending.exitCode(), 0);
    QVERIFY(service.waitForCount(1));
    QCOMPARE(service.received().first().value("summary").toString(),
             QStringLiteral("Update to build 1600 downloaded"));
}

void DesktopNotifierTest::withoutASessionBusNothingIsSent()
{
    // Meaningful only where no session bus can be reached; anywhere else the test is skipped.
    if (QDBusConnection::sessionBus().isConnected())
        QSKIP("runs where the session bus address names no bus (desktop_notifier_no_bus_test)");
    std::unique_ptr<DesktopNotifier> pNotifier(makeNotifier());
    QSignalSpy failed(pNotifier.get(), &DesktopNotifier::failed);
    pNotifier->notify(QStringLiteral("Verification passed"), QString());
    // told later, as a failed call is
    QCOMPARE(failed.count(), 0);
    // Even with no bus, failed must come within the deadline.
    QVERIFY(failed.wait(testsupport::NotificationStandIn::kDeadlineMs));
}

// A custom main lets the same binary act as the child process that
// aNotificationSentAsTheProcessEndsArrives starts.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Exactly one argument equal to kEndingOption selects the child role; anything else runs the
    // test object.
    if (argc == 2 && qstrcmp(argv[1], kEndingOption) == 0)
    {
        // sends, and ends at once without running an event loop
        DesktopNotifier notifier(QStringLiteral("Velorin Launcher"), QStringLiteral("velorin-launcher"),
                                 QStringLiteral("net.velorin.Launcher"));
        notifier.notify(QStringLiteral("Update to build 1600 downloaded"), QString());
        // Returning right after notify ends the process with no event loop in between.
        return 0;
    }
    DesktopNotifierTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_notifier_test.moc"
