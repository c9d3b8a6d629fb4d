#pragma once

#include "platform/Subscription.h"
#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

#include <functional>

namespace lumerest::x11 {

// xscreensaver's state, which it keeps on the root window rather than on the bus: the
// _SCREENSAVER_STATUS property, 32-bit items whose first is the atom BLANK or LOCK while it
// blanks or locks the screen and 0 otherwise. Reports every change of "blanking or locked".
// Needs the root window's property changes selected (the window server does; a client has one
// event mask per window, so selecting it here would undo the window server's). Main thread only.
class X11ScreenSaverStatus {
public:
    // `x` must outlive the watcher. Reads the property once at construction.
    explicit X11ScreenSaverStatus(XcbConnection& x);
    X11ScreenSaverStatus(const X11ScreenSaverStatus&) = delete;
    X11ScreenSaverStatus& operator=(const X11ScreenSaverStatus&) = delete;
    ~X11ScreenSaverStatus() = default;

    // xscreensaver blanks or locks the screen right now.
    [[nodiscard]] bool isActive() const { return active_; }
    // Runs at every change from now on and, when the saver is active already, at once. Null
    // to stop.
    void setObserver(std::function<void(bool active)> observer);

private:
    void read();

    XcbConnection& x_;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
    bool active_ = false;
    std::function<void(bool)> observer_;
    platform::Subscription events_;
};

} // namespace lumerest::x11
