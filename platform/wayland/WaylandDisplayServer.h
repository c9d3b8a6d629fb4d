#pragma once

#include "platform/DisplayServer.h"
#include "platform/MainLoop.h"
#include "platform/wayland/GlobalKeysBesideCovers.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandHotKeyEventManager.h"
#include "platform/wayland/WaylandIdleInhibitor.h"
#include "platform/wayland/WaylandWindowServer.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace lumerest::wayland {

// The native Wayland backend: our own connection, its outputs and covers, the idle inhibitor
// and global keys: those of a manager given to it (a desktop portal's) with the covers' keyboard
// beside them, else sway's IPC, else the covers' keyboard alone.
class WaylandDisplayServer final : public platform::DisplayServer {
public:
    // Whose compositor this is, for advice the user can follow there.
    enum class Desktop { sway, plasma, other };

    // sway where its IPC socket is known or `currentDesktop` (a colon-separated
    // $XDG_CURRENT_DESKTOP) names sway, KDE Plasma where it names KDE, else another compositor
    // (wlroots-based, with a layer shell).
    [[nodiscard]] static Desktop desktopOf(const std::string& swaySocket, const std::string& currentDesktop);

    struct Environment {
        // Null: $WAYLAND_DISPLAY.
        const char* waylandDisplay = nullptr;
        // Empty: $SWAYSOCK, when set.
        std::optional<std::string> swaySocket;
        // Global keys from elsewhere, used instead of sway's IPC (the covers' keyboard stays).
        std::unique_ptr<platform::HotKeyEventManager> hotKeys;
        // Empty: desktopOf() the sway socket and $XDG_CURRENT_DESKTOP.
        std::optional<Desktop> desktop;
    };

    // The backend, or the sentence that says why there is none here (no WAYLAND_DISPLAY, no
    // connection, no layer shell); the composition then falls back to X11. `loop` must
    // outlive the backend.
    [[nodiscard]] static std::variant<std::unique_ptr<WaylandDisplayServer>, std::string>
    open(platform::MainLoop& loop, Environment environment);
    [[nodiscard]] static std::variant<std::unique_ptr<WaylandDisplayServer>, std::string>
    open(platform::MainLoop& loop)
    {
        return open(loop, Environment{});
    }

    WaylandDisplayServer(const WaylandDisplayServer&) = delete;
    WaylandDisplayServer& operator=(const WaylandDisplayServer&) = delete;
    ~WaylandDisplayServer() override;

    [[nodiscard]] std::string name() const override { return "Wayland"; }
    [[nodiscard]] platform::WindowServer& windowServer() override { return *windowServer_; }
    [[nodiscard]] platform::HotKeyEventManager& hotKeyEventManager() override
    {
        if (givenHotKeys_) {
            return *givenHotKeys_;
        }
        return *hotKeys_;
    }
    [[nodiscard]] platform::DisplayIdleInhibitor* displayIdleInhibitor() override;
    [[nodiscard]] std::vector<Connector> connectorsOf(DisplayID display) const override;
    void setEdidLookup(EdidLookup lookup) override;
    void setScreensChangedObserver(std::function<void()> observer) override;
    // The keymap the compositor gives our keyboard; null until it gave one (no keyboard yet).
    [[nodiscard]] std::unique_ptr<platform::KeyboardLayout> keyboardLayout() override;
    void setConnectionLostHandler(std::function<void()> handler) override;
    // Wayland lockers speak to the compositor, not to its clients: the lock is learnt from
    // logind and the savers' D-Bus signals, so nothing is observed here.
    void setScreenLockerObserver(std::function<void(bool active)> /*observer*/) override {}
    // Known for what the covers may do while locked.
    void setSessionLocked(bool locked) override { sessionLocked_ = locked; }
    [[nodiscard]] bool sessionLocked() const { return sessionLocked_; }
    void flush() override;
    [[nodiscard]] std::optional<platform::Notice> limitation() const override;

    [[nodiscard]] WaylandConnection& connection() { return *connection_; }
    [[nodiscard]] WaylandWindowServer& waylandWindowServer() { return *windowServer_; }
    [[nodiscard]] WaylandHotKeyEventManager& waylandHotKeys() { return *hotKeys_; }
    [[nodiscard]] WaylandIdleInhibitor& idleInhibitor() { return *idleInhibitor_; }

private:
    explicit WaylandDisplayServer(std::unique_ptr<WaylandConnection> connection)
        : connection_(std::move(connection))
    {
    }

    std::unique_ptr<WaylandConnection> connection_;
    std::unique_ptr<WaylandWindowServer> windowServer_;
    std::unique_ptr<WaylandIdleInhibitor> idleInhibitor_;
    std::unique_ptr<WaylandHotKeyEventManager> hotKeys_;
    // The given manager with the covers' keyboard (hotKeys_, without sway) beside it.
    std::unique_ptr<GlobalKeysBesideCovers> givenHotKeys_;
    Desktop desktop_ = Desktop::other;
    bool sessionLocked_ = false;
};

} // namespace lumerest::wayland
