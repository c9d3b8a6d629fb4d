/*
 * Passes notifications from tests to subscribers by handing each post to the subscriber list
 * together with the main loop. Session changes take the same path.
 */
#include "platform/sim/SimNotificationCenter.h"

#include <utility>

namespace lumerest::sim {

SimNotificationCenter::SimNotificationCenter(platform::MainLoop& mainLoop) : mainLoop_(mainLoop)
{
}

platform::Subscription SimNotificationCenter::subscribe(platform::Notification kind,
                                                        std::function<void()> handler)
{
    return subscribers_.subscribe(kind, std::move(handler));
}

void SimNotificationCenter::post(platform::Notification kind)
{
    subscribers_.post(kind, mainLoop_);
}

std::size_t SimNotificationCenter::subscriberCount(platform::Notification kind) const
{
    return subscribers_.count(kind);
}

void SimNotificationCenter::setSessionLocked(bool locked)
{
    if (locked == locked_) {
        return;
    }
    // Stored before posting, so a handler that asks sessionLocked() gets the new state. The
    // session starts unlocked, so unlocking a new center posts nothing.
    locked_ = locked;
    post(locked ? platform::Notification::sessionResignedActive
                : platform::Notification::sessionBecameActive);
}

} // namespace lumerest::sim
