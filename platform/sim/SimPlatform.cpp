/*
 * Forwards window server changes to the notification center.
 */
#include "platform/sim/SimPlatform.h"

namespace lumerest::sim {

SimPlatform::SimPlatform()
{
    windowServer_.setChangeObserver(
        [this] { notifications_.post(platform::Notification::screenParametersChanged); });
}

SimPlatform::~SimPlatform()
{
    // The observer captures `this`, so it is cleared before the members go away.
    windowServer_.setChangeObserver({});
}

} // namespace lumerest::sim
