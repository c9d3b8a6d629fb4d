#pragma once

#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

namespace lumerest::x11 {

// Gives the keyboard focus back after the covers: remembers the active window before the first
// cover goes up and, once the last one is gone, asks the window manager to activate it again
// as a pager would (it honours such a request even where the focus follows the pointer), or,
// with no EWMH window manager, sets the focus on it directly. Main thread only.
class FocusKeeper {
public:
    explicit FocusKeeper(XcbConnection& x) : x_(x) {}

    // Before the first cover is mapped.
    void remember();
    // After the last cover is unmapped; does nothing when the window has gone or is hidden.
    void giveBack();
    // The window remembered; XCB_WINDOW_NONE when there is none.
    [[nodiscard]] xcb_window_t remembered() const { return window_; }

private:
    XcbConnection& x_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    // It came from _NET_ACTIVE_WINDOW, so the window manager activates it.
    bool throughWindowManager_ = false;
};

} // namespace lumerest::x11
