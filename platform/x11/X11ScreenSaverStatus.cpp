/*
 * Mirrors one root-window property in a flag. The constructor reads it once, each later
 * PropertyNotify for that atom reads it again, and the observer hears only when the flag flips.
 */
#include "platform/x11/X11ScreenSaverStatus.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace lumerest::x11 {

X11ScreenSaverStatus::X11ScreenSaverStatus(XcbConnection& x) : x_(x), atom_(x.atom("_SCREENSAVER_STATUS"))
{
    events_ = x_.listen([this](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
            return;
        }
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (property.window == x_.root() && property.atom == atom_ && atom_ != XCB_ATOM_NONE) {
            read();
        }
    });
    // Comes after listen, so a change made after this read still arrives as an event.
    read();
}

void X11ScreenSaverStatus::setObserver(std::function<void(bool active)> observer)
{
    observer_ = std::move(observer);
    if (observer_ && active_) {
        observer_(true);
    }
}

void X11ScreenSaverStatus::read()
{
    if (atom_ == XCB_ATOM_NONE) {
        return;
    }
    xcb_connection_t* c = x_.get();
    // A length of 1 means one 32-bit unit, enough for the first item.
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, x_.root(), atom_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
    bool active = false;
    if (reply != nullptr) {
        // Anything but 32-bit items is not xscreensaver's; a deleted property is "not running".
        if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
            active = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply)) != 0;
        }
        std::free(reply);
    }
    // Going from one nonzero value to another, such as BLANK to LOCK, leaves the flag true and is
    // not reported.
    if (active == active_) {
        return;
    }
    active_ = active;
    if (observer_) {
        observer_(active_);
    }
}

} // namespace lumerest::x11
