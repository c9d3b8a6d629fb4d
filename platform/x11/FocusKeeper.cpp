#include "platform/x11/FocusKeeper.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace lumerest::x11 {

namespace {

template <class Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply> ReplyPtr<Reply> owned(Reply* reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

// The EWMH source indication of a pager: the user asked for it, so no focus stealing rule applies.
constexpr std::uint32_t sourcePager = 2;

} // namespace

FocusKeeper::~FocusKeeper()
{
    forget();
}

void FocusKeeper::remember()
{
    forget();
    if (x_.hasError()) {
        return;
    }
    xcb_connection_t* c = x_.get();
    active_ = xcb_get_property(c, 0, x_.root(), activeWindow_, XCB_ATOM_WINDOW, 0, 1);
    focus_ = xcb_get_input_focus(c);
}

void FocusKeeper::forget()
{
    // Unread answers are dropped, so the connection keeps none of them.
    if (active_) {
        xcb_discard_reply(x_.get(), active_->sequence);
    }
    if (focus_) {
        xcb_discard_reply(x_.get(), focus_->sequence);
    }
    active_.reset();
    focus_.reset();
}

void FocusKeeper::giveBack()
{
    if (!active_ || !focus_ || x_.hasError()) {
        forget();
        return;
    }
    xcb_connection_t* c = x_.get();
    const auto active = owned(xcb_get_property_reply(c, *active_, nullptr));
    const auto focus = owned(xcb_get_input_focus_reply(c, *focus_, nullptr));
    active_.reset();
    focus_.reset();

    xcb_window_t window = XCB_WINDOW_NONE;
    if (active && active->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(active.get()) >= 4) {
        std::memcpy(&window, xcb_get_property_value(active.get()), sizeof window);
    }
    // A window manager that left may have left its property behind.
    const bool throughWindowManager = window != XCB_WINDOW_NONE && !x_.windowManagerName().empty();
    if (!throughWindowManager) {
        // None and PointerRoot name no window to go back to.
        window = XCB_WINDOW_NONE;
        if (focus && focus->focus != XCB_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT &&
            focus->focus != x_.root()) {
            window = focus->focus;
        }
    }
    if (window == XCB_WINDOW_NONE) {
        return;
    }
    const auto attributes =
        owned(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
        return;
    }
    if (throughWindowManager) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = activeWindow_;
        message.data.data32[0] = sourcePager;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, x_.root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    } else {
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    }
    x_.flush();
}

} // namespace lumerest::x11
