// Desktop notifications sent to a notification server of the test's own on a private session
// bus.

#include "platform/freedesktop/LinuxDesktopNotifications.h"
#include "tests/support/ChildProcess.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <vector>

namespace lumerest::freedesktop {
namespace {

// Created at the first call and shared afterwards, since a process may have only one. argc and
// argv are static because the application refers to them for as long as it lives.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "linux_notifications_tests";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv); // lives until the process ends
    return *app;
}

// ---- desktop notifications -----------------------------------------------------------------

// A notification server of the test's own.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One entry for each call, holding application name, summary and body in that order. The other
    // arguments are dropped.
    std::vector<QStringList> received;

public Q_SLOTS:
    // NOLINTNEXTLINE(readability-identifier-naming): the method's name on the bus.
    uint Notify(const QString& appName, uint /*replacesId*/, const QString& /*appIcon*/, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& /*hints*/, int /*timeout*/)
    {
        received.push_back({appName, summary, body});
        // The count serves as the notification's id, so ids start at 1 and 0 is never given out.
        return static_cast<uint>(received.size());
    }
};

TEST(Notifications, AreSentToTheServerOnTheSessionBusAndNotWhenThereIsNone)
{
    application();
    testing::PrivateSessionBus bus;
    // Client and server use separately named connections, so the bus sees two peers although both
    // live in this process.
    QDBusConnection client = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "tray-client");
    ASSERT_TRUE(client.isConnected());
    LinuxDesktopNotifications notifications(client);

    EXPECT_FALSE(notifications.isAvailable());
    notifications.show("Lumerest", "nobody hears this");

    QDBusConnection serverBus = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "tray-server");
    NotificationServer server;
    // The object is exported before the name is taken, so whoever sees the service finds something
    // that answers.
    ASSERT_TRUE(serverBus.registerObject("/org/freedesktop/Notifications", &server, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serverBus.registerService(LinuxDesktopNotifications::service));
    EXPECT_TRUE(notifications.isAvailable());

    notifications.show("Lumerest", "The built-in display couldn’t be dimmed.");
    QElapsedTimer timer;
    timer.start();
    // The server's slot runs from this thread's event loop, so the test has to process events for
    // the call to arrive. It gives up after 5 seconds.
    while (server.received.empty() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    // Exactly one also shows that the message sent before there was a server was dropped and not
    // kept for later.
    ASSERT_EQ(server.received.size(), 1U);
    EXPECT_EQ(server.received[0], (QStringList{"Lumerest", "Lumerest", "The built-in display couldn’t be dimmed."}));
    serverBus.unregisterService(LinuxDesktopNotifications::service);
    QDBusConnection::disconnectFromBus("tray-server");
    QDBusConnection::disconnectFromBus("tray-client");
}

} // namespace
} // namespace lumerest::freedesktop

#include "LinuxDesktopNotificationsTest.moc"
