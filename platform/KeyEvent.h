#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumerest::platform {

// Modifier flags of a key event, with the bit values of the Mac's event flags, so that the
// application's tables carry one set of numbers on every desktop. Other bits (Caps Lock,
// Function, numeric pad) may be set and are ignored by everything that reads these.
namespace keyflag {
inline constexpr std::uint32_t shift = 1u << 17;
inline constexpr std::uint32_t control = 1u << 18;
inline constexpr std::uint32_t option = 1u << 19;
inline constexpr std::uint32_t command = 1u << 20;
// The four flags that mean anything to the application.
inline constexpr std::uint32_t relevant = shift | control | option | command;
} // namespace keyflag

// One key press (or an auto-repeat of it) as the desktop delivered it.
struct KeyEvent {
    // The Carbon (Mac) virtual key code of the physical key: 0 is A, 40 is K, 53 is Escape.
    // The Linux layer maps its key codes to these.
    std::uint16_t keyCode = 0;
    // keyflag bits held at the time of the press.
    std::uint32_t modifierFlags = 0;
    // The characters the key produces with no modifier applied (Command-Shift-2 gives "2" on a
    // US layout); empty when the layout gives the key no characters.
    std::optional<std::string> charactersIgnoringModifiers;
    // True for a key-down the keyboard repeats while the key is held.
    bool isRepeat = false;

    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

} // namespace lumerest::platform
