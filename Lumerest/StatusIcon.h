#pragma once

#include "platform/Drawing.h"

namespace lumerest {

// What the status item's icon shows.
enum class Mood {
    resting, // nothing kept awake: an outlined screen with closed eyes
    awake,   // kept awake: an outlined screen with open eyes
    napping, // something blacked out: a solid screen with closed eyes cut out of it
};

// Draws the status item's icon.
namespace StatusIcon {

// An 18 × 18-point template image of `mood`, a screen on a stand with two eyes.
[[nodiscard]] platform::drawing::Image image(Mood mood);

} // namespace StatusIcon

} // namespace lumerest
