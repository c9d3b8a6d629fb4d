#include "platform/sim/SimKeyboard.h"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace lumerest::sim {

namespace {

struct Key {
    std::uint16_t code;
    const char* characters;
};

// The US ANSI layout. Function and navigation keys produce the Mac's private-use characters,
// Return, Tab, Delete and Escape their control characters, as a Mac keyboard does.
constexpr std::array keys{
    Key{0, "a"},
    Key{1, "s"},
    Key{2, "d"},
    Key{3, "f"},
    Key{4, "h"},
    Key{5, "g"},
    Key{6, "z"},
    Key{7, "x"},
    Key{8, "c"},
    Key{9, "v"},
    Key{11, "b"},
    Key{12, "q"},
    Key{13, "w"},
    Key{14, "e"},
    Key{15, "r"},
    Key{16, "y"},
    Key{17, "t"},
    Key{18, "1"},
    Key{19, "2"},
    Key{20, "3"},
    Key{21, "4"},
    Key{22, "6"},
    Key{23, "5"},
    Key{24, "="},
    Key{25, "9"},
    Key{26, "7"},
    Key{27, "-"},
    Key{28, "8"},
    Key{29, "0"},
    Key{30, "]"},
    Key{31, "o"},
    Key{32, "u"},
    Key{33, "["},
    Key{34, "i"},
    Key{35, "p"},
    Key{36, "\r"},
    Key{37, "l"},
    Key{38, "j"},
    Key{39, "'"},
    Key{40, "k"},
    Key{41, ";"},
    Key{42, "\\"},
    Key{43, ","},
    Key{44, "/"},
    Key{45, "n"},
    Key{46, "m"},
    Key{47, "."},
    Key{48, "\t"},
    Key{49, " "},
    Key{50, "`"},
    Key{51, "\x7f"},
    Key{53, "\x1b"},
    Key{115, "\xEF\x9C\xA9"}, // U+F729 Home
    Key{116, "\xEF\x9C\xAC"}, // U+F72C Page Up
    Key{117, "\xEF\x9C\xA8"}, // U+F728 Forward Delete
    Key{119, "\xEF\x9C\xAB"}, // U+F72B End
    Key{121, "\xEF\x9C\xAD"}, // U+F72D Page Down
    Key{122, "\xEF\x9C\x84"}, // U+F704 F1
    Key{123, "\xEF\x9C\x82"}, // U+F702 Left Arrow
    Key{124, "\xEF\x9C\x83"}, // U+F703 Right Arrow
    Key{125, "\xEF\x9C\x81"}, // U+F701 Down Arrow
    Key{126, "\xEF\x9C\x80"}, // U+F700 Up Arrow
};

} // namespace

platform::KeyEvent SimKeyboard::press(std::uint16_t keyCode, std::uint32_t modifierFlags, bool isRepeat)
{
    return platform::KeyEvent{keyCode, modifierFlags, unmodifiedCharacters(keyCode), isRepeat};
}

platform::KeyEvent SimKeyboard::press(std::string_view character, std::uint32_t modifierFlags, bool isRepeat)
{
    const auto code = keyCode(character);
    if (!code) {
        throw std::invalid_argument("no key types \"" + std::string(character) + "\" on a US keyboard");
    }
    return press(*code, modifierFlags, isRepeat);
}

std::optional<std::uint16_t> SimKeyboard::keyCode(std::string_view character)
{
    for (const Key& key : keys) {
        if (character == key.characters) {
            return key.code;
        }
    }
    return std::nullopt;
}

std::optional<std::string> SimKeyboard::unmodifiedCharacters(std::uint16_t keyCode)
{
    for (const Key& key : keys) {
        if (key.code == keyCode) {
            return std::string(key.characters);
        }
    }
    return std::nullopt;
}

} // namespace lumerest::sim
