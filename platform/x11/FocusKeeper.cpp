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

void FocusKeeper::remember()
{
    window_ = XCB_WINDOW_NONE;
    throughWindowManager_ = false;
    if (!x_.windowManagerName().empty()) {
        const std::string active = x_.readProperty(x_.root(), x_.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
        if (active.size() >= sizeof(xcb_window_t)) {
            std::memcpy(&window_, active.data(), sizeof window_);
            throughWindowManager_ = window_ != XCB_WINDOW_NONE;
        }
    }
    if (window_ != XCB_WINDOW_NONE) {
        return;
    }
    xcb_connection_t* c = x_.get();
    const auto focus = owned(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // None and PointerRoot name no window to go back to.
    if (focus && focus->focus != XCB_NONE && focus->focus != XCB_INPUT_FOCUS_POINTER_ROOT &&
        focus->focus != x_.root()) {
        window_ = focus->focus;
    }
}

void FocusKeeper::giveBack()
{
    const xcb_window_t window = window_;
    window_ = XCB_WINDOW_NONE;
    if (window == XCB_WINDOW_NONE || x_.hasError()) {
        return;
    }
    xcb_connection_t* c = x_.get();
    const auto attributes =
        owned(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
        return;
    }
    if (throughWindowManager_) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = x_.atom("_NET_ACTIVE_WINDOW");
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
