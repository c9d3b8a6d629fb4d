#pragma once

#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

#include <optional>

namespace lumerest::x11 {

// Gives the keyboard focus back after the covers: notes the active window when the first cover
// goes up and, once the last one is gone, asks the window manager to activate it again as a
// pager would (it honours such a request even where the focus follows the pointer), or, with no
// EWMH window manager, sets the focus on it directly. Main thread only.
class FocusKeeper {
public:
    // Interns the one atom it asks for now, so remembering needs no round trip.
    explicit FocusKeeper(XcbConnection& x) : x_(x), activeWindow_(x.atom("_NET_ACTIVE_WINDOW")) {}
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;
    ~FocusKeeper();

    // Before the first cover is mapped. Only sends the questions: the answers are read when the
    // focus is given back, so the covers wait for no round trip.
    void remember();
    // After the last cover is unmapped; does nothing when the window has gone or is hidden.
    void giveBack();

private:
    void forget();

    XcbConnection& x_;
    xcb_atom_t activeWindow_;
    std::optional<xcb_get_property_cookie_t> active_;
    std::optional<xcb_get_input_focus_cookie_t> focus_;
};

} // namespace lumerest::x11
