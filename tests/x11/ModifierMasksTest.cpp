/*
 * Checks how modifier masks are worked out from a keyboard's modifier map and then used for hot
 * keys. Row n of the map stands for bit n of the X state, and the keysyms of the keys in a row
 * decide which bit means Command, Option, Num Lock or level 3. The other tests set those fields by
 * hand and check the conversion from Carbon bits, the variants needed for lock keys, and the
 * cleaning of an event's state.
 */
#include "platform/x11/ModifierMasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace lumerest::x11 {
namespace {

using M = ModifierMasks;

constexpr std::uint16_t mod2 = 1u << 4;
constexpr std::uint16_t mod3 = 1u << 5;
constexpr std::uint16_t mod5 = 1u << 7;

// A keyboard: key codes with their keysyms, and the modifier map's rows.
struct Keyboard {
    std::map<std::uint8_t, std::vector<std::uint32_t>> keysyms{
        {50, {0xffe1}},         // Shift_L
        {66, {0xffe5}},         // Caps_Lock
        {37, {0xffe3}},         // Control_L
        {64, {0xffe9, 0xffe7}}, // Alt_L, Meta_L
        {77, {0xff7f}},         // Num_Lock
        {133, {0xffeb}},        // Super_L
        {92, {0xfe03}},         // ISO_Level3_Shift
        {203, {0xff7e}},        // Mode_switch
    };
    // Eight rows in X order: Shift, Lock, Control, then Mod1 to Mod5. Index 3 is therefore Mod1.
    ModifierMap map{};

    [[nodiscard]] ModifierMasks read() const
    {
        // A key code in a row need not have a keysym: 62, 105, 108 and 134 of the standard map are
        // unknown here and give an empty list.
        return ModifierMasks::fromModifierMap(map, [this](std::uint8_t keycode) {
            const auto found = keysyms.find(keycode);
            return found == keysyms.end() ? std::vector<std::uint32_t>{} : found->second;
        });
    }
};

// The rows a standard evdev keymap of an X server has.
ModifierMap standardMap()
{
    return {{{50, 62}, {66, 0}, {37, 105}, {64, 108}, {77, 0}, {0, 0}, {133, 134}, {92, 203}}};
}

TEST(ModifierMasks, StandardMapPutsCommandOnMod4AndOptionOnMod1)
{
    Keyboard keyboard;
    keyboard.map = standardMap();
    const ModifierMasks masks = keyboard.read();
    EXPECT_EQ(masks.command, M::mod4Mask);
    EXPECT_EQ(masks.option, M::mod1Mask);
    EXPECT_EQ(masks.numLock, mod2);
    EXPECT_EQ(masks.level3, mod5);
}

TEST(ModifierMasks, FollowsTheKeysWhereverTheMapPutsThem)
{
    Keyboard keyboard;
    // Super_L is in the sixth row, which is Mod3, and Num_Lock in the seventh, which is Mod4. A
    // fixed guess of Mod4 for Command would pick the Num Lock bit.
    keyboard.map = {{{50}, {66}, {37}, {64}, {}, {133}, {77}, {}}};
    keyboard.map[3].push_back(203); // Mode_switch shares Mod1 with Alt_L
    const ModifierMasks masks = keyboard.read();
    EXPECT_EQ(masks.command, mod3);
    EXPECT_EQ(masks.option, M::mod1Mask);
    EXPECT_EQ(masks.numLock, M::mod4Mask);
    EXPECT_EQ(masks.level3, M::mod1Mask);
}

TEST(ModifierMasks, KeysOnNoRowKeepTheUsualPlacesAndNoLocks)
{
    Keyboard keyboard; // every row empty
    const ModifierMasks masks = keyboard.read();
    EXPECT_EQ(masks, ModifierMasks{});
    EXPECT_EQ(masks.locks(), M::lockMask);
}

struct CarbonCase {
    const char* name;
    std::uint32_t carbon;
    std::optional<std::uint16_t> x;
};

class CarbonModifiers : public ::testing::TestWithParam<CarbonCase> {};

TEST_P(CarbonModifiers, BecomeTheXModifiersOfTheMap)
{
    ModifierMasks masks;
    // Carbon's Command bit must follow this field.
    masks.command = mod3; // not the usual place, so a hard-coded Mod4 shows
    EXPECT_EQ(masks.xModifiersForCarbon(GetParam().carbon), GetParam().x);
}

// 0x1900 splits into Control, Option and Command. A single bit that has no X modifier, such as the
// 1 in 0x101, makes the result empty even though Command is valid.
INSTANTIATE_TEST_SUITE_P(
    Masks, CarbonModifiers,
    ::testing::Values(CarbonCase{"None", 0, 0}, CarbonCase{"Command", 0x100, mod3},
                      CarbonCase{"Shift", 0x200, M::shiftMask}, CarbonCase{"Option", 0x800, M::mod1Mask},
                      CarbonCase{"Control", 0x1000, M::controlMask},
                      CarbonCase{"ControlOptionCommand", 0x1900, M::controlMask | M::mod1Mask | mod3},
                      CarbonCase{"CapsLockIsNoHotKeyModifier", 0x500, std::nullopt},
                      CarbonCase{"RightShiftBit", 0x2100, std::nullopt},
                      CarbonCase{"UnknownLowBit", 0x101, std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ModifierMasks, LockVariantsAreEveryCombinationOfTheLocksOnce)
{
    ModifierMasks masks;
    masks.numLock = mod2;
    masks.level3 = mod5;
    const std::uint16_t base = M::controlMask | M::mod1Mask | M::mod4Mask;
    // A key grab in X matches the modifier state exactly, so a hot key needs one grab for each
    // state the locks can be in. Three locks give 2 x 2 x 2 = 8 variants.
    const auto variants = masks.lockVariants(base);
    ASSERT_EQ(variants.size(), 8u);
    EXPECT_EQ(variants.front(), base);
    const std::set<std::uint16_t> distinct(variants.begin(), variants.end());
    EXPECT_EQ(distinct.size(), variants.size());
    // Adding 0 turns the 16-bit masks into int, so that the list has a single element type.
    for (const int locks : {0, M::lockMask + 0, mod2 + 0, mod5 + 0, M::lockMask | mod2, M::lockMask | mod5,
                            mod2 | mod5, M::lockMask | mod2 | mod5}) {
        EXPECT_TRUE(distinct.contains(static_cast<std::uint16_t>(base | locks))) << locks;
    }
}

TEST(ModifierMasks, LockVariantsLeaveOutLocksTheCombinationHoldsItself)
{
    ModifierMasks masks;
    masks.numLock = 0;                 // no Num Lock key
    masks.level3 = M::mod4Mask;        // level 3 where Super is: part of the combination
    // A zero mask or a bit already in the combination would only produce duplicates. Caps Lock is
    // left, which gives two variants, the plain one first.
    const auto variants = masks.lockVariants(M::mod4Mask);
    EXPECT_EQ(variants, (std::vector<std::uint16_t>{M::mod4Mask, M::mod4Mask | M::lockMask}));
}

TEST(ModifierMasks, SignificantStateDropsLocksAndButtons)
{
    ModifierMasks masks;
    masks.numLock = mod2;
    masks.level3 = mod5;
    const std::uint16_t button1 = 1u << 8;
    // In X's bit values this is 4 + 64 + 2 + 16 + 128 + 256 = 470, and 4 + 64 = 68 must remain.
    // Pointer buttons start at bit 8 of the same field.
    const auto state = static_cast<std::uint16_t>(M::controlMask | M::mod4Mask | M::lockMask | mod2 | mod5 | button1);
    EXPECT_EQ(masks.significant(state), M::controlMask | M::mod4Mask);
}

} // namespace
} // namespace lumerest::x11
