/*
 * Sends desktop notifications over D-Bus. Each show first checks that a server is there, with
 * blocking lookups on the bus, and then sends a Notify message whose answer nobody reads, so a
 * delivery that fails afterwards goes unnoticed by the caller.
 */
#include "platform/freedesktop/LinuxDesktopNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace lumerest::freedesktop {

LinuxDesktopNotifications::LinuxDesktopNotifications(QDBusConnection bus) : bus_(std::move(bus)) {}

bool LinuxDesktopNotifications::isAvailable() const
{
    // The lookups below go through interface(), which is null when the connection is not open.
    if (!bus_.isConnected() || bus_.interface() == nullptr) {
        return false;
    }
    if (bus_.interface()->isServiceRegistered(service)) {
        return true;
    }
    // A server the bus starts on demand counts too.
    const QDBusReply<QStringList> activatable = bus_.interface()->call("ListActivatableNames");
    return activatable.isValid() && activatable.value().contains(service);
}

void LinuxDesktopNotifications::show(const std::string& title, const std::string& body)
{
    if (!isAvailable()) {
        return;
    }
    // A replaces_id of 0 makes every call a new notification instead of overwriting an earlier
    // one.
    QDBusMessage notify = QDBusMessage::createMethodCall(service, "/org/freedesktop/Notifications",
                                                         "org.freedesktop.Notifications", "Notify");
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (server's).
    notify << QString("Lumerest") << 0U << QString() << QString::fromStdString(title)
           << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
    bus_.asyncCall(notify);
}

} // namespace lumerest::freedesktop
