/*
 * Checks a keyboard shortcut built from a key code, a modifier mask and a key label: which
 * combinations are valid, how it is written for display, when two are equal and how it is stored
 * as JSON. Most rules are rows in tables, each fed to a single parameterised test body, so a new
 * rule usually means a new row. Construction and decoding both let through values that isValid
 * refuses, which is why validity is tested apart from storage. Labels are treated as Unicode text,
 * so both spellings of é recur in the length, equality and storage tests.
 */
#include "LumerestCore/BlackoutShortcut.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace lumerest {
namespace {

using modifier::cmdKey;
using modifier::controlKey;
using modifier::optionKey;
using modifier::shiftKey;

// The mask that the restore-key and standard cases share; adding shiftKey to it turns the refused
// N combination into an allowed one.
constexpr std::uint32_t controlOptionCommand = controlKey | optionKey | cmdKey;

// "e" followed by U+0301 COMBINING ACUTE ACCENT: one user-perceived character, two code points.
const std::string eAcuteDecomposed = "e\xCC\x81";
// The same character as the single code point U+00E9. The two strings differ in bytes but are
// canonically equivalent.
const std::string eAcuteComposed = "\xC3\xA9";

// Builds labels of a known length. Twenty decomposed accents give 60 bytes and 40 code points but
// 20 characters, which tells the three ways of counting apart. A count of zero or less gives an
// empty string.
std::string repeated(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// One row of the validity table. The name becomes part of the test's name, so it must be unique
// and use only letters, digits and underscores.
struct ValidityCase {
    std::string name;
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    std::string keyLabel;
    bool valid;
};

class ShortcutValidity : public testing::TestWithParam<ValidityCase> {};

// The constructor takes any combination without complaint; the verdict comes from isValid alone.
TEST_P(ShortcutValidity, AcceptsExactlyTheAllowedCombinations)
{
    const auto& c = GetParam();
    EXPECT_EQ(BlackoutShortcut(c.keyCode, c.modifiers, c.keyLabel).isValid(), c.valid);
}

// Limits are tested from both sides: key code 127 passes and 128 fails, a 20-character label
// passes while 21 characters or none fail. Rows other than those about the label keep it valid, so
// that a refusal can only come from the key code or the mask.
INSTANTIATE_TEST_SUITE_P(
    Rules, ShortcutValidity,
    testing::Values(
        ValidityCase{"Standard", 11, controlOptionCommand, "B", true},
        // The two restore keys are refused only with exactly their own masks.
        ValidityCase{"CommandEscape", 53, cmdKey, "⎋", false},
        ValidityCase{"ShiftCommandEscape", 53, shiftKey | cmdKey, "⎋", true},
        ValidityCase{"ControlEscape", 53, controlKey, "⎋", true},
        ValidityCase{"OptionCommandEscape", 53, optionKey | cmdKey, "⎋", true},
        ValidityCase{"ControlOptionCommandN", 45, controlOptionCommand, "N", false},
        ValidityCase{"ShiftControlOptionCommandN", 45, controlOptionCommand | shiftKey, "N", true},
        ValidityCase{"CommandN", 45, cmdKey, "N", true},
        ValidityCase{"ControlOptionN", 45, controlKey | optionKey, "N", true},
        // Command or Control is required.
        ValidityCase{"OptionOnly", 11, optionKey, "B", false},
        ValidityCase{"ShiftOnly", 11, shiftKey, "B", false},
        ValidityCase{"ShiftOption", 11, shiftKey | optionKey, "B", false},
        ValidityCase{"NoModifier", 11, 0, "B", false},
        ValidityCase{"ControlOnly", 11, controlKey, "B", true},
        // Any bit outside the four modifiers is refused.
        ValidityCase{"CapsLockBit", 11, cmdKey | 0x400, "B", false},
        ValidityCase{"LowBit", 11, cmdKey | 0x1, "B", false},
        ValidityCase{"HighBit", 11, cmdKey | 0x80000000U, "B", false},
        ValidityCase{"KeyCode127", 127, cmdKey, "K", true},
        ValidityCase{"KeyCode128", 128, cmdKey, "K", false},
        ValidityCase{"KeyCodeMax", 0xFFFFFFFFU, cmdKey, "K", false},
        ValidityCase{"EmptyLabel", 11, cmdKey, "", false},
        ValidityCase{"Label20", 11, cmdKey, repeated("x", 20), true},
        ValidityCase{"Label21", 11, cmdKey, repeated("x", 21), false},
        // Counted in user-perceived characters, not bytes or code points.
        ValidityCase{"Label20Accented", 11, cmdKey, repeated(eAcuteDecomposed, 20), true},
        ValidityCase{"Label21Accented", 11, cmdKey, repeated(eAcuteDecomposed, 21), false},
        ValidityCase{"Label20Emoji", 11, cmdKey, repeated("👍🏽", 20), true},
        ValidityCase{"LetterWithCombiningAccent", 11, cmdKey, eAcuteDecomposed, true}),
    [](const testing::TestParamInfo<ValidityCase>& param) { return param.param.name; });

// Has no name member, so GoogleTest numbers these cases by their position in the list.
struct LabelCase {
    std::uint32_t modifiers;
    std::string keyLabel;
    std::string expected;
};

class ShortcutLabel : public testing::TestWithParam<LabelCase> {};

// The key code stays 0 throughout, as the text is built from the mask and the key label.
TEST_P(ShortcutLabel, WritesModifiersInFixedOrder)
{
    EXPECT_EQ(BlackoutShortcut(0, GetParam().modifiers, GetParam().keyLabel).label(), GetParam().expected);
}

// Symbols come out as Control, Option, Shift, Command, however the mask was combined. Unknown bits
// such as 0x400 are left out of the text, although isValid refuses them, so a label alone does not
// show that a shortcut is valid.
INSTANTIATE_TEST_SUITE_P(Symbols, ShortcutLabel,
                         testing::Values(LabelCase{controlOptionCommand, "B", "⌃⌥⌘B"},
                                         LabelCase{shiftKey | cmdKey, "K", "⇧⌘K"},
                                         LabelCase{cmdKey | shiftKey | optionKey | controlKey, "F1", "⌃⌥⇧⌘F1"},
                                         LabelCase{cmdKey | 0x400 | 0x1, "K", "⌘K"},
                                         LabelCase{0, "K", "K"}));

// Pins the built-in default in full, because a change to any part would alter what encode writes
// for it.
TEST(BlackoutShortcut, StandardIsControlOptionCommandB)
{
    const auto& standard = BlackoutShortcut::standard();
    EXPECT_EQ(standard.keyCode(), 11U);
    EXPECT_EQ(standard.modifiers(), 0x1900U);
    EXPECT_EQ(standard.keyLabel(), "B");
    EXPECT_TRUE(standard.isValid());
    EXPECT_EQ(standard.label(), "⌃⌥⌘B");
}

// Key code, mask and label all count. Canonical equivalence joins the two spellings of é but does
// not fold case, so "E" and "e" stay different.
TEST(BlackoutShortcut, EqualityComparesLabelsByCanonicalEquivalence)
{
    EXPECT_EQ(BlackoutShortcut(14, cmdKey, eAcuteComposed), BlackoutShortcut(14, cmdKey, eAcuteDecomposed));
    EXPECT_NE(BlackoutShortcut(14, cmdKey, "E"), BlackoutShortcut(14, cmdKey, "e"));
    EXPECT_NE(BlackoutShortcut(14, cmdKey, "E"), BlackoutShortcut(15, cmdKey, "E"));
    EXPECT_NE(BlackoutShortcut(14, cmdKey, "E"), BlackoutShortcut(14, controlKey, "E"));
}

TEST(BlackoutShortcutStorage, StandardIsStoredAsCompactJson)
{
    const std::string stored = BlackoutShortcut::standard().encode();
    EXPECT_EQ(stored.find_first_of(" \n\t"), std::string::npos) << stored;
    // Parsed before comparing, so the order of the members in the text does not matter. The mask
    // 0x1900 is 6400 in decimal.
    const auto object = nlohmann::json::parse(stored);
    EXPECT_EQ(object, (nlohmann::json{{"keyCode", 11}, {"modifiers", 6400}, {"keyLabel", "B"}}));
}

// The label mixes a non-ASCII sign with a decomposed accent, so both escaping and normalisation on
// the way through storage would show up.
TEST(BlackoutShortcutStorage, RoundTripsNonAsciiLabelsAsUtf8)
{
    const BlackoutShortcut shortcut(50, shiftKey | cmdKey, "§" + eAcuteDecomposed);
    const std::string stored = shortcut.encode();
    EXPECT_NE(stored.find("§"), std::string::npos) << "raw UTF-8, not \\u escapes: " << stored;
    const auto decoded = BlackoutShortcut::decode(stored);
    // Stops here when decoding fails, since the lines below dereference the optional.
    ASSERT_TRUE(decoded.has_value());
    // Needed beside the equality check, which would also accept a label that had been changed to
    // the composed é.
    EXPECT_EQ(decoded->keyLabel(), shortcut.keyLabel());
    EXPECT_EQ(*decoded, shortcut);
}

// The stored text is also printed on failure, which helps where the name alone says little.
struct DecodeCase {
    std::string name;
    std::string stored;
    bool decodes;
};

class ShortcutDecoding : public testing::TestWithParam<DecodeCase> {};

// Looks only at whether a value comes back. Bad input must give an empty optional; an exception
// would fail the case too.
TEST_P(ShortcutDecoding, AcceptsOnlyWellFormedObjects)
{
    EXPECT_EQ(BlackoutShortcut::decode(GetParam().stored).has_value(), GetParam().decodes)
        << GetParam().stored;
}

// Numbers must be whole and fit 32 unsigned bits: 4294967295 decodes, while 4294967296 is refused
// and does not wrap to 0. 40.0 counts as whole and 40.5 does not. Strings, booleans and null are
// not converted to numbers, and the three members are required, in any order and with extras
// ignored.
INSTANTIATE_TEST_SUITE_P(
    StoredForms, ShortcutDecoding,
    testing::Values(
        DecodeCase{"Reordered", R"({"modifiers":256,"keyLabel":"K","keyCode":40})", true},
        DecodeCase{"ExtraMembers", R"({"keyCode":40,"modifiers":256,"keyLabel":"K","v":[1],"x":null})", true},
        DecodeCase{"LargestNumbers", R"({"keyCode":4294967295,"modifiers":4294967295,"keyLabel":"K"})", true},
        DecodeCase{"IntegralFloat", R"({"keyCode":40.0,"modifiers":256,"keyLabel":"K"})", true},
        DecodeCase{"MissingKeyCode", R"({"modifiers":256,"keyLabel":"K"})", false},
        DecodeCase{"MissingModifiers", R"({"keyCode":40,"keyLabel":"K"})", false},
        DecodeCase{"MissingLabel", R"({"keyCode":40,"modifiers":256})", false},
        DecodeCase{"StringKeyCode", R"({"keyCode":"40","modifiers":256,"keyLabel":"K"})", false},
        DecodeCase{"NumberLabel", R"({"keyCode":40,"modifiers":256,"keyLabel":7})", false},
        DecodeCase{"BoolModifiers", R"({"keyCode":40,"modifiers":true,"keyLabel":"K"})", false},
        DecodeCase{"NullKeyCode", R"({"keyCode":null,"modifiers":256,"keyLabel":"K"})", false},
        DecodeCase{"Negative", R"({"keyCode":-1,"modifiers":256,"keyLabel":"K"})", false},
        DecodeCase{"Fractional", R"({"keyCode":40.5,"modifiers":256,"keyLabel":"K"})", false},
        DecodeCase{"TooLarge", R"({"keyCode":4294967296,"modifiers":256,"keyLabel":"K"})", false},
        DecodeCase{"HugeFloat", R"({"keyCode":1e300,"modifiers":256,"keyLabel":"K"})", false},
        DecodeCase{"Array", R"([40,256,"K"])", false},
        DecodeCase{"Truncated", R"({"keyCode":40,"modifiers":25)", false},
        DecodeCase{"Empty", "", false},
        DecodeCase{"NotJson", "\xFF\xFE garbage", false}),
    [](const testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

// Command-Escape is refused by the validity rules above, yet it decodes with its fields intact.
// Code that loads a shortcut must therefore call isValid itself before using it.
TEST(BlackoutShortcutStorage, DecodingDoesNotValidate)
{
    const auto decoded = BlackoutShortcut::decode(R"({"keyCode":53,"modifiers":256,"keyLabel":"⎋"})");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->keyCode(), 53U);
    EXPECT_EQ(decoded->modifiers(), 0x100U);
    EXPECT_FALSE(decoded->isValid());
}

} // namespace
} // namespace lumerest
