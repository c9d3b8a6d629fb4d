#pragma once

#include "platform/Subscription.h"

#include <functional>

namespace lumerest::platform {

// The system events the application reacts to.
enum class Notification {
    // Displays were connected, disconnected or rearranged.
    screenParametersChanged,
    // The application was brought to the front.
    applicationBecameActive,
    // The machine is about to sleep.
    willSleep,
    // The user's login session was switched out.
    sessionResignedActive,
};

// Delivers the system's notifications on the main thread, always in a later turn of the main
// loop, never inside the code that posted them.
class NotificationCenter {
public:
    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;
    virtual ~NotificationCenter() = default;

    // Runs `handler` for every later notification of `kind` until the token is released;
    // a delivery still queued when the token is released does not run.
    [[nodiscard]] virtual Subscription subscribe(Notification kind, std::function<void()> handler) = 0;
};

} // namespace lumerest::platform
