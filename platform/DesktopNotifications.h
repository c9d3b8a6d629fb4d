#pragma once

#include <string>

namespace lumerest::platform {

// Short messages the desktop shows outside the application's own windows.
class DesktopNotifications {
public:
    DesktopNotifications() = default;
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;
    virtual ~DesktopNotifications() = default;

    // Whether the desktop can show notifications at all right now.
    [[nodiscard]] virtual bool isAvailable() const = 0;
    // Shows one notification with `title` and `body`; does nothing where none can be shown.
    virtual void show(const std::string& title, const std::string& body) = 0;
};

} // namespace lumerest::platform
