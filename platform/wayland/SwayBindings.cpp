/*
 * Translates between hot keys, sway's key combinations and sway's commands, and searches the text
 * of a sway config for a combination. combination() turns a Carbon key code and modifiers into
 * sway's spelling, which bindCommand() and unbindCommand() wrap into commands. bindingCommand()
 * writes the hot key's id into the bound command, and parseBindingCommand() reads it back.
 * configBinding() finds the command a config gives a combination, and runsLumerest() tells whether
 * such a command starts the program with a given action. No function changes state that outlasts
 * its call.
 */
#include "platform/wayland/SwayBindings.h"

#include "platform/xkb/KeyCodes.h"


#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace lumerest::wayland::sway {

namespace {

// Carbon's modifier bits. combination() writes Command as Mod4 and Option as Mod1, and gives up on
// a bit outside these four.
constexpr std::uint32_t carbonCommand = 0x100;
constexpr std::uint32_t carbonShift = 0x200;
constexpr std::uint32_t carbonOption = 0x800;
constexpr std::uint32_t carbonControl = 0x1000;

std::string lower(std::string_view text)
{
    std::string out(text);
    // std::tolower is undefined for negative values, so the lambda takes the character as
    // unsigned.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return out;
}

// sway's modifier spellings, each to one name.
std::optional<std::string> modifierName(std::string_view word)
{
    static const std::map<std::string, std::string> names{
        {"shift", "Shift"}, {"lock", "Lock"},  {"ctrl", "Ctrl"}, {"control", "Ctrl"},
        {"mod1", "Mod1"},   {"alt", "Mod1"},   {"mod2", "Mod2"}, {"mod3", "Mod3"},
        {"mod4", "Mod4"},   {"super", "Mod4"}, {"mod5", "Mod5"}};
    const auto found = names.find(lower(word));
    return found == names.end() ? std::nullopt : std::optional<std::string>(found->second);
}

// A combination in comparable form: aliases resolved, the key in lower case, and the modifiers in
// a set, so that their order and repeats do not matter. "alt+Control+F1" and "Ctrl+Mod1+f1" give
// the same result.
struct Parsed {
    std::set<std::string> modifiers;
    std::string key;
};

Parsed parseCombo(std::string_view combo)
{
    Parsed parsed;
    std::vector<std::string> parts;
    std::string part;
    for (const char ch : combo) {
        if (ch == '+') {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(ch);
        }
    }
    parts.push_back(part);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto modifier = modifierName(parts[i]);
        // A modifier name in last place is the key itself: "Ctrl+Shift" gives the modifier Ctrl
        // and the key "shift".
        if (modifier && i + 1 < parts.size()) {
            parsed.modifiers.insert(*modifier);
        } else {
            parsed.key = lower(parts[i]);
        }
    }
    return parsed;
}

std::vector<std::string> words(std::string_view line)
{
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    std::string word;
    // Extraction skips indentation and runs of blanks, so a blank line gives an empty list. Quotes
    // are not interpreted: a quoted text with a space in it becomes two words.
    while (in >> word) {
        out.push_back(word);
    }
    return out;
}

std::string substitute(std::string text, const std::map<std::string, std::string>& variables)
{
    // Longest names first, as sway does, so $mod does not eat $modifier.
    std::vector<std::pair<std::string, std::string>> sorted(variables.begin(), variables.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [name, value] : sorted) {
        // The search resumes after the inserted value, so a value that contains its own name
        // cannot make the loop endless.
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + value.size())) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

} // namespace

std::optional<std::string> keyNameForCarbon(std::uint32_t carbonKeyCode)
{
    // The names sway's --to-code translates from.
    return xkb::usKeysymNameForCarbon(carbonKeyCode);
}

std::optional<std::string> combination(std::uint32_t carbonKeyCode, std::uint32_t carbonModifiers)
{
    // An unknown modifier bit refuses the whole combination; ignoring it would bind the key with
    // fewer modifiers than were asked for.
    if ((carbonModifiers & ~(carbonCommand | carbonShift | carbonOption | carbonControl)) != 0) {
        return std::nullopt;
    }
    auto key = keyNameForCarbon(carbonKeyCode);
    if (!key) {
        return std::nullopt;
    }
    std::string text;
    if ((carbonModifiers & carbonControl) != 0) {
        text += "Ctrl+";
    }
    if ((carbonModifiers & carbonOption) != 0) {
        text += "Mod1+";
    }
    if ((carbonModifiers & carbonShift) != 0) {
        text += "Shift+";
    }
    if ((carbonModifiers & carbonCommand) != 0) {
        text += "Mod4+";
    }
    return text + *key;
}

// sway's nop does nothing, so the text after it serves only as a label. Signature 0x4c554d52 with
// id 3 gives "nop lumerest:LUMR:3"; 0x4c554d20 ends in a space and gives "nop
// lumerest:0x4c554d20:3".
std::string bindingCommand(platform::HotKeyID id)
{
    std::string signature;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto ch = static_cast<unsigned char>((id.signature >> shift) & 0xffu);
        // Letters and digits only, so the command needs no quoting.
        if (std::isalnum(ch) == 0) {
            // The hex form stands for all four bytes and replaces the letters gathered so far.
            std::ostringstream hex;
            hex << "0x" << std::hex << id.signature;
            signature = hex.str();
            break;
        }
        signature.push_back(static_cast<char>(ch));
    }
    return "nop lumerest:" + signature + ":" + std::to_string(id.id);
}

std::optional<platform::HotKeyID> parseBindingCommand(std::string_view command)
{
    constexpr std::string_view prefix = "nop lumerest:";
    if (!command.starts_with(prefix)) {
        return std::nullopt;
    }
    command.remove_prefix(prefix.size());
    const auto colon = command.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view signature = command.substr(0, colon);
    const std::string_view number = command.substr(colon + 1);
    platform::HotKeyID id;
    try {
        if (signature.starts_with("0x")) {
            std::size_t used = 0;
            const unsigned long value = std::stoul(std::string(signature.substr(2)), &used, 16);
            // stoul stops at the first character that is not a hex digit, so the count of used
            // characters exposes trailing text. The range check matters where unsigned long is
            // wider than 32 bits.
            if (used != signature.size() - 2 || value > 0xffffffffu) {
                return std::nullopt;
            }
            id.signature = static_cast<std::uint32_t>(value);
        } else if (signature.size() == 4) {
            for (const char ch : signature) {
                id.signature = (id.signature << 8) | static_cast<unsigned char>(ch);
            }
        } else {
            return std::nullopt;
        }
        // stoul alone would accept leading blanks or a sign and ignore trailing text, so only
        // plain digits get through to it.
        if (number.empty() ||
            !std::all_of(number.begin(), number.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
            return std::nullopt;
        }
        const unsigned long value = std::stoul(std::string(number));
        if (value > 0xffffffffu) {
            return std::nullopt;
        }
        id.id = static_cast<std::uint32_t>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return id;
}

// --to-code makes sway translate the key name to a key code, so the binding does not follow later
// layout switches. --inhibited lets it fire while a client inhibits the compositor's shortcuts.
std::string bindCommand(std::string_view combo, platform::HotKeyID id, bool inhibited)
{
    return std::string("bindsym --to-code ") + (inhibited ? "--inhibited " : "") + std::string(combo) + " " +
           bindingCommand(id);
}

// Pass the same combo and inhibited flag as to bindCommand(), so that the command names the same
// binding.
std::string unbindCommand(std::string_view combo, bool inhibited)
{
    return std::string("unbindsym --to-code ") + (inhibited ? "--inhibited " : "") + std::string(combo);
}

bool configBinds(std::string_view config, std::string_view combo, std::uint32_t xKeycode)
{
    return configBinding(config, combo, xKeycode).has_value();
}

std::optional<std::string> lumerestAction(platform::HotKeyID id)
{
    // The numbers RestoreShortcut gives its keys: backup restore, restore, blackout.
    if (id.signature != platform::fourCharCode("LUMR")) {
        return std::nullopt;
    }
    switch (id.id) {
    case 1:
    case 2: return std::string("restore");
    case 3: return std::string("blackout");
    default: return std::nullopt;
    }
}

// Accepts exec, any number of -- options, the program and the action, with nothing after them. A
// path and a pair of quotes around the program are allowed: exec --no-startup-id
// "/usr/bin/lumerest" restore passes for the action "restore".
bool runsLumerest(std::string_view command, std::string_view action)
{
    const auto parts = words(std::string(command));
    std::size_t at = 0;
    if (at >= parts.size() || parts[at] != "exec") {
        return false;
    }
    ++at;
    while (at < parts.size() && parts[at].starts_with("--")) {
        ++at;
    }
    if (at + 2 != parts.size()) {
        return false;
    }
    std::string program = parts[at];
    if (program.size() >= 2 && (program.front() == '\'' || program.front() == '"') && program.back() == program.front()) {
        program = program.substr(1, program.size() - 2);
    }
    const std::size_t slash = program.rfind('/');
    return (slash == std::string::npos ? program : program.substr(slash + 1)) == "lumerest" &&
           parts[at + 1] == action;
}

// Reads the config line by line. Variables are replaced before a line is split and take effect
// from the line after their set. The result can be an empty string, when a matching line has no
// command, so test for presence and not for text.
std::optional<std::string> configBinding(std::string_view config, std::string_view combo, std::uint32_t xKeycode)
{
    const Parsed wanted = parseCombo(combo);
    std::map<std::string, std::string> variables;
    int depth = 0;
    // Inside "bindsym {" or "bindcode {": each line is one binding.
    enum class Block { none, bySym, byCode };
    Block block = Block::none;
    // The command when the line binds the combination; empty otherwise.
    const auto matches = [&](const std::vector<std::string>& line, std::size_t from,
                             bool byCode) -> std::optional<std::string> {
        bool release = false;
        for (std::size_t i = from; i < line.size(); ++i) {
            const std::string& word = line[i];
            if (word.starts_with("--")) {
                release = release || word == "--release";
                continue;
            }
            // A binding that fires on key release does not count as taking the combination.
            if (release) {
                return std::nullopt;
            }
            const Parsed parsed = parseCombo(word);
            // For "Ctrl+Mod1+F1", the line "bindsym --locked alt+control+f1 exec true" matches and
            // gives "exec true". A bindcode line is compared by its decimal key code instead, with
            // the same rule for modifiers.
            if (parsed.modifiers != wanted.modifiers ||
                !(byCode ? parsed.key == std::to_string(xKeycode) : parsed.key == wanted.key)) {
                return std::nullopt;
            }
            std::string command;
            for (std::size_t j = i + 1; j < line.size(); ++j) {
                command += (command.empty() ? "" : " ") + line[j];
            }
            return command;
        }
        return std::nullopt;
    };
    std::istringstream in{std::string(config)};
    std::string raw;
    while (std::getline(in, raw)) {
        const auto line = words(substitute(raw, variables));
        if (line.empty() || line[0].starts_with("#")) {
            continue;
        }
        // The line that opened this block was not counted in depth, so its closing brace must not
        // lower depth either.
        if (block != Block::none) {
            if (line[0] == "}") {
                block = Block::none;
            } else if (auto command = matches(line, 0, block == Block::byCode)) {
                return command;
            }
            continue;
        }
        if (line[0] == "set" && line.size() >= 3 && line[1].starts_with("$")) {
            std::string value = line[2];
            for (std::size_t i = 3; i < line.size(); ++i) {
                value += " " + line[i];
            }
            variables[line[1]] = value;
            continue;
        }
        const bool opens = line.back() == "{";
        // Bindings inside another block, such as a mode, are passed over because they do not apply
        // at the top level. A "bindsym {" in there is counted in depth like other openers, which
        // keeps the braces balanced.
        if (depth == 0 && (line[0] == "bindsym" || line[0] == "bindcode")) {
            const bool byCode = line[0] == "bindcode";
            if (opens) {
                block = byCode ? Block::byCode : Block::bySym;
                continue;
            }
            if (auto command = matches(line, 1, byCode)) {
                return command;
            }
            continue;
        }
        if (opens) {
            ++depth;
        } else if (line[0] == "}" && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// The line can be read back: "Mod4+F1" with "lumerest restore" gives "bindsym Mod4+F1 exec
// lumerest restore", in which configBinding() finds "exec lumerest restore", and runsLumerest()
// accepts that for "restore".
std::string configLine(std::string_view combo, std::string_view command)
{
    return "bindsym " + std::string(combo) + " exec " + std::string(command);
}

} // namespace lumerest::wayland::sway
