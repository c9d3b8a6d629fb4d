/*
 * Translates a Carbon key combination into the two forms the shell extension takes: accelerator
 * text, and a key code with modifier bits. One pass over the modifier table builds both, so they
 * cannot disagree.
 */
#include "platform/gnome/ShellKeys.h"

#include "platform/xkb/KeyCodes.h"

#include <array>
#include <cstdio>

namespace lumerest::gnome {

namespace {

// One modifier in its three notations: Carbon's bit, the extension's bit and mutter's text. The
// table's order is the order in the accelerator.
struct Modifier {
    std::uint32_t carbon;
    std::uint32_t shellBit;
    const char* name;
};

// Carbon's cmdKey, shiftKey, optionKey, controlKey, in mutter's usual order.
constexpr std::array<Modifier, 4> modifiers{{
    {0x0200, 1, "<Shift>"},
    {0x1000, 2, "<Control>"},
    {0x0800, 4, "<Alt>"},
    {0x0100, 8, "<Super>"},
}};

} // namespace

std::optional<ShellKey> shellKeyFor(std::uint32_t carbonKeyCode, std::uint32_t carbonModifiers)
{
    const auto keycode = xkb::xKeycodeForCarbon(carbonKeyCode);
    if (!keycode) {
        return std::nullopt;
    }
    ShellKey key;
    std::uint32_t known = 0;
    for (const Modifier& modifier : modifiers) {
        known |= modifier.carbon;
        if ((carbonModifiers & modifier.carbon) != 0) {
            key.accelerator += modifier.name;
            key.modifiers |= modifier.shellBit;
        }
    }
    // Bits outside the table (mask 0x1b00) refuse the combination instead of being dropped, which
    // would grab a different one.
    if ((carbonModifiers & ~known) != 0) {
        return std::nullopt;
    }
    // With modifiers 0x1900 and key code 57 the text becomes "<Control><Alt><Super>0x39" and the
    // bits 2 + 4 + 8 = 14.
    std::array<char, 8> code{};
    std::snprintf(code.data(), code.size(), "0x%02x", static_cast<unsigned>(*keycode));
    key.accelerator += code.data();
    key.keycode = *keycode;
    return key;
}

} // namespace lumerest::gnome
