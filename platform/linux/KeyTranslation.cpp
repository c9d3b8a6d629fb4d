/*
 * Translates Qt modifiers and X key codes into the flags and virtual key codes that the shortcut
 * code uses. The functions keep no state and depend only on their argument. Modifiers go through
 * fixed tests and key codes through two constant tables, and input without a counterpart gives 0
 * or no value instead of an error.
 */
#include "platform/linux/KeyTranslation.h"

#include <array>
#include <utility>

namespace lumerest::linuxdesktop {

std::uint64_t modifierFlags(Qt::KeyboardModifiers modifiers)
{
    // Each modifier adds its own bit, so combinations add up: Control with Shift gives 0x40000 |
    // 0x20000 = 0x60000. Other Qt modifiers, such as the keypad one, leave no trace.
    std::uint64_t flags = 0;
    if (modifiers.testFlag(Qt::MetaModifier)) {
        flags |= commandFlag;
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        flags |= optionFlag;
    }
    if (modifiers.testFlag(Qt::ControlModifier)) {
        flags |= controlFlag;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        flags |= shiftFlag;
    }
    return flags;
}

std::uint64_t flagOfModifierKey(int qtKey)
{
    switch (qtKey) {
    // Qt can report the Super key as Meta or as a left or right Super, so all three must give the
    // same flag.
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return commandFlag;
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
        return optionFlag;
    case Qt::Key_Control:
        return controlFlag;
    case Qt::Key_Shift:
        return shiftFlag;
    // Caps Lock ends up here as well, so callers that test for 0 handle it like an ordinary key.
    default:
        return 0;
    }
}

std::optional<std::uint16_t> carbonKeyCode(std::uint32_t xKeycode)
{
    // X key codes of a PC keyboard (evdev + 8) and the virtual key codes of the same keys.
    static constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 96> table{{
        {9, 53},   {10, 18},  {11, 19},  {12, 20},  {13, 21},  {14, 23},  {15, 22},  {16, 26},
        {17, 28},  {18, 25},  {19, 29},  {20, 27},  {21, 24},  {22, 51},  {23, 48},  {24, 12},
        {25, 13},  {26, 14},  {27, 15},  {28, 17},  {29, 16},  {30, 32},  {31, 34},  {32, 31},
        {33, 35},  {34, 33},  {35, 30},  {36, 36},  {37, 59},  {38, 0},   {39, 1},   {40, 2},
        {41, 3},   {42, 5},   {43, 4},   {44, 38},  {45, 40},  {46, 37},  {47, 41},  {48, 39},
        {49, 50},  {50, 56},  {51, 42},  {52, 6},   {53, 7},   {54, 8},   {55, 9},   {56, 11},
        {57, 45},  {58, 46},  {59, 43},  {60, 47},  {61, 44},  {62, 60},  {63, 67},  {64, 58},
        {65, 49},  {66, 57},  {67, 122}, {68, 120}, {69, 99},  {70, 118}, {71, 96},  {72, 97},
        {73, 98},  {74, 100}, {75, 101}, {76, 109}, {79, 89},  {80, 91},  {81, 92},  {82, 78},
        {83, 86},  {84, 87},  {85, 88},  {86, 69},  {87, 83},  {88, 84},  {89, 85},  {90, 82},
        {91, 65},  {94, 10},  {95, 103}, {96, 111}, {104, 76}, {105, 62}, {106, 75}, {108, 61},
        {110, 115}, {111, 126}, {112, 116}, {113, 123}, {114, 124}, {115, 119}, {116, 125}, {117, 121},
    }};
    static constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 10> more{{
        {118, 114}, {119, 117}, {125, 81}, {133, 55}, {134, 54},
        {191, 105}, {192, 107}, {193, 113}, {194, 106}, {195, 64},
    }};
    // The comparison is made in the wider type, so a key code above 255 matches nothing instead of
    // wrapping round to a small one. No X code occurs twice in the tables, so the search order
    // doesn't affect the result. A found code may be 0, as for X key code 38, so callers must test
    // the optional and not the number.
    for (const auto& [x, carbon] : table) {
        if (x == xKeycode) {
            return carbon;
        }
    }
    for (const auto& [x, carbon] : more) {
        if (x == xKeycode) {
            return carbon;
        }
    }
    // Gaps in the tables end here, for example X key code 77.
    return std::nullopt;
}

} // namespace lumerest::linuxdesktop
