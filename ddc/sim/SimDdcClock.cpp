/*
 * Moves simulated time forward by plain addition; only sleep also records the duration as a wait.
 */
#include "SimDdcClock.h"

namespace lumerest::sim {

void SimDdcClock::sleep(std::chrono::milliseconds duration)
{
    waits_.push_back(duration);
    now_ += duration;
}

void SimDdcClock::advance(std::chrono::milliseconds duration)
{
    now_ += duration;
}

} // namespace lumerest::sim
