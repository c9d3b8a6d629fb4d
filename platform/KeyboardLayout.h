#pragma once

#include <cstdint>
#include <string>

namespace lumerest::platform {

// The keyboard layout of the desktop, to tell what a key types with no modifier held, whatever
// modifiers were really held ("2" for Shift-Super-2 on a US layout). Keys are XKB key codes,
// the codes X11, Wayland and the toolkit's native scan codes share.
class KeyboardLayout {
public:
    KeyboardLayout() = default;
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;
    virtual ~KeyboardLayout() = default;

    // UTF-8 text of the first symbol at shift level 0 of layout `layout` for the key; empty
    // when the key has none or the symbol types nothing (a function key, a modifier).
    [[nodiscard]] virtual std::string unmodifiedCharacters(std::uint32_t xkbKeycode, std::uint32_t layout) const = 0;
};

} // namespace lumerest::platform
