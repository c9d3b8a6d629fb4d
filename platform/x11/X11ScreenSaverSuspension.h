#pragma once

#include "platform/DisplayIdleInhibitor.h"

#include <xcb/xcb.h>

namespace lumerest::x11 {

// The X screen-saver extension's suspension (version 1.1 or later), which also stops the DPMS
// timers. Holds nest: the server is suspended while any is held. Requests go unchecked, so no
// reply is awaited and no event of the connection is read here. The connection must outlive
// this object; the suspension ends with the connection.
class X11ScreenSaverSuspension final : public platform::DisplayIdleInhibitor {
public:
    // Looks the extension up once.
    explicit X11ScreenSaverSuspension(xcb_connection_t* connection);

    [[nodiscard]] bool isAvailable() const { return usable_; }

    // False when the server has no suspension to offer.
    [[nodiscard]] bool hold() override;
    void release() override;

private:
    xcb_connection_t* connection_;
    bool usable_ = false;
    int holds_ = 0;
};

} // namespace lumerest::x11
