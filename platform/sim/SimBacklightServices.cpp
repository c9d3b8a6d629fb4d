/*
 * Simulates a backlight whose looked-up functions are lambdas leading to get and set, which share
 * one level for all displays and record their calls, failed ones included. The lambdas hold a
 * pointer to this object, so they must not outlive it.
 */
#include "platform/sim/SimBacklightServices.h"

namespace lumerest::sim {

platform::BacklightServices::GetBrightness SimBacklightServices::findGetBrightness()
{
    if (getMissing_) {
        return {};
    }
    return [this](DisplayID display, float& level) { return get(display, level); };
}

platform::BacklightServices::SetBrightness SimBacklightServices::findSetBrightness()
{
    if (setMissing_) {
        return {};
    }
    return [this](DisplayID display, float level) { return set(display, level); };
}

platform::BacklightStatus SimBacklightServices::get(DisplayID display, float& level)
{
    if (getFailure_ != platform::kBacklightSuccess) {
        record({Call::Kind::get, display, 0, getFailure_});
        return getFailure_;
    }
    level = level_;
    record({Call::Kind::get, display, level_, platform::kBacklightSuccess});
    return platform::kBacklightSuccess;
}

platform::BacklightStatus SimBacklightServices::set(DisplayID display, float level)
{
    platform::BacklightStatus status = setFailure_;
    // A one-time status takes precedence over the lasting one and is used up here, so a one-time
    // success lets a single set through while setFailure_ stands.
    if (nextSetFailure_) {
        status = *nextSetFailure_;
        nextSetFailure_.reset();
    }
    if (status == platform::kBacklightSuccess) {
        level_ = level;
    }
    record({Call::Kind::set, display, level, status});
    return status;
}

void SimBacklightServices::record(const Call& call)
{
    calls_.push_back(call);
    if (observer_) {
        observer_(call);
    }
}

} // namespace lumerest::sim
