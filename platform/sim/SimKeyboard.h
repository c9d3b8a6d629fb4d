#pragma once

#include "platform/KeyEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumerest::sim {

// A US keyboard: key events as the desktop would deliver them, with the characters each key
// produces without modifiers (Command-Shift-2 gives "2").
class SimKeyboard {
public:
    // Carbon key codes of keys without a character of their own.
    static constexpr std::uint16_t returnKey = 36;
    static constexpr std::uint16_t tab = 48;
    static constexpr std::uint16_t space = 49;
    static constexpr std::uint16_t deleteKey = 51;
    static constexpr std::uint16_t escape = 53;
    static constexpr std::uint16_t home = 115;
    static constexpr std::uint16_t pageUp = 116;
    static constexpr std::uint16_t forwardDelete = 117;
    static constexpr std::uint16_t end = 119;
    static constexpr std::uint16_t pageDown = 121;
    static constexpr std::uint16_t f1 = 122;
    static constexpr std::uint16_t leftArrow = 123;
    static constexpr std::uint16_t rightArrow = 124;
    static constexpr std::uint16_t downArrow = 125;
    static constexpr std::uint16_t upArrow = 126;

    // A key-down of `keyCode` with `modifierFlags` (keyflag bits).
    [[nodiscard]] static platform::KeyEvent press(std::uint16_t keyCode, std::uint32_t modifierFlags = 0,
                                                  bool isRepeat = false);
    // A key-down of the key that types `character` unshifted ("k", "2", "/").
    [[nodiscard]] static platform::KeyEvent press(std::string_view character, std::uint32_t modifierFlags = 0,
                                                  bool isRepeat = false);
    // The key code of the key that types `character` unshifted; empty for other characters.
    [[nodiscard]] static std::optional<std::uint16_t> keyCode(std::string_view character);
    // What the key types without modifiers; empty for keys without characters (modifier keys).
    [[nodiscard]] static std::optional<std::string> unmodifiedCharacters(std::uint16_t keyCode);
};

} // namespace lumerest::sim
