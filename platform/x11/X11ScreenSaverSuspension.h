#pragma once

#include "platform/DisplayIdleInhibitor.h"
#include "platform/MainLoop.h"

#include <xcb/xcb.h>

#include <memory>

namespace lumerest::x11 {

// The X screen-saver extension's suspension (version 1.1 or later), which also stops the DPMS
// timers. Holds nest: the server is suspended while any is held. Requests go unchecked, so no
// reply is awaited and no event of the connection is read here. The connection must outlive
// this object; the suspension ends with the connection.
class X11ScreenSaverSuspension final : public platform::DisplayIdleInhibitor {
public:
    // Looks the extension up once. With a main loop, the suspension is sent in the turn after
    // the first hold: the server takes a while over it, and whatever the holder sends next (the
    // covers of a blackout) should not wait behind it. Without one it is sent at once.
    explicit X11ScreenSaverSuspension(xcb_connection_t* connection, platform::MainLoop* mainLoop = nullptr);

    [[nodiscard]] bool isAvailable() const { return usable_; }

    // False when the server has no suspension to offer.
    [[nodiscard]] bool hold() override;
    void release() override;

private:
    void suspend(bool on);

    xcb_connection_t* connection_;
    platform::MainLoop* mainLoop_;
    bool usable_ = false;
    int holds_ = 0;
    // What the server was last told; it lags behind the holds while a turn is awaited.
    bool suspended_ = false;
    bool sendPosted_ = false;
    // Work posted before destruction does nothing.
    std::shared_ptr<X11ScreenSaverSuspension*> self_ = std::make_shared<X11ScreenSaverSuspension*>(this);
};

} // namespace lumerest::x11
