#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumerest::platform {

// The few words of the user-facing texts that differ by desktop: what the machine is called,
// its built-in screen, the system and its settings, and how key combinations are written and
// read out. Texts are built with these, so one set of sentences serves every desktop.
// Modifier masks are Carbon masks (Command 0x100, Shift 0x200, Option 0x800, Control 0x1000).
struct PlatformWords {
    // "Mac" / "computer": "keeping your Mac awake".
    std::string machine;
    // "MacBook" / "built-in screen": "the MacBook backlight", "MacBook brightness".
    std::string builtInScreen;
    // "macOS rules" / "your desktop’s rules": "Sleep and locking still follow macOS rules."
    std::string systemRules;
    // "System Settings" / "your desktop’s settings": "Allow Lumerest in System Settings".
    std::string settingsApp;

    // One modifier as written, spoken and spelled out.
    struct ModifierNames {
        std::string symbol; // in a written combination: "⌃" / "Ctrl+"
        std::string name;   // read out: "Control" / "Ctrl"
        std::string alone;  // on its own in a sentence: "⌃" / "Ctrl"
    };
    ModifierNames control;
    ModifierNames option;
    ModifierNames shift;
    ModifierNames command;
    // The Escape key written in a combination ("Esc") and read out ("Escape").
    std::string escapeWritten;
    std::string escapeSpoken;

    // A Mac's words, with its symbols. The simulated platform speaks these.
    static const PlatformWords& mac();
    // A Linux desktop: "computer", Ctrl/Alt/Shift/Super written with "+".
    static const PlatformWords& linuxDesktop();

    // The modifiers of `modifiers` as written before a key, in the order ⌃ ⌥ ⇧ ⌘:
    // "⌃⌥⌘" / "Ctrl+Alt+Super+". Other bits add nothing.
    [[nodiscard]] std::string modifierPrefix(std::uint32_t modifiers) const;
    // A combination as written: "⌃⌥⌘N" / "Ctrl+Alt+Super+N".
    [[nodiscard]] std::string keys(std::uint32_t modifiers, std::string_view key) const;
    // A combination read out, words apart: "Control Option Command N" / "Ctrl Alt Super N".
    [[nodiscard]] std::string spokenKeys(std::uint32_t modifiers, std::string_view key) const;
    // A combination spelled out with plus signs: "Control + Option + Command + N".
    [[nodiscard]] std::string spelledKeys(std::uint32_t modifiers, std::string_view key) const;

    // The restore hot key, Command-Escape: written "⌘Esc", read out "Command Escape", spelled
    // "Command + Escape".
    [[nodiscard]] std::string restoreKeys() const;
    [[nodiscard]] std::string restoreKeysSpoken() const;
    [[nodiscard]] std::string restoreKeysSpelled() const;
    // The backup restore hot key, Control-Option-Command-N, in the same three forms.
    [[nodiscard]] std::string backupKeys() const;
    [[nodiscard]] std::string backupKeysSpoken() const;
    [[nodiscard]] std::string backupKeysSpelled() const;
};

// `text` with its first letter in upper case, for a word that starts a sentence
// ("computer" → "Computer"); ASCII letters only, anything else is left as it is.
[[nodiscard]] std::string sentenceStart(std::string_view text);

} // namespace lumerest::platform
