#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Which X modifier bits stand for the Carbon modifiers, and which ones are lock states that a
// key grab must ignore. Pure C++: the X side is given as plain numbers.
namespace lumerest::x11 {

// The eight rows of the X modifier map (Shift, Lock, Control, Mod1 to Mod5), each with the key
// codes that set that modifier; 0 is an empty slot.
using ModifierMap = std::array<std::vector<std::uint8_t>, 8>;
// The keysyms a key code produces, in the keyboard map's order.
using KeysymLookup = std::function<std::vector<std::uint32_t>(std::uint8_t keycode)>;

struct ModifierMasks {
    // The X modifier bits (as in a key event's state).
    static constexpr std::uint16_t shiftMask = 1u << 0;
    static constexpr std::uint16_t lockMask = 1u << 1; // Caps Lock
    static constexpr std::uint16_t controlMask = 1u << 2;
    static constexpr std::uint16_t mod1Mask = 1u << 3;
    static constexpr std::uint16_t mod4Mask = 1u << 6;

    // The keysyms looked for in the map.
    static constexpr std::uint32_t superL = 0xffeb;
    static constexpr std::uint32_t altL = 0xffe9;
    static constexpr std::uint32_t numLockKey = 0xff7f;
    static constexpr std::uint32_t modeSwitch = 0xff7e;
    static constexpr std::uint32_t isoLevel3Shift = 0xfe03;

    // Carbon's modifier bits.
    static constexpr std::uint32_t carbonCommand = 0x100;
    static constexpr std::uint32_t carbonShift = 0x200;
    static constexpr std::uint32_t carbonOption = 0x800;
    static constexpr std::uint32_t carbonControl = 0x1000;

    // Where Super_L sits (Command), where Alt_L sits (Option); the usual places until read.
    std::uint16_t command = mod4Mask;
    std::uint16_t option = mod1Mask;
    // Where Num Lock and Mode_switch / ISO_Level3_Shift sit; 0 when no key sets them.
    std::uint16_t numLock = 0;
    std::uint16_t level3 = 0;
    // The modifier bits each key code sets while it is held, from the modifier map's rows; 0 for
    // every other key. Lets a reader of raw key events know the modifiers without a key state.
    std::array<std::uint16_t, 256> keyBits{};

    // Reads the places from the server's modifier map. A keysym found on no row keeps the
    // usual place (Command, Option) or none (the locks).
    [[nodiscard]] static ModifierMasks fromModifierMap(const ModifierMap& map, const KeysymLookup& keysymsOf);

    // The X modifiers of a Carbon mask; empty when the mask has a bit other than Command,
    // Shift, Option and Control (Caps Lock included: a lock state is never part of a hot key).
    [[nodiscard]] std::optional<std::uint16_t> xModifiersForCarbon(std::uint32_t carbonModifiers) const;

    // Caps Lock, Num Lock and the level-3 modifier together.
    [[nodiscard]] std::uint16_t locks() const;
    // `modifiers` with every combination of the lock bits it does not contain itself, `modifiers`
    // alone first; no value twice.
    [[nodiscard]] std::vector<std::uint16_t> lockVariants(std::uint16_t modifiers) const;
    // The modifiers of a key event's state that take part in matching: no locks, no buttons.
    [[nodiscard]] std::uint16_t significant(std::uint16_t state) const;
    // The key codes whose rows include any bit of `modifiers`, ascending.
    [[nodiscard]] std::vector<std::uint8_t> keysSetting(std::uint16_t modifiers) const;

    friend bool operator==(const ModifierMasks&, const ModifierMasks&) = default;
};

} // namespace lumerest::x11
