#pragma once

#include "platform/DisplayServer.h"
#include "platform/Platform.h"
#include "platform/freedesktop/LinuxLoginItemService.h"
#include "platform/freedesktop/LinuxNotificationCenter.h"
#include "platform/freedesktop/LinuxPowerManager.h"
#include "platform/freedesktop/LinuxUserDefaults.h"
#include "platform/freedesktop/PortalGlobalShortcuts.h"
#include "platform/linux/BackendChoice.h"
#include "platform/linux/DisplayIdleHolds.h"
#include "platform/qt/LinuxMainLoop.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace lumerest::linuxdesktop {

// The Linux desktop: the display-server backend chosen at run time, the freedesktop services
// (D-Bus, XDG files, sysfs) and Qt's main loop. Screen changes of the backend become
// screen-parameters notifications; a connector whose EDID the backend does not know is looked
// up in the DRM folder. Needs a QApplication for its whole life. Main thread only.
class LinuxPlatform final : public platform::Platform {
public:
    // Where the platform keeps and finds things; the defaults are the user's own.
    struct Locations {
        std::filesystem::path settingsFile = freedesktop::LinuxUserDefaults::defaultLocation();
        std::filesystem::path autostartFile = freedesktop::LinuxLoginItemService::defaultLocation();
        std::filesystem::path executable = freedesktop::LinuxLoginItemService::runningExecutable();
        // The DRM class folder with the connectors' EDIDs.
        std::filesystem::path drmFolder = "/sys/class/drm";
    };

    // Whether the desktop's display server answers, with create's sentence when it does not;
    // needs no application object, so the program can ask before the toolkit gives up.
    [[nodiscard]] static std::optional<std::string> checkDisplay(const char* x11Display);
    // The backend this session offers (Wayland with a layer shell, else X11), with X11's
    // display checked; the sentence for the user when there is none. Needs no application
    // object, so the program can choose the toolkit's platform plugin with it.
    [[nodiscard]] static std::variant<BackendChoice, std::string> chooseDisplay();
    // Connects to the chosen backend; a Wayland backend that cannot be opened after all falls
    // back to X11 when $DISPLAY is set. A sentence for the user when nothing can be opened.
    [[nodiscard]] static std::variant<std::unique_ptr<LinuxPlatform>, std::string>
    create(const BackendChoice& choice, const Locations& locations);
    // Connects to the X display at `x11Display` (null: $DISPLAY); a sentence for the user when
    // that fails.
    [[nodiscard]] static std::variant<std::unique_ptr<LinuxPlatform>, std::string>
    create(const char* x11Display, const Locations& locations);

    // `displayServer` must have been opened on `mainLoop`.
    LinuxPlatform(std::unique_ptr<qt::LinuxMainLoop> mainLoop,
                  std::unique_ptr<platform::DisplayServer> displayServer, const Locations& locations,
                  std::optional<std::string> choiceNotice = std::nullopt);
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;
    ~LinuxPlatform() override;

    [[nodiscard]] platform::WindowServer& windowServer() override { return displayServer_->windowServer(); }
    [[nodiscard]] freedesktop::LinuxPowerManager& powerManager() override { return powerManager_; }
    [[nodiscard]] platform::HotKeyEventManager& hotKeyEventManager() override
    {
        return displayServer_->hotKeyEventManager();
    }
    [[nodiscard]] freedesktop::LinuxUserDefaults& userDefaults() override { return userDefaults_; }
    [[nodiscard]] freedesktop::LinuxLoginItemService& loginItems() override { return loginItems_; }
    [[nodiscard]] qt::LinuxMainLoop& mainLoop() override { return *mainLoop_; }
    [[nodiscard]] freedesktop::LinuxNotificationCenter& notificationCenter() override
    {
        return notifications_;
    }
    // "computer", "Ctrl+Alt+Super+N", "Super+Esc".
    [[nodiscard]] const platform::PlatformWords& words() const override;
    // Why the backend was chosen over a better one, and what the backend cannot do here.
    [[nodiscard]] std::optional<platform::Notice> limitation() const override;
    [[nodiscard]] std::optional<std::string> fullBlackoutRefusal() const override
    {
        return fullBlackoutRefusal_;
    }

    [[nodiscard]] platform::DisplayServer& displayServer() { return *displayServer_; }
    // Keep-awake also asks the compositor's own inhibitor (a session through Xwayland).
    void addCompositorIdle(CompositorIdle compositor);

private:
    // In dependency order: everything after the loop and the backend uses them.
    std::unique_ptr<qt::LinuxMainLoop> mainLoop_;
    std::unique_ptr<platform::DisplayServer> displayServer_;
    std::unique_ptr<platform::DisplayIdleInhibitor> compositorIdle_;
    DisplayIdleHolds idleHolds_;
    freedesktop::LinuxNotificationCenter notifications_;
    freedesktop::LinuxPowerManager powerManager_;
    freedesktop::LinuxUserDefaults userDefaults_;
    freedesktop::LinuxLoginItemService loginItems_;
    std::optional<std::string> choiceNotice_;
    // The portal's global keys, owned by the backend, when they are used.
    freedesktop::PortalGlobalShortcuts* portalKeys_ = nullptr;
    std::optional<std::string> fullBlackoutRefusal_;
};

} // namespace lumerest::linuxdesktop
