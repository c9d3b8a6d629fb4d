/*
 * Sends commands to a running instance over D-Bus and reads its state back, blocking until each
 * answer arrives. The command methods go through call(), while fetchState() asks the standard
 * Properties interface for everything at once and checks each value with take(). Failures come
 * back as a ControlReply, where an absent instance or bus is kept apart from an error in the
 * answer.
 */
#include "platform/freedesktop/ControlClient.h"

#include "platform/freedesktop/ControlBusTypes.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariantMap>

namespace lumerest::freedesktop {

namespace {

// Raised by the bus when nobody owns the name (and it cannot be started), or by QtDBus when
// there is no bus to talk to.
bool meansNotRunning(const QString& errorName)
{
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected");
}

ControlReply fromError(const QDBusMessage& answer)
{
    if (meansNotRunning(answer.errorName())) {
        return {ControlReply::Outcome::notRunning, answer.errorName().toStdString(),
                answer.errorMessage().toStdString()};
    }
    // Name and text pass through unchanged, so a caller can still tell refusedError from
    // unknownDisplayError.
    return {ControlReply::Outcome::error, answer.errorName().toStdString(), answer.errorMessage().toStdString()};
}

ControlReply malformed(const char* what)
{
    return {ControlReply::Outcome::error, "org.lumerest.Lumerest1.Error.BadReply",
            std::string("Lumerest answered with an unexpected ") + what + "."};
}

// A property's value as sent (a plain value or a QDBusArgument for containers) demarshalled
// to T, when it has T's D-Bus signature.
template <class T> bool take(const QVariantMap& values, const char* name, const char* signature, T& out)
{
    const auto it = values.find(QLatin1String(name));
    if (it == values.end()) {
        return false;
    }
    // QtDBus delivers basic types such as b and s as plain values, but leaves au and a(usbss)
    // wrapped in a QDBusArgument until they are cast.
    if (it->metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = it->value<QDBusArgument>();
        // qdbus_cast does not report a mismatch, so the signature is compared first:
        // HiddenDisplays sent as "as" fails here instead of yielding a wrong list.
        if (argument.currentSignature() != QLatin1String(signature)) {
            return false;
        }
        out = qdbus_cast<T>(argument);
        return true;
    }
    // The type must match exactly; a number sent for a boolean is refused, not converted.
    if (it->metaType() != QMetaType::fromType<T>()) {
        return false;
    }
    out = it->value<T>();
    return true;
}

} // namespace

ControlClient::ControlClient(QDBusConnection connection) : connection_(std::move(connection))
{
    // Needed before fetchState() can demarshal the Displays entries.
    registerControlBusTypes();
}

ControlReply ControlClient::call(const QString& method, const QVariantList& arguments)
{
    // Without a bus connection the result carries the same error name that meansNotRunning()
    // accepts, so both routes report notRunning.
    if (!connection_.isConnected()) {
        return {ControlReply::Outcome::notRunning, "org.freedesktop.DBus.Error.Disconnected",
                connection_.lastError().message().toStdString()};
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(controlBus::serviceName),
                                                          QString::fromLatin1(controlBus::objectPath),
                                                          QString::fromLatin1(controlBus::interfaceName), method);
    // Our program is never started by the bus: without an instance the answer is "not running".
    message.setAutoStartService(false);
    message.setArguments(arguments);
    // The calling thread waits here without running its event loop. A timeout also arrives as an
    // ErrorMessage, but counts as an error, not as notRunning.
    const QDBusMessage answer = connection_.call(message, QDBus::Block);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        return fromError(answer);
    }
    // A default-constructed reply stands for success; values in the answer are ignored.
    return {};
}

ControlReply ControlClient::blackoutAll()
{
    return call(QStringLiteral("BlackoutAll"), {});
}

ControlReply ControlClient::restoreAll()
{
    return call(QStringLiteral("RestoreAll"), {});
}

ControlReply ControlClient::toggleDisplay(const std::string& display)
{
    return call(QStringLiteral("ToggleDisplay"), {QString::fromStdString(display)});
}

ControlReply ControlClient::setKeepAwake(bool keepAwake)
{
    return call(QStringLiteral("SetKeepAwake"), {keepAwake});
}

ControlReply ControlClient::dismissMessage()
{
    return call(QStringLiteral("DismissMessage"), {});
}

ControlReply ControlClient::openPopup()
{
    return call(QStringLiteral("OpenPopup"), {});
}

ControlReply ControlClient::fetchState(platform::ControlState& state)
{
    if (!connection_.isConnected()) {
        return {ControlReply::Outcome::notRunning, "org.freedesktop.DBus.Error.Disconnected",
                connection_.lastError().message().toStdString()};
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromLatin1(controlBus::serviceName), QString::fromLatin1(controlBus::objectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    // As in call(), an absent instance must produce an error reply, not be launched just to be
    // queried.
    message.setAutoStartService(false);
    message << QString::fromLatin1(controlBus::interfaceName);
    const QDBusMessage answer = connection_.call(message, QDBus::Block);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        return fromError(answer);
    }
    // Checked before the cast below, which relies on exactly one argument holding a map from names
    // to variants.
    if (answer.arguments().size() != 1 || answer.signature() != QLatin1String("a{sv}")) {
        return malformed("reply");
    }
    const auto values = qdbus_cast<QVariantMap>(answer.arguments().front());

    QList<uint> hidden;
    bool keepsAwake = false;
    BusDisplayList displays;
    QString text;
    bool canBlackout = false;
    // The first property that is missing or has another type ends the fetch; additional properties
    // are ignored.
    if (!take(values, "HiddenDisplays", "au", hidden) || !take(values, "KeepsAwake", "b", keepsAwake) ||
        !take(values, "Displays", "a(usbss)", displays) || !take(values, "Message", "s", text) ||
        !take(values, "CanBlackout", "b", canBlackout)) {
        return malformed("set of properties");
    }
    platform::ControlState fetched;
    fetched.hiddenDisplays.assign(hidden.begin(), hidden.end());
    fetched.keepsAwake = keepsAwake;
    fetched.displays = fromBus(displays);
    fetched.message = text.toStdString();
    fetched.canBlackout = canBlackout;
    // Assigned only after all five properties were read, so on any failure the caller's state
    // keeps its previous content.
    state = std::move(fetched);
    return {};
}

} // namespace lumerest::freedesktop
