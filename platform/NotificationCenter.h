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
    // The user's login session was switched out or locked, or its screen saver came on.
    sessionResignedActive,
    // The session is back in front: switched in, unlocked, its screen saver off.
    sessionBecameActive,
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

    // The session is locked, switched out or under its screen saver right now, as far as the
    // system has told; a lock screen may be up. sessionResignedActive follows its turning true
    // and sessionBecameActive its turning false.
    [[nodiscard]] virtual bool sessionLocked() const { return false; }
};

} // namespace lumerest::platform
