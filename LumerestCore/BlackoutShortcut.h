#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumerest {

// Carbon modifier masks, stored unchanged so the hot-key layer can pass them on as they are.
namespace modifier {
inline constexpr std::uint32_t cmdKey = 0x100;
inline constexpr std::uint32_t shiftKey = 0x200;
inline constexpr std::uint32_t optionKey = 0x800;
inline constexpr std::uint32_t controlKey = 0x1000;
inline constexpr std::uint32_t allowed = cmdKey | shiftKey | optionKey | controlKey;
} // namespace modifier

// Carbon virtual key codes the application itself relies on.
namespace keycode {
inline constexpr std::uint32_t b = 11;
inline constexpr std::uint32_t n = 45;
inline constexpr std::uint32_t escape = 53;
} // namespace keycode

// The user's blackout hot key: a Carbon key code, a Carbon modifier mask and the key's printable
// name as it was recorded.
class BlackoutShortcut {
public:
    BlackoutShortcut(std::uint32_t keyCode, std::uint32_t modifiers, std::string keyLabel);

    // Control-Option-Command-B.
    static const BlackoutShortcut& standard();

    [[nodiscard]] std::uint32_t keyCode() const { return keyCode_; }
    [[nodiscard]] std::uint32_t modifiers() const { return modifiers_; }
    [[nodiscard]] const std::string& keyLabel() const { return keyLabel_; }

    // Never one of the two restore hot keys, always with Command or Control, a key code the
    // hot-key layer knows and a short, non-empty label.
    [[nodiscard]] bool isValid() const;
    // Modifier symbols in the fixed order ⌃ ⌥ ⇧ ⌘, then the key label.
    [[nodiscard]] std::string label() const;

    // Compact UTF-8 JSON: {"keyCode":…,"modifiers":…,"keyLabel":…}.
    [[nodiscard]] std::string encode() const;
    // Members in any order, unknown members ignored; fails on a missing member, a wrong JSON
    // type or a number that is not an integer in 0…4294967295. Does not check isValid.
    [[nodiscard]] static std::optional<BlackoutShortcut> decode(std::string_view stored);

    // Labels compare by canonical equivalence.
    friend bool operator==(const BlackoutShortcut& a, const BlackoutShortcut& b);

private:
    std::uint32_t keyCode_;
    std::uint32_t modifiers_;
    std::string keyLabel_;
};

} // namespace lumerest
