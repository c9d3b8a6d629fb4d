#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Carbon virtual key codes name physical key positions on a US ANSI keyboard; X key codes on a
// Linux desktop are the kernel's evdev codes plus 8. This table links the two by physical key,
// so a stored shortcut means the same key whatever layout the user types with.
// Pure C++: usable from any part of the Linux layer.
namespace lumerest::xkb {

// The X key code (evdev code + 8) of the key at the Carbon code's position; empty for a Carbon
// code that names no key (or one a PC keyboard does not have, such as Fn).
[[nodiscard]] std::optional<std::uint8_t> xKeycodeForCarbon(std::uint32_t carbonKeyCode);

// The Carbon code of the key that sends `xKeycode`; empty for a key the table does not know.
[[nodiscard]] std::optional<std::uint32_t> carbonForXKeycode(std::uint8_t xKeycode);

// The XKB keysym name ("b", "Escape") the key at the Carbon code's position has at level 1 on
// the US layout: what compositors' bindings and the shortcuts portal call that key. Empty when
// the table or the layout knows no such key.
[[nodiscard]] std::optional<std::string> usKeysymNameForCarbon(std::uint32_t carbonKeyCode);

} // namespace lumerest::xkb
