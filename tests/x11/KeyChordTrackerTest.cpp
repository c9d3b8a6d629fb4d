/*
 * Checks how a key chord tracker turns single key presses and releases into hot keys. The tracker
 * is first given the modifier bit of some keys and two chords, then the keys already held, then
 * one step at a time. A chord fires on the press that makes the held keys match it, whichever key
 * that is, and not again until it has been broken and completed anew.
 */
#include "platform/x11/KeyChordTracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumerest::x11 {
namespace {

// Key codes of an evdev keyboard.
constexpr std::uint8_t shiftL = 50;
constexpr std::uint8_t controlL = 37;
constexpr std::uint8_t altL = 64;
constexpr std::uint8_t superL = 133;
constexpr std::uint8_t superR = 134;
constexpr std::uint8_t numLock = 77;
constexpr std::uint8_t keyN = 57;
constexpr std::uint8_t escape = 9;
constexpr std::uint8_t keyB = 56;

// Bit 4 of the X modifier state; bits 0 to 3 are Shift, Lock, Control and Mod1.
constexpr std::uint16_t mod2 = 1u << 4;
constexpr std::uint32_t backupID = 1;
constexpr std::uint32_t restoreID = 2;

// Gives both Super keys the same Mod4 bit and registers two chords: Ctrl+Alt+Super+N and
// Super+Escape.
KeyChordTracker tracker()
{
    ModifierMasks masks;
    masks.numLock = mod2;
    masks.keyBits[shiftL] = ModifierMasks::shiftMask;
    masks.keyBits[controlL] = ModifierMasks::controlMask;
    masks.keyBits[altL] = ModifierMasks::mod1Mask;
    masks.keyBits[superL] = ModifierMasks::mod4Mask;
    masks.keyBits[superR] = ModifierMasks::mod4Mask;
    masks.keyBits[numLock] = mod2;
    KeyChordTracker t;
    t.setMasks(masks);
    // The or of 16-bit masks is an int, which the braces of the chord below would refuse to
    // narrow.
    const auto backupModifiers = static_cast<std::uint16_t>(
        ModifierMasks::controlMask | ModifierMasks::mod1Mask | ModifierMasks::mod4Mask);
    t.setChords({{keyN, backupModifiers, {0, backupID}}, {escape, ModifierMasks::mod4Mask, {0, restoreID}}});
    return t;
}

// One step: a key goes down (true) or up (false).
struct Step {
    std::uint8_t key;
    bool down;
};
Step down(std::uint8_t key)
{
    return {key, true};
}
Step up(std::uint8_t key)
{
    return {key, false};
}

struct ChordCase {
    const char* label;
    std::vector<std::uint8_t> heldAtStart;
    std::vector<Step> steps;
    // What fired, in order.
    std::vector<std::uint32_t> fired;
};

class X11KeyChords : public ::testing::TestWithParam<ChordCase> {};

TEST_P(X11KeyChords, FireOnThePressThatCompletesThem)
{
    KeyChordTracker t = tracker();
    // Must come before the steps: keys held here count as modifiers but are not presses
    // themselves.
    t.reset(GetParam().heldAtStart);
    std::vector<std::uint32_t> fired;
    for (const Step& step : GetParam().steps) {
        if (!step.down) {
            t.release(step.key);
        } else if (const auto id = t.press(step.key)) {
            fired.push_back(id->id);
        }
    }
    EXPECT_EQ(fired, GetParam().fired);
}

// In KeyFirst the chord fires at Control, the third modifier, since N is still down. After Super
// and Escape, the second Super key sets a bit that is already set, so nothing new is completed.
// Shift makes Super+Escape a different chord, while Num Lock is left out of the comparison. A down
// for a key that is already down is a repeat, also when it was held at the start.
INSTANTIATE_TEST_SUITE_P(
    Cases, X11KeyChords,
    ::testing::Values(
        ChordCase{"ModifiersThenKey", {}, {down(controlL), down(altL), down(superL), down(keyN)}, {backupID}},
        ChordCase{"ModifiersInAnotherOrder",
                  {},
                  {down(superL), down(controlL), down(altL), down(keyN)},
                  {backupID}},
        ChordCase{"KeyFirst", {}, {down(keyN), down(altL), down(superL), down(controlL)}, {backupID}},
        ChordCase{"EscapeThenSuper", {}, {down(escape), down(superL)}, {restoreID}},
        ChordCase{
            "RepeatsGiveNothing", {}, {down(superL), down(escape), down(escape), down(escape)}, {restoreID}},
        ChordCase{
            "TheSecondSuperKeyAddsNothing", {}, {down(superL), down(escape), down(superR)}, {restoreID}},
        ChordCase{"AgainAfterTheKeyWentUp",
                  {},
                  {down(superL), down(escape), up(escape), down(escape)},
                  {restoreID, restoreID}},
        ChordCase{"AnExtraModifierIsAnotherCombination", {}, {down(shiftL), down(superL), down(escape)}, {}},
        ChordCase{"NumLockHeldChangesNothing", {}, {down(numLock), down(superL), down(escape)}, {restoreID}},
        ChordCase{"AModifierLetGoBreaksIt", {}, {down(superL), up(superL), down(escape)}, {}},
        ChordCase{"ModifiersHeldFromTheBlackoutKeyCount",
                  {controlL, altL, superL, keyB},
                  {up(keyB), down(keyN)},
                  {backupID}},
        ChordCase{"AKeyHeldAtTheStartIsNoPress", {superL, escape}, {down(escape)}, {}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

} // namespace
} // namespace lumerest::x11
