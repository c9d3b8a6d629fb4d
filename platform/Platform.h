#pragma once

#include "platform/HotKeyEventManager.h"
#include "platform/LoginItemService.h"
#include "platform/MainLoop.h"
#include "platform/Notice.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformWords.h"
#include "platform/PowerManager.h"
#include "platform/UserDefaults.h"
#include "platform/WindowServer.h"

#include <optional>
#include <string>

namespace lumerest::platform {

// One desktop's facilities, one of each, owned by the implementation for its whole life and
// handed to the application through constructors. Every reference stays valid as long as the
// platform object does.
class Platform {
public:
    Platform() = default;
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    virtual ~Platform() = default;

    // Screens and the cover panels on them.
    [[nodiscard]] virtual WindowServer& windowServer() = 0;
    // Sleep assertions.
    [[nodiscard]] virtual PowerManager& powerManager() = 0;
    // System-wide hot keys.
    [[nodiscard]] virtual HotKeyEventManager& hotKeyEventManager() = 0;
    // The user's persistent settings.
    [[nodiscard]] virtual UserDefaults& userDefaults() = 0;
    // Starting the application at login.
    [[nodiscard]] virtual LoginItemService& loginItems() = 0;
    // The one loop everything runs on.
    [[nodiscard]] virtual MainLoop& mainLoop() = 0;
    // Display, activation, sleep and session notifications.
    [[nodiscard]] virtual NotificationCenter& notificationCenter() = 0;
    // The words this desktop's texts are built with.
    [[nodiscard]] virtual const PlatformWords& words() const = 0;
    // What does not work on this desktop, in a sentence or two shown at start; empty when all
    // works. Usually of the kind desktopLimitation; a source may file its sentence elsewhere.
    [[nodiscard]] virtual std::optional<Notice> limitation() const { return std::nullopt; }
    // Why no blackout may cover every display here (nothing could end it from the keyboard), as
    // a sentence for the user; empty where the restore keys reach past the covers.
    [[nodiscard]] virtual std::optional<std::string> fullBlackoutRefusal() const { return std::nullopt; }
};

} // namespace lumerest::platform
