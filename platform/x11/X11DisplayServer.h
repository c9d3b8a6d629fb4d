#pragma once

#include "platform/DisplayServer.h"
#include "platform/MainLoop.h"
#include "platform/x11/X11HotKeyEventManager.h"
#include "platform/x11/X11ScreenSaverStatus.h"
#include "platform/x11/X11ScreenSaverSuspension.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/XcbConnection.h"

#include <memory>
#include <string>
#include <variant>

namespace lumerest::x11 {

// The X11 backend: our own xcb connection with the RandR screens and covers, the root key grabs
// and the screen-saver extension's suspension on it. Main thread only.
class X11DisplayServer final : public platform::DisplayServer {
public:
    // Connects to `display` (null: $DISPLAY), read on `mainLoop`, which must outlive the
    // backend. A sentence for the user when that fails.
    [[nodiscard]] static std::variant<std::unique_ptr<X11DisplayServer>, std::string>
    open(const char* display, platform::MainLoop& mainLoop);

    X11DisplayServer(std::unique_ptr<XcbConnection> x, platform::MainLoop& mainLoop);
    X11DisplayServer(const X11DisplayServer&) = delete;
    X11DisplayServer& operator=(const X11DisplayServer&) = delete;
    ~X11DisplayServer() override;

    [[nodiscard]] std::string name() const override { return "X11"; }
    [[nodiscard]] X11WindowServer& windowServer() override { return windowServer_; }
    [[nodiscard]] X11HotKeyEventManager& hotKeyEventManager() override { return hotKeys_; }
    // Null when the server has no screen-saver suspension to offer.
    [[nodiscard]] platform::DisplayIdleInhibitor* displayIdleInhibitor() override;
    [[nodiscard]] std::vector<Connector> connectorsOf(DisplayID display) const override;
    void setEdidLookup(EdidLookup lookup) override;
    void setScreensChangedObserver(std::function<void()> observer) override;
    [[nodiscard]] std::unique_ptr<platform::KeyboardLayout> keyboardLayout() override;
    void setConnectionLostHandler(std::function<void()> handler) override;
    void setScreenLockerObserver(std::function<void(bool active)> observer) override;
    void setSessionLocked(bool locked) override;
    void flush() override { x_->flush(); }
    [[nodiscard]] std::optional<platform::Notice> limitation() const override { return std::nullopt; }

    [[nodiscard]] XcbConnection& connection() { return *x_; }

private:
    std::unique_ptr<XcbConnection> x_;
    X11WindowServer windowServer_;
    X11HotKeyEventManager hotKeys_;
    X11ScreenSaverSuspension screenSaver_;
    // After the window server, which selects the root window's property changes it reads.
    X11ScreenSaverStatus xscreensaver_;
};

} // namespace lumerest::x11
