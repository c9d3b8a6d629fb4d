/*
 * Talks to the GNOME Shell extension over D-Bus in two directions. Requests go through call(),
 * which blocks, and records a failure in lastProblem_ and lockedOut_ for the public methods to
 * pass on. Signals from the extension arrive in slots that check the argument count and forward to
 * the callbacks in events_. Presence is tracked in present_, which gone() clears and
 * ownerChanged() sets, so that each departure and each return is reported once. answers() stands
 * apart: it uses a libdbus connection of its own and none of this state.
 */
#include "platform/gnome/ShellExtensionClient.h"

#include <QDBusError>
#include <QDBusVariant>
#include <QStringList>
#include <dbus/dbus.h>

namespace lumerest::gnome {

namespace {

// Joins the message and the D-Bus error name as "message (name)"; meant for error replies, which
// carry both.
std::string describe(const QDBusMessage& reply)
{
    return reply.errorMessage().toStdString() + " (" + reply.errorName().toStdString() + ")";
}

} // namespace

bool ShellExtensionClient::answers(std::chrono::milliseconds timeout)
{
    // libdbus requires an initialised error before it is passed on; freeing one that was never set
    // is allowed, so the single dbus_error_free() at the end serves success and failure alike.
    DBusError error;
    dbus_error_init(&error);
    // A private connection belongs to this function alone, so it can be closed at the end. A
    // shared one from dbus_bus_get() must not be closed by its users.
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (connection == nullptr) {
        dbus_error_free(&error);
        return false;
    }
    // Bus connections from libdbus end the process on a disconnect by default; a mere check must
    // not do that.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    bool answered = false;
    DBusMessage* message = dbus_message_new_method_call("org.lumerest.Shell", "/org/lumerest/Shell",
                                                        "org.freedesktop.DBus.Properties", "Get");
    // Appending a string takes the address of a char pointer, hence the named variables instead of
    // literals.
    const char* interfaceName = "org.lumerest.Shell1";
    const char* property = "Version";
    if (message != nullptr && dbus_message_append_args(message, DBUS_TYPE_STRING, &interfaceName,
                                                       DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID) != 0) {
        // Nothing may start it: an extension is there or not.
        dbus_message_set_auto_start(message, FALSE);
        // An error reply or a timeout yields null here and fills the error. Only a normal return
        // counts as an answer, and the value of the property is not looked at.
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(
            connection, message, static_cast<int>(timeout.count()), &error);
        if (reply != nullptr) {
            answered = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
            dbus_message_unref(reply);
        }
    }
    if (message != nullptr) {
        dbus_message_unref(message);
    }
    dbus_error_free(&error);
    // A private connection must be closed before its last reference is dropped.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return answered;
}

// The watcher is built from bus_, which therefore has to stay declared before it in the class. The
// slots take the whole QDBusMessage and so check its arguments themselves.
ShellExtensionClient::ShellExtensionClient(QDBusConnection bus, std::chrono::milliseconds timeout)
    : bus_(std::move(bus)), timeout_(timeout),
      watcher_(service, bus_, QDBusServiceWatcher::WatchForOwnerChange)
{
    connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &ShellExtensionClient::ownerChanged);
    bus_.connect(service, objectPath, interface, QStringLiteral("KeyPressed"), this,
                 SLOT(keyPressed(QDBusMessage)));
    bus_.connect(service, objectPath, interface, QStringLiteral("CoversEnded"), this,
                 SLOT(coversEnded(QDBusMessage)));
    bus_.connect(service, objectPath, interface, QStringLiteral("Leaving"), this,
                 SLOT(leaving(QDBusMessage)));
}

ShellExtensionClient::~ShellExtensionClient()
{
    bus_.disconnect(service, objectPath, interface, QStringLiteral("KeyPressed"), this,
                    SLOT(keyPressed(QDBusMessage)));
    bus_.disconnect(service, objectPath, interface, QStringLiteral("CoversEnded"), this,
                    SLOT(coversEnded(QDBusMessage)));
    bus_.disconnect(service, objectPath, interface, QStringLiteral("Leaving"), this,
                    SLOT(leaving(QDBusMessage)));
}

// The one path for requests to the extension. Returns the reply, or nothing after setting
// lastProblem_.
std::optional<QDBusMessage> ShellExtensionClient::call(const QString& method,
                                                       const QList<QVariant>& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, objectPath, interface, method);
    message.setArguments(arguments);
    // With auto-start off, a call to an absent extension fails instead of asking the bus to launch
    // a service.
    message.setAutoStartService(false);
    // Block, not BlockWithGui: nothing else of ours may run in the middle of a blackout's step.
    const QDBusMessage reply = bus_.call(message, QDBus::Block, static_cast<int>(timeout_.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        lastProblem_ =
            "Lumerest’s GNOME Shell extension did not do " + method.toStdString() + ": " + describe(reply);
        // Set anew by each failure: true only for the error name
        // "org.lumerest.Shell1.Error.Locked", false for a timeout or any other error.
        lockedOut_ = reply.errorName() == interface + QStringLiteral(".Error.Locked");
        return std::nullopt;
    }
    // Success clears only this flag; lastProblem_ keeps the text of the latest failure, so read it
    // only after one.
    lockedOut_ = false;
    return reply;
}

std::optional<std::string> ShellExtensionClient::cover(const std::vector<std::string>& connectors,
                                                       bool takeInput)
{
    QStringList names;
    for (const auto& connector : connectors) {
        names.append(QString::fromStdString(connector));
    }
    if (!call(QStringLiteral("Cover"), {names, takeInput})) {
        return lastProblem_;
    }
    return std::nullopt;
}

std::optional<std::string> ShellExtensionClient::uncover()
{
    if (!call(QStringLiteral("Uncover"), {})) {
        return lastProblem_;
    }
    return std::nullopt;
}

std::optional<ShellExtensionClient::Grab> ShellExtensionClient::grabKey(const ShellKey& key)
{
    const auto reply = call(QStringLiteral("GrabKey"),
                            {QString::fromStdString(key.accelerator), key.keycode, key.modifiers});
    // The reply must hold exactly the action number and the bound flag, in that order; the size
    // test protects the two index accesses below.
    if (!reply || reply->arguments().size() != 2) {
        return std::nullopt;
    }
    return Grab{reply->arguments()[0].toUInt(), reply->arguments()[1].toBool()};
}

void ShellExtensionClient::ungrabKey(std::uint32_t action)
{
    // The result is dropped on purpose, but a failure still overwrites lastProblem_ and
    // lockedOut_.
    static_cast<void>(call(QStringLiteral("UngrabKey"), {action}));
}

void ShellExtensionClient::keyPressed(const QDBusMessage& message)
{
    if (message.arguments().size() == 1 && events_.keyPressed) {
        events_.keyPressed(message.arguments().constFirst().toUInt());
    }
}

void ShellExtensionClient::coversEnded(const QDBusMessage& message)
{
    if (message.arguments().size() == 1 && events_.coversEnded) {
        events_.coversEnded(message.arguments().constFirst().toString().toStdString());
    }
}

// A signal without exactly one argument still counts as a departure, with "disabled" as its
// reason.
void ShellExtensionClient::leaving(const QDBusMessage& message)
{
    gone(message.arguments().size() == 1 ? message.arguments().constFirst().toString().toStdString()
                                         : std::string("disabled"));
}

// An empty new owner means the name left the bus. After Leaving("locked"), gone() has already
// cleared present_, so the "vanished" from here is dropped and left runs once, with "locked". A
// new owner while present_ is still true reports nothing.
void ShellExtensionClient::ownerChanged(const QString& /*name*/, const QString& /*oldOwner*/,
                                        const QString& newOwner)
{
    if (newOwner.isEmpty()) {
        gone("vanished");
        return;
    }
    if (!present_) {
        present_ = true;
        if (events_.returned) {
            events_.returned();
        }
    }
}

void ShellExtensionClient::gone(const std::string& reason)
{
    if (!present_) {
        return;
    }
    // Cleared before the callback, so that present() already says false inside it.
    present_ = false;
    if (events_.left) {
        events_.left(reason);
    }
}

} // namespace lumerest::gnome
