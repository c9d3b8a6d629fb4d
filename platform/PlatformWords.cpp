/*
 * Supplies the word tables for a Mac and a Linux desktop and builds key-combination texts from
 * them. Each combination passes through one walk over the modifier bits, so the written, spoken
 * and spelled forms share the same order. The written form joins symbols that bring their own
 * punctuation, while the other two join plain names and add a separator.
 */
#include "platform/PlatformWords.h"

#include <array>
#include <utility>

namespace lumerest::platform {

namespace {

constexpr std::uint32_t cmdKey = 0x100;
constexpr std::uint32_t shiftKey = 0x200;
constexpr std::uint32_t optionKey = 0x800;
constexpr std::uint32_t controlKey = 0x1000;
constexpr std::uint32_t backupModifiers = controlKey | optionKey | cmdKey;

// The modifiers present in `modifiers`, in the fixed written order ⌃ ⌥ ⇧ ⌘.
template <class Visit> void forEachModifier(const PlatformWords& words, std::uint32_t modifiers, Visit visit)
{
    // Row order decides the order in the text. The rows point into `words`, which must outlive
    // this call.
    const std::array<std::pair<std::uint32_t, const PlatformWords::ModifierNames*>, 4> order = {{
        {controlKey, &words.control},
        {optionKey, &words.option},
        {shiftKey, &words.shift},
        {cmdKey, &words.command},
    }};
    for (const auto& [mask, names] : order) {
        // For 0x1900 this visits control, option and command; the shift bit 0x200 is clear. A bit
        // without a row is ignored.
        if ((modifiers & mask) != 0) {
            visit(*names);
        }
    }
}

std::string joined(const PlatformWords& words, std::uint32_t modifiers, std::string_view key,
                   std::string_view separator)
{
    std::string text;
    forEachModifier(words, modifiers, [&](const PlatformWords::ModifierNames& names) {
        text += names.name;
        // The separator follows each name, the last included, so the key can be appended directly.
        // Without modifiers the result is the key alone.
        text += separator;
    });
    text += key;
    return text;
}

} // namespace

const PlatformWords& PlatformWords::mac()
{
    // Built on the first call and kept until the program exits, so callers may hold the reference.
    // The initializers must keep the members' declaration order.
    static const PlatformWords words{
        .machine = "Mac",
        .builtInScreen = "MacBook",
        .systemRules = "macOS rules",
        .settingsApp = "System Settings",
        .control = {"⌃", "Control", "⌃"},
        .option = {"⌥", "Option", "⌥"},
        .shift = {"⇧", "Shift", "⇧"},
        .command = {"⌘", "Command", "⌘"},
        .escapeWritten = "Esc",
        .escapeSpoken = "Escape",
    };
    return words;
}

const PlatformWords& PlatformWords::linuxDesktop()
{
    // The plus sign belongs to the symbol because modifierPrefix adds no separator. In the name it
    // would double up, as in "Ctrl+ + N".
    static const PlatformWords words{
        .machine = "computer",
        .builtInScreen = "built-in screen",
        .systemRules = "your desktop’s rules",
        .settingsApp = "your desktop’s settings",
        .control = {"Ctrl+", "Ctrl", "Ctrl"},
        .option = {"Alt+", "Alt", "Alt"},
        .shift = {"Shift+", "Shift", "Shift"},
        .command = {"Super+", "Super", "Super"},
        .escapeWritten = "Esc",
        .escapeSpoken = "Escape",
    };
    return words;
}

std::string PlatformWords::modifierPrefix(std::uint32_t modifiers) const
{
    std::string text;
    forEachModifier(*this, modifiers, [&](const ModifierNames& names) { text += names.symbol; });
    return text;
}

std::string PlatformWords::keys(std::uint32_t modifiers, std::string_view key) const
{
    return modifierPrefix(modifiers) + std::string(key);
}

std::string PlatformWords::spokenKeys(std::uint32_t modifiers, std::string_view key) const
{
    return joined(*this, modifiers, key, " ");
}

std::string PlatformWords::spelledKeys(std::uint32_t modifiers, std::string_view key) const
{
    return joined(*this, modifiers, key, " + ");
}

std::string PlatformWords::restoreKeys() const { return keys(cmdKey, escapeWritten); }
std::string PlatformWords::restoreKeysSpoken() const { return spokenKeys(cmdKey, escapeSpoken); }
std::string PlatformWords::restoreKeysSpelled() const { return spelledKeys(cmdKey, escapeSpoken); }
std::string PlatformWords::backupKeys() const { return keys(backupModifiers, "N"); }
std::string PlatformWords::backupKeysSpoken() const { return spokenKeys(backupModifiers, "N"); }
std::string PlatformWords::backupKeysSpelled() const { return spelledKeys(backupModifiers, "N"); }

std::string sentenceStart(std::string_view text)
{
    std::string result(text);
    // The empty check must come first, since front() on an empty string is undefined. Bytes of
    // multi-byte UTF-8 characters fall outside a to z.
    if (!result.empty() && result.front() >= 'a' && result.front() <= 'z') {
        result.front() = static_cast<char>(result.front() - 'a' + 'A');
    }
    return result;
}

} // namespace lumerest::platform
