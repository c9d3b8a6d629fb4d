/*
 * Asks the StatusNotifierWatcher on the given bus whether a host is registered, and answers false
 * when there is no connection, no watcher, an error or no reply in time.
 */
#include "platform/freedesktop/StatusNotifierHost.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace lumerest::freedesktop {

namespace {
constexpr int answerTimeoutMs = 500;
} // namespace

bool statusNotifierHostRegistered(const QDBusConnection& connection)
{
    if (!connection.isConnected()) {
        return false;
    }
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    // Spares the property call, and its wait, when nobody owns the watcher's name.
    const auto owned = connection.interface()->isServiceRegistered(watcher);
    if (!owned.isValid() || !owned.value()) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    get.setAutoStartService(false);
    // Blocks the caller for up to half a second.
    const QDBusMessage answer = connection.call(get, QDBus::Block, answerTimeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        return false;
    }
    // Properties.Get wraps its value in a variant, which has to be unpacked first.
    return answer.arguments().front().value<QDBusVariant>().variant().toBool();
}

} // namespace lumerest::freedesktop
