/*
 * Lets only a valid level into the snapshot and keeps it until restorationSucceeded makes room for
 * the next capture.
 */
#include "LumerestCore/BrightnessSnapshot.h"

#include <cmath>

namespace lumerest {

bool BrightnessSnapshot::isValidLevel(float level)
{
    return std::isfinite(level) && level >= 0.0F && level <= 1.0F;
}

BrightnessSnapshot::BrightnessSnapshot(std::optional<float> original)
{
    if (original && isValidLevel(*original)) {
        original_ = original;
    }
}

bool BrightnessSnapshot::capture(float level)
{
    // Tested first, so while a level is held even NaN returns true.
    if (original_) {
        return true;
    }
    if (!isValidLevel(level)) {
        return false;
    }
    original_ = level;
    return true;
}

void BrightnessSnapshot::restorationSucceeded()
{
    original_.reset();
}

} // namespace lumerest
