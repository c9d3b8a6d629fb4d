/*
 * Counts nested holds and tells the X server only when the count leaves or returns to zero. The
 * constructor settles whether suspension is usable; when it is not, hold() returns false and
 * release() does nothing.
 */
#include "platform/x11/X11ScreenSaverSuspension.h"

#include <xcb/screensaver.h>

#include <cstdlib>

namespace lumerest::x11 {

X11ScreenSaverSuspension::X11ScreenSaverSuspension(xcb_connection_t* connection) : connection_(connection)
{
    if (connection_ == nullptr || xcb_connection_has_error(connection_) != 0) {
        return;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_screensaver_id);
    if (extension == nullptr || extension->present == 0) {
        return;
    }
    // Suspension arrived in version 1.1 of the extension.
    xcb_screensaver_query_version_reply_t* version = xcb_screensaver_query_version_reply(
        connection_, xcb_screensaver_query_version(connection_, 1, 1), nullptr);
    if (version != nullptr) {
        // Version 1.0 fails both tests, 1.1 passes the second and 2.0 the first.
        usable_ = version->server_major_version > 1 ||
                  (version->server_major_version == 1 && version->server_minor_version >= 1);
    }
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): xcb hands out replies allocated with malloc.
    std::free(version);
}

bool X11ScreenSaverSuspension::hold()
{
    if (!usable_) {
        return false;
    }
    if (++holds_ == 1) {
        xcb_screensaver_suspend(connection_, 1U);
        // Without the flush the request could sit in the output buffer while the caller idles.
        xcb_flush(connection_);
    }
    return true;
}

void X11ScreenSaverSuspension::release()
{
    // A release without a hold is ignored, so the count cannot go negative and swallow a later
    // hold.
    if (!usable_ || holds_ == 0) {
        return;
    }
    if (--holds_ == 0) {
        xcb_screensaver_suspend(connection_, 0U);
        xcb_flush(connection_);
    }
}

} // namespace lumerest::x11
