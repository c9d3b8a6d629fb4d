#pragma once

#include <string>

namespace lumerest::platform {

// What the display server itself offers to keep the screens from blanking and the session from
// going idle (the X screen-saver extension's suspension, a Wayland idle inhibitor), beside the
// desktop services the power manager asks over D-Bus. Main thread only.
class DisplayIdleInhibitor {
public:
    DisplayIdleInhibitor() = default;
    DisplayIdleInhibitor(const DisplayIdleInhibitor&) = delete;
    DisplayIdleInhibitor& operator=(const DisplayIdleInhibitor&) = delete;
    virtual ~DisplayIdleInhibitor() = default;

    // Starts holding idle off; false when the display server offers no way to. Every successful
    // hold is ended by one release, and holds nest: idle is held while any is.
    [[nodiscard]] virtual bool hold() = 0;
    // Ends one successful hold.
    virtual void release() = 0;
    // After a refused hold: what is missing, as a clause for the user ("the compositor offers
    // no …"); empty when there is nothing to say.
    [[nodiscard]] virtual std::string unavailableReason() const { return {}; }
};

} // namespace lumerest::platform
