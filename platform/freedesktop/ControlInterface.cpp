/*
 * Exposes a control target on the session bus. QtDBus calls the slots and property getters, which
 * pass the request to the target or, for the popup, to a handler; requests the target declines
 * become D-Bus errors in reply(). In the other direction publish() subscribes to the target's
 * changes and announce() sends the new values as a signal. No state is cached, so a property read
 * asks the target. registered_ and ownsName_ record how far publish() got, which lets it be called
 * again and tells the destructor what to undo.
 */
#include "platform/freedesktop/ControlInterface.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace lumerest::freedesktop {

namespace {

// Gives the identifiers the element type uint, whose list registerControlBusTypes() registers, so
// they travel as the D-Bus type au.
QList<uint> identifiersToBus(const std::vector<std::uint32_t>& identifiers)
{
    QList<uint> list;
    for (const auto identifier : identifiers) {
        list.push_back(identifier);
    }
    return list;
}

} // namespace

ControlInterface::ControlInterface(platform::ControlTarget& target, QDBusConnection connection)
    : target_(target), connection_(std::move(connection))
{
    registerControlBusTypes();
}

// Gives up the name before the object, the reverse of publish(), so no caller finds the name owned
// while the object is gone.
ControlInterface::~ControlInterface()
{
    if (ownsName_) {
        connection_.interface()->unregisterService(QString::fromLatin1(controlBus::serviceName));
    }
    if (registered_) {
        connection_.unregisterObject(QString::fromLatin1(controlBus::objectPath));
    }
}

// Registers the object before asking for the name, so a client that sees the name appear finds the
// object in place. If the name is refused, the object and the subscription stay, and a later call
// tries just the name again. Once both are held, a further call on a live connection changes
// nothing and returns nullopt.
std::optional<std::string> ControlInterface::publish()
{
    if (!connection_.isConnected()) {
        return "Lumerest can’t be controlled from other programs: there is no session bus (" +
               connection_.lastError().message().toStdString() + ").";
    }
    if (!registered_) {
        // Of the slots, those marked Q_SCRIPTABLE are exported; a new slot without that mark stays
        // off the bus.
        registered_ = connection_.registerObject(QString::fromLatin1(controlBus::objectPath), this,
                                                 QDBusConnection::ExportScriptableSlots |
                                                     QDBusConnection::ExportAllProperties);
        if (!registered_) {
            return std::string("Lumerest can’t be controlled from other programs: its object couldn’t be "
                               "registered on the session bus.");
        }
        // Subscribing inside the registered_ guard keeps a repeated publish() from adding a second
        // callback and doubling the signals.
        changes_ = target_.subscribeToChanges(
            [this](const platform::ControlState& state, const std::vector<platform::ControlProperty>& changed) {
                announce(state, changed);
            });
    }
    if (!ownsName_) {
        // No queueing and no replacement: exactly one instance answers to the name.
        const auto answer = connection_.interface()->registerService(
            QString::fromLatin1(controlBus::serviceName), QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
        // A failed bus call and a name held elsewhere both leave this false, so the destructor
        // does not release a name that is not ours.
        ownsName_ = answer.isValid() && answer.value() == QDBusConnectionInterface::ServiceRegistered;
        if (!ownsName_) {
            return std::string("Lumerest can’t be controlled from other programs: another program holds the "
                               "name ") +
                   controlBus::serviceName + " on the session bus.";
        }
    }
    return std::nullopt;
}

QList<uint> ControlInterface::hiddenDisplays() const
{
    return identifiersToBus(target_.state().hiddenDisplays);
}

bool ControlInterface::keepsAwake() const
{
    return target_.state().keepsAwake;
}

BusDisplayList ControlInterface::displays() const
{
    return freedesktop::toBus(target_.state().displays);
}

QString ControlInterface::message() const
{
    return QString::fromStdString(target_.state().message);
}

bool ControlInterface::canBlackout() const
{
    return target_.state().canBlackout;
}

void ControlInterface::BlackoutAll()
{
    reply(target_.blackoutAll());
}

void ControlInterface::RestoreAll()
{
    reply(target_.restoreAll());
}

void ControlInterface::ToggleDisplay(const QString& display)
{
    reply(target_.toggleDisplay(display.toStdString()));
}

void ControlInterface::SetKeepAwake(bool keepAwake)
{
    reply(target_.setKeepAwake(keepAwake));
}

void ControlInterface::DismissMessage()
{
    // The target gives no result here, so there is nothing for reply() and the caller gets a plain
    // empty answer.
    target_.dismissMessage();
}

void ControlInterface::OpenPopup()
{
    if (!openPopup_) {
        // An error reply needs a D-Bus call to answer; when called directly from C++, the method
        // just returns.
        if (calledFromDBus()) {
            sendErrorReply(QString::fromLatin1(controlBus::failedError),
                           QStringLiteral("Lumerest has no popup to open yet."));
        }
        return;
    }
    // A copy: opening may replace the handler.
    const std::function<void()> open = openPopup_;
    open();
}

// On success nothing is sent here, because QtDBus answers with an empty reply once the slot
// returns. sendErrorReply() turns that automatic reply off, so the caller still gets one answer.
void ControlInterface::reply(const std::optional<platform::ControlError>& error)
{
    if (!error || !calledFromDBus()) {
        return;
    }
    const char* name = controlBus::failedError;
    switch (error->kind) {
    case platform::ControlError::Kind::refused:
        name = controlBus::refusedError;
        break;
    case platform::ControlError::Kind::unknownDisplay:
        name = controlBus::unknownDisplayError;
        break;
    case platform::ControlError::Kind::failed:
        name = controlBus::failedError;
        break;
    }
    sendErrorReply(QString::fromLatin1(name), QString::fromStdString(error->text));
}

// QtDBus does not emit PropertiesChanged by itself, so clients that cache properties depend on
// this signal. It carries just the properties listed in changed; one listed twice still appears
// once, as the map has one entry per name.
void ControlInterface::announce(const platform::ControlState& state,
                                const std::vector<platform::ControlProperty>& changed)
{
    QVariantMap values;
    for (const auto property : changed) {
        switch (property) {
        case platform::ControlProperty::hiddenDisplays:
            values.insert(QStringLiteral("HiddenDisplays"), QVariant::fromValue(identifiersToBus(state.hiddenDisplays)));
            break;
        case platform::ControlProperty::keepsAwake:
            values.insert(QStringLiteral("KeepsAwake"), state.keepsAwake);
            break;
        case platform::ControlProperty::displays:
            values.insert(QStringLiteral("Displays"), QVariant::fromValue(freedesktop::toBus(state.displays)));
            break;
        case platform::ControlProperty::message:
            values.insert(QStringLiteral("Message"), QString::fromStdString(state.message));
            break;
        case platform::ControlProperty::canBlackout:
            values.insert(QStringLiteral("CanBlackout"), state.canBlackout);
            break;
        }
    }
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(controlBus::objectPath),
                                                     QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The signal's signature is sa{sv}as: interface, new values, names of invalidated properties.
    // The last list is empty because the values are included and listeners need not read them
    // again, but it must be present for the signature to match.
    signal << QString::fromLatin1(controlBus::interfaceName) << values << QStringList();
    connection_.send(signal);
}

} // namespace lumerest::freedesktop
