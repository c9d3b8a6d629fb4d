#pragma once

#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "platform/x11/ModifierMasks.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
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
    // Interns all of `names` in one round trip, so later atom() calls for them need none.
    void internAtoms(std::initializer_list<std::string_view> names);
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
    // Whether an event that `match` accepts has arrived and is not handed out yet. Reads what
    // the socket has without waiting and without asking the server anything; what it reads is
    // handed out later, in order, as usual.
    [[nodiscard]] bool hasArrived(const std::function<bool(const xcb_generic_event_t&)>& match);
    // Sends what is buffered.
    void flush() { xcb_flush(connection_); }

private:
    XcbConnection(xcb_connection_t* connection, const xcb_screen_t* screen, platform::MainLoop& mainLoop);

    void dispatch(xcb_generic_event_t* event);
    void dispatchQueued();
    // The oldest event not handed out yet: one read ahead by hasArrived(), else xcb's.
    xcb_generic_event_t* nextEvent(bool readSocket);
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
    // Read ahead by hasArrived(), oldest first; they come before anything xcb still holds.
    std::deque<std::unique_ptr<xcb_generic_event_t, void (*)(void*)>> readAhead_;
    bool readAheadPosted_ = false;
    std::unordered_map<std::string, xcb_atom_t> atoms_;
    std::unordered_map<xcb_atom_t, std::string> atomNames_;
    std::function<void()> lostHandler_;
    bool lost_ = false;
    // Work posted after the connection is gone does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace lumerest::x11
