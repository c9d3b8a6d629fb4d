/*
 * Turns the server's modifier map into bit masks and answers hot-key questions from them. Reading
 * the map gives the Command, Option and lock bits plus the bits of each key code; a Carbon mask is
 * then translated through the first two. The lock bits drive the rest: they are multiplied out
 * into variants of a mask, or stripped from an event's state before matching.
 */
#include "platform/x11/ModifierMasks.h"

#include <algorithm>

namespace lumerest::x11 {

namespace {

constexpr std::uint16_t allModifiers = 0xff;

// The bit of the first row holding a key that produces `keysym`; 0 when none does.
std::uint16_t rowOf(const ModifierMap& map, const KeysymLookup& keysymsOf, std::uint32_t keysym)
{
    for (std::size_t row = 0; row < map.size(); ++row) {
        for (const std::uint8_t keycode : map[row]) {
            if (keycode == 0) {
                continue;
            }
            const auto keysyms = keysymsOf(keycode);
            if (std::find(keysyms.begin(), keysyms.end(), keysym) != keysyms.end()) {
                // Row 6 gives 0x40, which is mod4Mask.
                return static_cast<std::uint16_t>(1u << row);
            }
        }
    }
    return 0;
}

} // namespace

ModifierMasks ModifierMasks::fromModifierMap(const ModifierMap& map, const KeysymLookup& keysymsOf)
{
    ModifierMasks masks;
    for (std::size_t row = 0; row < map.size(); ++row) {
        for (const std::uint8_t keycode : map[row]) {
            if (keycode != 0) {
                // Or-ed because one key code may sit on several rows: on rows 3 and 6 it gets 0x08
                // | 0x40 = 0x48.
                masks.keyBits[keycode] = static_cast<std::uint16_t>(masks.keyBits[keycode] | (1u << row));
            }
        }
    }
    if (const auto bit = rowOf(map, keysymsOf, superL)) {
        masks.command = bit;
    }
    if (const auto bit = rowOf(map, keysymsOf, altL)) {
        masks.option = bit;
    }
    masks.numLock = rowOf(map, keysymsOf, numLockKey);
    masks.level3 = rowOf(map, keysymsOf, modeSwitch);
    // ISO_Level3_Shift counts only when Mode_switch is on no row; with both present, its row is
    // not treated as a lock.
    if (masks.level3 == 0) {
        masks.level3 = rowOf(map, keysymsOf, isoLevel3Shift);
    }
    return masks;
}

std::optional<std::uint16_t> ModifierMasks::xModifiersForCarbon(std::uint32_t carbonModifiers) const
{
    constexpr std::uint32_t known = carbonCommand | carbonShift | carbonOption | carbonControl;
    // Refused as a whole, since dropping the unknown bit would yield a different combination with
    // fewer modifiers.
    if ((carbonModifiers & ~known) != 0) {
        return std::nullopt;
    }
    std::uint16_t x = 0;
    if ((carbonModifiers & carbonCommand) != 0) {
        x |= command;
    }
    if ((carbonModifiers & carbonShift) != 0) {
        x |= shiftMask;
    }
    if ((carbonModifiers & carbonOption) != 0) {
        x |= option;
    }
    if ((carbonModifiers & carbonControl) != 0) {
        x |= controlMask;
    }
    return x;
}

std::uint16_t ModifierMasks::locks() const
{
    return static_cast<std::uint16_t>(lockMask | numLock | level3);
}

std::vector<std::uint16_t> ModifierMasks::lockVariants(std::uint16_t modifiers) const
{
    std::vector<std::uint16_t> bits;
    // A lock bit already in `modifiers` is left out, or the subsets with and without it would give
    // the same value twice.
    const std::uint16_t free = static_cast<std::uint16_t>(locks() & ~modifiers);
    for (std::uint16_t bit = 1; bit != 0 && bit <= allModifiers; bit = static_cast<std::uint16_t>(bit << 1)) {
        if ((free & bit) != 0) {
            bits.push_back(bit);
        }
    }
    std::vector<std::uint16_t> variants;
    const std::size_t count = std::size_t{1} << bits.size();
    variants.reserve(count);
    // Each bit of `subset` switches one lock bit on. With modifiers 0x40, Num Lock on 0x10 and no
    // level 3, the result is 0x40, 0x42, 0x50, 0x52.
    for (std::size_t subset = 0; subset < count; ++subset) {
        std::uint16_t variant = modifiers;
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if ((subset & (std::size_t{1} << i)) != 0) {
                variant |= bits[i];
            }
        }
        variants.push_back(variant);
    }
    return variants;
}

std::uint16_t ModifierMasks::significant(std::uint16_t state) const
{
    // With Num Lock on 0x10 and no level 3, state 0x152 loses its button bit to become 0x52, then
    // both locks to become 0x40.
    return static_cast<std::uint16_t>(state & allModifiers & ~locks());
}

std::vector<std::uint8_t> ModifierMasks::keysSetting(std::uint16_t modifiers) const
{
    std::vector<std::uint8_t> keys;
    // The counter is wider than a key code because an 8-bit one would wrap after 255 and never end
    // the loop.
    for (std::size_t keycode = 0; keycode < keyBits.size(); ++keycode) {
        if ((keyBits[keycode] & modifiers) != 0) {
            keys.push_back(static_cast<std::uint8_t>(keycode));
        }
    }
    return keys;
}

} // namespace lumerest::x11
