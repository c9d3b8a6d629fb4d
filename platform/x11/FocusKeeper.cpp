#include "platform/x11/FocusKeeper.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace lumerest::x11 {

namespace {

template <class Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply> ReplyPtr<Reply> owned(Reply* reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

// The EWMH source indication of a pager: the user asked for it, so no focus stealing rule applies.
constexpr std::uint32_t sourcePager = 2;

// The window a _NET_ACTIVE_WINDOW answer names; None for no answer or no window.
xcb_window_t windowIn(const xcb_get_property_reply_t* reply)
{
    xcb_window_t window = XCB_WINDOW_NONE;
    if (reply != nullptr && reply->type == XCB_ATOM_WINDOW &&
        xcb_get_property_value_length(reply) >= static_cast<int>(sizeof window)) {
        std::memcpy(&window, xcb_get_property_value(reply), sizeof window);
    }
    return window;
}

} // namespace

FocusKeeper::~FocusKeeper()
{
    // Going before its time, as when the program quits right after its covers went: given back
    // now, or never.
    if (pendingGiveBack_.isActive()) {
        pendingGiveBack_.release();
        giveBackNow();
    }
    settling_.release();
    settled_.release();
    forget();
}

void FocusKeeper::remember()
{
    pendingGiveBack_.release();
    forget();
    settling_.release();
    settled_.release();
    if (x_.hasError()) {
        return;
    }
    xcb_connection_t* c = x_.get();
    active_ = xcb_get_property(c, 0, x_.root(), activeWindow_, XCB_ATOM_WINDOW, 0, 1);
    focus_ = xcb_get_input_focus(c);
    followSuccessor();
}

void FocusKeeper::forget()
{
    following_.release();
    // Unread answers are dropped, so the connection keeps none of them.
    if (active_) {
        xcb_discard_reply(x_.get(), active_->sequence);
    }
    if (focus_) {
        xcb_discard_reply(x_.get(), focus_->sequence);
    }
    active_.reset();
    remembered_.reset();
    focus_.reset();
    successor_ = XCB_WINDOW_NONE;
}

xcb_window_t FocusKeeper::rememberedWindow()
{
    if (!remembered_) {
        remembered_ = XCB_WINDOW_NONE;
        if (active_) {
            const auto reply = owned(xcb_get_property_reply(x_.get(), *active_, nullptr));
            active_.reset();
            *remembered_ = windowIn(reply.get());
        }
    }
    return *remembered_;
}

xcb_window_t FocusKeeper::activeWindowNow()
{
    const auto reply = owned(xcb_get_property_reply(
        x_.get(), xcb_get_property(x_.get(), 0, x_.root(), activeWindow_, XCB_ATOM_WINDOW, 0, 1), nullptr));
    return windowIn(reply.get());
}

bool FocusKeeper::isViewable(xcb_window_t window)
{
    if (window == XCB_WINDOW_NONE) {
        return false;
    }
    const auto attributes = owned(
        xcb_get_window_attributes_reply(x_.get(), xcb_get_window_attributes(x_.get(), window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

void FocusKeeper::followSuccessor()
{
    // A window that had the focus and closes during the blackout (ours, when the blackout was
    // started from it) leaves the choice to the window manager, which activates another one in
    // its place at once: that is where the user was before. Window managers write None in
    // between, and a notification may be older than the question asked when the covers went up,
    // so the property is read again each time.
    following_ = x_.listen([this](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
            return;
        }
        const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (change.window != x_.root() || change.atom != activeWindow_) {
            return;
        }
        const xcb_window_t remembered = rememberedWindow();
        const xcb_window_t now = activeWindowNow();
        // Taken from a window that is still there (by one that opened meanwhile): not its place.
        if (now != XCB_WINDOW_NONE && now != remembered && !isViewable(remembered)) {
            successor_ = now;
            following_.release();
        }
    });
}

void FocusKeeper::giveBack()
{
    // The window manager's moves from here on are its answer to the covers' going, not a
    // replacement for the remembered window.
    following_.release();
    pendingGiveBack_ = mainLoop_.postAfter(giveBackDelay, [this] {
        pendingGiveBack_ = platform::Subscription();
        giveBackNow();
    });
}

void FocusKeeper::giveBackNow()
{
    if (!focus_ || x_.hasError()) {
        forget();
        return;
    }
    xcb_connection_t* c = x_.get();
    const xcb_window_t remembered = rememberedWindow();
    const auto focus = owned(xcb_get_input_focus_reply(c, *focus_, nullptr));
    focus_.reset();
    const xcb_window_t successor = successor_;
    forget();

    // A window manager that left may have left its property behind.
    const bool throughWindowManager =
        (remembered != XCB_WINDOW_NONE || successor != XCB_WINDOW_NONE) && !x_.windowManagerName().empty();
    std::array<xcb_window_t, 2> candidates{remembered, successor};
    if (!throughWindowManager) {
        // None and PointerRoot name no window to go back to.
        candidates = {XCB_WINDOW_NONE, XCB_WINDOW_NONE};
        if (focus && focus->focus != XCB_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT &&
            focus->focus != x_.root()) {
            candidates[0] = focus->focus;
        }
    }
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [this](xcb_window_t candidate) { return isViewable(candidate); });
    const xcb_window_t window = found != candidates.end() ? *found : xcb_window_t{XCB_WINDOW_NONE};
    if (window == XCB_WINDOW_NONE) {
        return;
    }
    if (throughWindowManager) {
        activate(window);
        watchSettling(window);
    } else {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    }
    x_.flush();
}

void FocusKeeper::activate(xcb_window_t window)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = activeWindow_;
    message.data.data32[0] = sourcePager;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_.get(), 0, x_.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

void FocusKeeper::watchSettling(xcb_window_t window)
{
    // A window manager that focuses what is under the pointer may act on the pointer's entering
    // only after it handled our request (openbox does when both arrive in one read). Its own
    // move away from `window` right after is answered once more; the user's later choices are not.
    settling_ = x_.listen([this, window](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
            return;
        }
        const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (change.window != x_.root() || change.atom != activeWindow_) {
            return;
        }
        const xcb_window_t now = activeWindowNow();
        if (now != window && now != XCB_WINDOW_NONE) {
            activate(window);
            x_.flush();
            // Once only: a focus war with the window manager would be worse than a lost focus.
            mainLoop_.post([this, alive = std::weak_ptr<int>(alive_)] {
                if (!alive.expired()) {
                    settling_.release();
                }
            });
        }
    });
    settled_ = mainLoop_.postAfter(settleTime, [this] { settling_.release(); });
}

} // namespace lumerest::x11
