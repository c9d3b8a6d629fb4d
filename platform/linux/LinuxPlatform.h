#pragma once

#include "platform/Platform.h"
#include "platform/linux/LinuxHotKeyEventManager.h"
#include "platform/linux/LinuxLoginItemService.h"
#include "platform/linux/LinuxMainLoop.h"
#include "platform/linux/LinuxNotificationCenter.h"
#include "platform/linux/LinuxPowerManager.h"
#include "platform/linux/LinuxUserDefaults.h"
#include "platform/linux/LinuxWindowServer.h"
#include "platform/linux/XcbConnection.h"

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

namespace lumerest::linuxdesktop {

// The Linux desktop: X11 through our own xcb connection, D-Bus services, files under the XDG
// folders. Screen changes of the window server become screen-parameters notifications; a
// monitor whose EDID X does not know is looked up in the DRM folder. Needs a
// QCoreApplication (or derived) for its whole life. Main thread only.
class LinuxPlatform final : public platform::Platform {
public:
    // Where the platform keeps and finds things; the defaults are the user's own.
    struct Locations {
        std::filesystem::path settingsFile = LinuxUserDefaults::defaultLocation();
        std::filesystem::path autostartFile = LinuxLoginItemService::defaultLocation();
        std::filesystem::path executable = LinuxLoginItemService::runningExecutable();
        // The DRM class folder with the connectors' EDIDs.
        std::filesystem::path drmFolder = "/sys/class/drm";
    };

    // Connects to the X display (null: $DISPLAY); a sentence for the user when that fails.
    [[nodiscard]] static std::variant<std::unique_ptr<LinuxPlatform>, std::string> create(const char* display,
                                                                                        const Locations& locations);

    LinuxPlatform(std::unique_ptr<XcbConnection> x, const Locations& locations);
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;
    ~LinuxPlatform() override;

    [[nodiscard]] LinuxWindowServer& windowServer() override { return windowServer_; }
    [[nodiscard]] LinuxPowerManager& powerManager() override { return powerManager_; }
    [[nodiscard]] LinuxHotKeyEventManager& hotKeyEventManager() override { return hotKeys_; }
    [[nodiscard]] LinuxUserDefaults& userDefaults() override { return userDefaults_; }
    [[nodiscard]] LinuxLoginItemService& loginItems() override { return loginItems_; }
    [[nodiscard]] LinuxMainLoop& mainLoop() override { return mainLoop_; }
    [[nodiscard]] LinuxNotificationCenter& notificationCenter() override { return notifications_; }
    // "computer", "Ctrl+Alt+Super+N", "Super+Esc".
    [[nodiscard]] const platform::PlatformWords& words() const override;

    [[nodiscard]] XcbConnection& x11() { return *x_; }

private:
    // In dependency order: everything after the connection and the loop uses them.
    std::unique_ptr<XcbConnection> x_;
    LinuxMainLoop mainLoop_;
    LinuxNotificationCenter notifications_;
    LinuxWindowServer windowServer_;
    LinuxHotKeyEventManager hotKeys_;
    LinuxPowerManager powerManager_;
    LinuxUserDefaults userDefaults_;
    LinuxLoginItemService loginItems_;
};

} // namespace lumerest::linuxdesktop
