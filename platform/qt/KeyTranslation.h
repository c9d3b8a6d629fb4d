#pragma once

#include "platform/KeyEvent.h"

#include <Qt>

#include <cstdint>

namespace lumerest::qt {

// The keyflag bits for Qt's modifiers: Command is Super (Qt calls it Meta on X11), Option is
// Alt. Nothing else is carried.
[[nodiscard]] std::uint32_t modifierFlags(Qt::KeyboardModifiers modifiers);

// The keyflag bit a modifier key itself stands for (Key_Shift → shift, Key_Super_L → command), 0
// for any other key: X reports a modifier's own press or release with the state from before it.
[[nodiscard]] std::uint32_t flagOfModifierKey(int qtKey);

} // namespace lumerest::qt
