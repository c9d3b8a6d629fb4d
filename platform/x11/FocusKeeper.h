#pragma once

#include "platform/MainLoop.h"
#include "platform/Subscription.h"
#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

#include <chrono>
#include <memory>
#include <optional>

namespace lumerest::x11 {

// Gives the keyboard focus back after the covers: notes the active window when the first cover
// goes up and, once the last one is gone, asks the window manager to activate it again as a
// pager would (it honours such a request even where the focus follows the pointer), or, with no
// EWMH window manager, sets the focus on it directly. When that window is hidden or gone by then
// (Lumerest's own window, which the blackout closes, is the usual one), the first window the
// manager activated once it was no longer viewable gets the focus instead. Main thread only.
class FocusKeeper {
public:
    // How long after giving the focus back a window manager's own late move of the focus (to
    // what came out under the pointer, handled after our request) is undone once.
    static constexpr std::chrono::milliseconds settleTime{400};
    // How long after the last cover is gone the focus is given back: about two frames. Its
    // questions to the server and the window manager's redraw of the activated window would
    // otherwise hold the server up while it puts the desktop back on screen.
    static constexpr std::chrono::milliseconds giveBackDelay{40};

    // Interns the one atom it asks for now, so remembering needs no round trip. `mainLoop` must
    // outlive the keeper.
    FocusKeeper(XcbConnection& x, platform::MainLoop& mainLoop)
        : x_(x), mainLoop_(mainLoop), activeWindow_(x.atom("_NET_ACTIVE_WINDOW"))
    {
    }
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;
    ~FocusKeeper();

    // Before the first cover is mapped. Only sends the questions: the answers are read when the
    // focus is given back (or the active window changes), so the covers wait for no round trip.
    void remember();
    // After the last cover is unmapped: gives the focus back `giveBackDelay` later (a cover
    // shown again before then calls it off, a keeper destroyed before then does it at once);
    // does nothing when no window to go back to is viewable by then.
    void giveBack();

private:
    void giveBackNow();
    void forget();
    // The active window when the covers went up; reads the answer the first time.
    [[nodiscard]] xcb_window_t rememberedWindow();
    [[nodiscard]] xcb_window_t activeWindowNow();
    [[nodiscard]] bool isViewable(xcb_window_t window);
    void followSuccessor();
    void activate(xcb_window_t window);
    void watchSettling(xcb_window_t window);

    XcbConnection& x_;
    platform::MainLoop& mainLoop_;
    xcb_atom_t activeWindow_;
    // During a blackout: the root's active-window changes, until the window manager activated
    // another window in place of the remembered one, which is no longer viewable.
    platform::Subscription following_;
    xcb_window_t successor_ = XCB_WINDOW_NONE;
    // While the focus settles after a give-back: the root's active-window changes, and the end.
    platform::Subscription settling_;
    platform::Subscription settled_;
    platform::Subscription pendingGiveBack_;
    // Work posted for a keeper that is gone does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::optional<xcb_get_property_cookie_t> active_;
    std::optional<xcb_window_t> remembered_;
    std::optional<xcb_get_input_focus_cookie_t> focus_;
};

} // namespace lumerest::x11
