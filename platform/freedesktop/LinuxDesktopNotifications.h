#pragma once

#include "platform/DesktopNotifications.h"

#include <QDBusConnection>

namespace lumerest::freedesktop {

// Notifications through the freedesktop notification service (org.freedesktop.Notifications)
// on the session bus, where a server runs or can be started by the bus.
class LinuxDesktopNotifications final : public platform::DesktopNotifications {
public:
    static constexpr const char* service = "org.freedesktop.Notifications";

    explicit LinuxDesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus());

    [[nodiscard]] bool isAvailable() const override;
    // Sent without waiting for the answer, so a slow server never holds up the main loop.
    void show(const std::string& title, const std::string& body) override;

private:
    QDBusConnection bus_;
};

} // namespace lumerest::freedesktop
