#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumerest::gnome {

// A hot key as Lumerest's shell extension takes it: mutter's accelerator text for the shell
// keybinding, and the physical key and modifiers a cover holding the keyboard matches itself.
struct ShellKey {
    // "<Control><Alt><Super>0x39": the key by its XKB key code, whatever the layout types there.
    std::string accelerator;
    std::uint32_t keycode = 0;
    // The extension's bits: 1 Shift, 2 Control, 4 Alt, 8 Super.
    std::uint32_t modifiers = 0;

    friend bool operator==(const ShellKey&, const ShellKey&) = default;
};

// The shell key for a Carbon combination (Command is Super, Option is Alt); empty for a key
// code that names no key or a modifier bit other than Command, Shift, Option and Control.
[[nodiscard]] std::optional<ShellKey> shellKeyFor(std::uint32_t carbonKeyCode, std::uint32_t carbonModifiers);

} // namespace lumerest::gnome
