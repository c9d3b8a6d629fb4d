#pragma once

#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "platform/x11/ModifierMasks.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace lumerest::x11 {

// Our own connection to the X server, separate from Qt's, so that grabs, covers and RandR
// queries never depend on the toolkit's. Its events are read on the main loop when the socket
// has data (and whatever a reply wait queued, just before the loop waits), then handed to every
// listener in turn. Main thread only.
class XcbConnection {
public:
    using Listener = std::function<void(const xcb_generic_event_t& event)>;

    // Connects to `display` (null: $DISPLAY), read on `mainLoop`, which must outlive the
    // connection. A message for the user when that fails.
    [[nodiscard]] static std::variant<std::unique_ptr<XcbConnection>, std::string> open(const char* display,
                                                                                      platform::MainLoop& mainLoop);
    // Whether `display` answers, with open's message when it does not; needs no application
    // object, so a program can ask before its toolkit gives up on a missing display.
    [[nodiscard]] static std::optional<std::string> checkDisplay(const char* display);

    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;
    ~XcbConnection();

    [[nodiscard]] xcb_connection_t* get() const { return connection_; }
    [[nodiscard]] const xcb_screen_t& screen() const { return *screen_; }
    [[nodiscard]] xcb_window_t root() const { return screen_->root; }
    // True once the connection broke; every request after that does nothing.
    [[nodiscard]] bool hasError() const { return xcb_connection_has_error(connection_) != 0; }

    // The atom of `name`, created when the server has none yet; XCB_ATOM_NONE on failure.
    [[nodiscard]] xcb_atom_t atom(std::string_view name);
    // The name of `atom`; empty when the server knows no such atom.
    [[nodiscard]] std::string atomName(xcb_atom_t atom);

    // The _NET_WM_NAME of the window manager's _NET_SUPPORTING_WM_CHECK window; empty when no
    // EWMH window manager runs.
    [[nodiscard]] std::string windowManagerName();
    // A window property of type `type` as bytes (32-bit items in host order); empty when unset.
    [[nodiscard]] std::string readProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

    // Where Command, Option and the lock states sit in the server's modifier map right now.
    [[nodiscard]] ModifierMasks readModifierMasks();

    // `listener` gets every event read from now on until the token is released. Listeners may
    // subscribe and release (also themselves) while an event is handed out.
    [[nodiscard]] platform::Subscription listen(Listener listener);
    // Runs once, in a later turn, when the connection breaks (the server went away).
    void setConnectionLostHandler(std::function<void()> handler);

    // Hands out every event that has arrived, reading the socket once.
    void dispatchEvents();
    // Sends what is buffered.
    void flush() { xcb_flush(connection_); }

private:
    XcbConnection(xcb_connection_t* connection, const xcb_screen_t* screen, platform::MainLoop& mainLoop);

    void dispatch(xcb_generic_event_t* event);
    void dispatchQueued();
    void checkLost();

    struct Registry {
        std::map<std::uint64_t, std::shared_ptr<const Listener>> listeners;
        std::uint64_t nextID = 1;
    };

    xcb_connection_t* connection_;
    const xcb_screen_t* screen_;
    platform::MainLoop& mainLoop_;
    platform::Subscription readable_;
    platform::Subscription beforeWaiting_;
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
    std::unordered_map<std::string, xcb_atom_t> atoms_;
    std::unordered_map<xcb_atom_t, std::string> atomNames_;
    std::function<void()> lostHandler_;
    bool lost_ = false;
    // Work posted after the connection is gone does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace lumerest::x11
