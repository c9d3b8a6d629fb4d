/*
 * Checks, displays, stores and compares a hot key made of a key code, a modifier mask and a label.
 * The constructor and decode take values as they come, so a shortcut built from stored text can
 * still fail isValid. encode turns the three members into JSON, and decode reads them back,
 * passing both numbers through readUInt32. A bad number, a wrong type or malformed text ends in an
 * empty optional, not an exception.
 */
#include "LumerestCore/BlackoutShortcut.h"

#include "LumerestCore/Unicode.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <utility>

namespace lumerest {

namespace {

constexpr std::uint32_t maxKeyCode = 127;
constexpr std::size_t maxLabelCharacters = 20;

// An unsigned 32-bit integer member, or nothing when it is missing, not a number, fractional,
// negative or too large.
std::optional<std::uint32_t> readUInt32(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end()) {
        return std::nullopt;
    }
    // The parser stores 5 as unsigned and -5 as signed, and is_number_integer is true for both, so
    // this test comes first to read each value in its own type.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(value);
    }
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(value);
    }
    if (it->is_number_float()) {
        // 11.0 is an integer written with a fraction; 11.5 is not.
        const double value = it->get<double>();
        // The range test must precede the cast, because converting an out-of-range double to an
        // integer is undefined. 11.5 casts to 11, which differs from 11.5, and is refused.
        if (value >= 0.0 && value <= std::numeric_limits<std::uint32_t>::max() &&
            value == static_cast<double>(static_cast<std::uint32_t>(value))) {
            return static_cast<std::uint32_t>(value);
        }
    }
    return std::nullopt;
}

} // namespace

BlackoutShortcut::BlackoutShortcut(std::uint32_t keyCode, std::uint32_t modifiers, std::string keyLabel)
    : keyCode_(keyCode), modifiers_(modifiers), keyLabel_(std::move(keyLabel))
{
}

const BlackoutShortcut& BlackoutShortcut::standard()
{
    // Built on the first call and shared by later ones; the mask is 0x1900.
    static const BlackoutShortcut shortcut(
        keycode::b, modifier::controlKey | modifier::optionKey | modifier::cmdKey, "B");
    return shortcut;
}

bool BlackoutShortcut::isValid() const
{
    if ((modifiers_ & ~modifier::allowed) != 0) {
        return false;
    }
    // Option and Shift alone are not enough: 0xA00 & 0x1100 is 0.
    if ((modifiers_ & (modifier::cmdKey | modifier::controlKey)) == 0) {
        return false;
    }
    if (keyCode_ == keycode::escape && modifiers_ == modifier::cmdKey) {
        return false;
    }
    // The whole mask is compared, so adding Shift (0x1B00) makes a different hot key that passes
    // this test.
    if (keyCode_ == keycode::n &&
        modifiers_ == (modifier::controlKey | modifier::optionKey | modifier::cmdKey)) {
        return false;
    }
    if (keyCode_ > maxKeyCode) {
        return false;
    }
    // Counts graphemes, not bytes, so an accented letter is one character. A count of 0, which
    // graphemeCount also gives when ICU fails, rejects the label.
    const std::size_t characters = unicode::graphemeCount(keyLabel_);
    return characters > 0 && characters <= maxLabelCharacters;
}

std::string BlackoutShortcut::label() const
{
    // The order of the tests fixes the order of the symbols: 0x1900 with the label B gives ⌃⌥⌘B.
    std::string text;
    if ((modifiers_ & modifier::controlKey) != 0) {
        text += "⌃";
    }
    if ((modifiers_ & modifier::optionKey) != 0) {
        text += "⌥";
    }
    if ((modifiers_ & modifier::shiftKey) != 0) {
        text += "⇧";
    }
    if ((modifiers_ & modifier::cmdKey) != 0) {
        text += "⌘";
    }
    return text + keyLabel_;
}

std::string BlackoutShortcut::encode() const
{
    const nlohmann::json object = {
        {"keyCode", keyCode_},
        {"modifiers", modifiers_},
        {"keyLabel", keyLabel_},
    };
    // Replace rather than throw on a label that is not valid UTF-8.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<BlackoutShortcut> BlackoutShortcut::decode(std::string_view stored)
{
    // Malformed text yields a discarded value, which is not an object either, so the next test
    // catches both cases.
    const nlohmann::json object = nlohmann::json::parse(stored, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto keyCode = readUInt32(object, "keyCode");
    const auto modifiers = readUInt32(object, "modifiers");
    const auto label = object.find("keyLabel");
    // The end test must come before label is dereferenced, and the string test before get, which
    // throws on another type.
    if (!keyCode || !modifiers || label == object.end() || !label->is_string()) {
        return std::nullopt;
    }
    return BlackoutShortcut(*keyCode, *modifiers, label->get<std::string>());
}

bool operator==(const BlackoutShortcut& a, const BlackoutShortcut& b)
{
    return a.keyCode_ == b.keyCode_ && a.modifiers_ == b.modifiers_ &&
           unicode::canonicallyEqual(a.keyLabel_, b.keyLabel_);
}

} // namespace lumerest
