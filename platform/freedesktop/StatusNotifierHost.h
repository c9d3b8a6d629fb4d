#pragma once

#include <QDBusConnection>

namespace lumerest::freedesktop {

// Whether the session has a StatusNotifierItem host: a watcher (org.kde.StatusNotifierWatcher)
// runs and reports a registered host. Asks the bus and waits for its answers (briefly).
[[nodiscard]] bool statusNotifierHostRegistered(const QDBusConnection& connection);

} // namespace lumerest::freedesktop
