#pragma once

#include "platform/DisplayServer.h"
#include "platform/MainLoop.h"
#include "platform/gnome/GnomeHotKeyEventManager.h"
#include "platform/gnome/GnomeWindowServer.h"
#include "platform/gnome/MutterDisplayConfig.h"
#include "platform/gnome/ShellExtensionClient.h"

#include <QDBusConnection>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace lumerest::gnome {

// GNOME Shell on Wayland through Lumerest's shell extension: screens from mutter's
// DisplayConfig, covers and keys from the extension. The shell disables the extension at every
// lock (it never stands above the lock screen): that is reported as a screen locker, and the
// extension coming back as its end. The extension going any other way while covers are up
// leaves nothing covering the screens: the covers-lost handler hears it, so that the
// application restores every display and says why. Main thread only.
class GnomeDisplayServer final : public platform::DisplayServer {
public:
    // On `bus` (the session bus); the problem when mutter or the extension does not answer.
    [[nodiscard]] static std::variant<std::unique_ptr<GnomeDisplayServer>, std::string>
    open(platform::MainLoop& loop, QDBusConnection bus);

    GnomeDisplayServer(platform::MainLoop& loop, QDBusConnection bus);
    GnomeDisplayServer(const GnomeDisplayServer&) = delete;
    GnomeDisplayServer& operator=(const GnomeDisplayServer&) = delete;
    ~GnomeDisplayServer() override;

    [[nodiscard]] std::string name() const override { return "GNOME Shell"; }
    [[nodiscard]] platform::WindowServer& windowServer() override { return *windowServer_; }
    [[nodiscard]] platform::HotKeyEventManager& hotKeyEventManager() override { return *hotKeys_; }
    // Idle is held off through GNOME's session manager, which the power manager asks already.
    [[nodiscard]] platform::DisplayIdleInhibitor* displayIdleInhibitor() override { return nullptr; }
    [[nodiscard]] std::vector<Connector> connectorsOf(DisplayID display) const override;
    void setEdidLookup(EdidLookup lookup) override;
    void setScreensChangedObserver(std::function<void()> observer) override;
    // mutter gives its keymap to no client: null.
    [[nodiscard]] std::unique_ptr<platform::KeyboardLayout> keyboardLayout() override { return nullptr; }
    void setConnectionLostHandler(std::function<void()> handler) override
    {
        connectionLost_ = std::move(handler);
    }
    void setScreenLockerObserver(std::function<void(bool active)> observer) override;
    void setSessionLocked(bool locked) override { sessionLocked_ = locked; }
    void flush() override {}
    [[nodiscard]] std::optional<platform::Notice> limitation() const override { return std::nullopt; }
    void setCoversLostHandler(std::function<void(const std::string& why)> handler) override
    {
        coversLost_ = std::move(handler);
    }

    [[nodiscard]] ShellExtensionClient& shell() { return *shell_; }

private:
    void extensionLeft(const std::string& reason);
    void extensionReturned();
    void reportLocker(bool active);
    void coversLost(const std::string& why);

    platform::MainLoop& loop_;
    QDBusConnection bus_;
    std::unique_ptr<ShellExtensionClient> shell_;
    std::unique_ptr<MutterDisplayConfig> display_;
    std::unique_ptr<GnomeWindowServer> windowServer_;
    std::unique_ptr<GnomeHotKeyEventManager> hotKeys_;
    EdidLookup edidLookup_;
    std::function<void()> screensChanged_;
    std::function<void()> connectionLost_;
    std::function<void(bool)> lockerObserver_;
    std::function<void(const std::string&)> coversLost_;
    bool lockerActive_ = false;
    bool sessionLocked_ = false;
    std::shared_ptr<GnomeDisplayServer*> self_ = std::make_shared<GnomeDisplayServer*>(this);
};

} // namespace lumerest::gnome
