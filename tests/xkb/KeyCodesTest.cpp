#include "platform/xkb/KeyCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>

namespace lumerest::xkb {
namespace {

struct KnownKey {
    const char* name;
    std::uint32_t carbon;
    std::uint8_t x;
};

// X key codes as the evdev keymap of an X server numbers the keys (evdev + 8).
constexpr KnownKey knownKeys[] = {
    {"A", 0x00, 38},       {"B", 0x0B, 56},         {"N", 0x2D, 57},         {"Escape", 0x35, 9},
    {"Return", 0x24, 36},  {"Space", 0x31, 65},     {"Delete", 0x33, 22},    {"ForwardDelete", 0x75, 119},
    {"1", 0x12, 10},       {"0", 0x1D, 19},         {"Grave", 0x32, 49},     {"F1", 0x7A, 67},
    {"F12", 0x6F, 96},     {"F13", 0x69, 191},      {"Left", 0x7B, 113},     {"Up", 0x7E, 111},
    {"Keypad0", 0x52, 90}, {"KeypadEnter", 0x4C, 104}, {"Command", 0x37, 133}, {"Option", 0x3A, 64},
    {"ISOSection", 0x0A, 94},
};

class KeyCodesKnown : public ::testing::TestWithParam<KnownKey> {};

TEST_P(KeyCodesKnown, MapBothWays)
{
    const KnownKey& key = GetParam();
    EXPECT_EQ(xKeycodeForCarbon(key.carbon), std::optional<std::uint8_t>(key.x));
    EXPECT_EQ(carbonForXKeycode(key.x), std::optional<std::uint32_t>(key.carbon));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyCodesKnown, ::testing::ValuesIn(knownKeys),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(KeyCodes, EveryKnownCarbonCodeComesBackFromItsXKeycode)
{
    std::set<std::uint8_t> seen;
    for (std::uint32_t carbon = 0; carbon < 0x100; ++carbon) {
        const auto x = xKeycodeForCarbon(carbon);
        if (!x) {
            continue;
        }
        EXPECT_TRUE(seen.insert(*x).second) << "two Carbon codes share X key code " << int{*x};
        EXPECT_EQ(carbonForXKeycode(*x), std::optional<std::uint32_t>(carbon)) << "Carbon code " << carbon;
    }
    // The US ANSI letters, digits, punctuation, editing keys, F1-F20, keypad and arrows.
    EXPECT_GE(seen.size(), 100u);
}

TEST(KeyCodes, UnknownCodesGiveNothing)
{
    // 0x34 and 0x42 name no key, 0x3F is Fn (which X never sees), the rest are out of range.
    for (const std::uint32_t carbon : {0x34u, 0x3Fu, 0x42u, 0x44u, 0x80u, 0xFFFFu, 0xFFFFFFFFu}) {
        EXPECT_EQ(xKeycodeForCarbon(carbon), std::nullopt) << carbon;
    }
    // Below the X minimum, and keys the table does not know (Print, Pause, Menu, an unused one).
    for (const std::uint8_t x : {std::uint8_t{0}, std::uint8_t{7}, std::uint8_t{107}, std::uint8_t{127},
                                 std::uint8_t{135}, std::uint8_t{255}}) {
        EXPECT_EQ(carbonForXKeycode(x), std::nullopt) << int{x};
    }
}

} // namespace
} // namespace lumerest::xkb
