#pragma once

#include <Qt>

#include <cstdint>
#include <optional>

namespace lumerest::linuxdesktop {

// Key-event flags in the values the shortcut code expects: Command 1<<20 (Super on this
// desktop), Option 1<<19 (Alt), Control 1<<18, Shift 1<<17. Nothing else is carried.
inline constexpr std::uint64_t commandFlag = 1ULL << 20;
inline constexpr std::uint64_t optionFlag = 1ULL << 19;
inline constexpr std::uint64_t controlFlag = 1ULL << 18;
inline constexpr std::uint64_t shiftFlag = 1ULL << 17;

// The flags for Qt's modifiers (Qt calls Super "Meta" on X11).
[[nodiscard]] std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers);

// The flag a modifier key itself stands for (Key_Shift → shiftFlag, Key_Super_L → commandFlag), 0 for any
// other key: a modifier's own press or release is reported with the state from before it.
[[nodiscard]] std::uint64_t flagOfModifierKey(int qtKey);

// The virtual key code the shortcut code uses for an X key code (the evdev code plus 8); none
// for a key that has no counterpart.
[[nodiscard]] std::optional<std::uint16_t> carbonKeyCode(std::uint32_t xKeycode);

} // namespace lumerest::linuxdesktop
