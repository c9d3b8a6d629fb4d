/*
 * Maps a D-Bus error to a negative power status by comparing its name exactly with groups of
 * standard error names; the first group that matches decides, and the error's message text plays
 * no part.
 */
#include "platform/freedesktop/DbusStatus.h"

#include <QDBusError>
#include <QString>

namespace lumerest::freedesktop {

platform::PowerStatus DbusStatus::of(const QDBusError& error)
{
    const QString name = error.name();
    const auto is = [&name](const char* candidate) { return name == QLatin1String(candidate); };
    if (is("org.freedesktop.DBus.Error.ServiceUnknown") || is("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        is("org.freedesktop.DBus.Error.Spawn.ServiceNotFound")) {
        return dbusStatus::serviceMissing;
    }
    if (is("org.freedesktop.DBus.Error.UnknownMethod") || is("org.freedesktop.DBus.Error.UnknownObject") ||
        is("org.freedesktop.DBus.Error.UnknownInterface") || is("org.freedesktop.DBus.Error.NotSupported")) {
        return dbusStatus::notSupported;
    }
    if (is("org.freedesktop.DBus.Error.AccessDenied") || is("org.freedesktop.DBus.Error.AuthFailed") ||
        is("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired")) {
        return dbusStatus::accessDenied;
    }
    if (is("org.freedesktop.DBus.Error.NoReply") || is("org.freedesktop.DBus.Error.Timeout") ||
        is("org.freedesktop.DBus.Error.TimedOut")) {
        return dbusStatus::noReply;
    }
    if (is("org.freedesktop.DBus.Error.Disconnected") || is("org.freedesktop.DBus.Error.NoServer") ||
        is("org.freedesktop.DBus.Error.NoNetwork")) {
        return dbusStatus::noBus;
    }
    // Reached by names outside the groups, including a service's own and the empty name of an
    // error that is not set. For example, org.freedesktop.DBus.Error.UnknownProperty gives -1000,
    // while org.freedesktop.DBus.Error.TimedOut gives -1004 above.
    return dbusStatus::otherError;
}

} // namespace lumerest::freedesktop
