#pragma once

#include "platform/HotKeyEventManager.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The text of sway bindings for Carbon key combinations: plain C++ and xkbcommon, no socket.
namespace lumerest::wayland::sway {

// The keysym name the key at the Carbon code's position types on a US layout ("b", "Escape",
// "bracketleft"); sway's --to-code turns it back into that physical key on the user's layout.
// Empty for a code that names no key.
[[nodiscard]] std::optional<std::string> keyNameForCarbon(std::uint32_t carbonKeyCode);

// "Ctrl+Mod1+Shift+Mod4+b" for a Carbon combination (Control, Option, Shift, Command in that
// order). Empty for an unknown key or a modifier bit other than those four.
[[nodiscard]] std::optional<std::string> combination(std::uint32_t carbonKeyCode,
                                                     std::uint32_t carbonModifiers);

// What a binding runs: "nop lumerest:LUMR:3". sway hands the command back in the binding event.
[[nodiscard]] std::string bindingCommand(platform::HotKeyID id);
// The hot key of a binding event's command; empty for commands that are not ours.
[[nodiscard]] std::optional<platform::HotKeyID> parseBindingCommand(std::string_view command);

// `inhibited`: the binding works also while a window inhibits the compositor's shortcuts.
[[nodiscard]] std::string bindCommand(std::string_view combo, platform::HotKeyID id, bool inhibited);
// The flags must match the bind's for sway to find the binding.
[[nodiscard]] std::string unbindCommand(std::string_view combo, bool inhibited);

// True when the configuration text binds `combo` (or, by code, `xKeycode`) on key press in the
// default mode, so a binding of ours would silently replace the user's.
[[nodiscard]] bool configBinds(std::string_view config, std::string_view combo, std::uint32_t xKeycode);
// The command of that binding ("exec lumerest restore"); empty when there is none.
[[nodiscard]] std::optional<std::string> configBinding(std::string_view config, std::string_view combo,
                                                       std::uint32_t xKeycode);

// What a hot key of Lumerest's does, as its command line says it: "restore" (the two restore
// keys) or "blackout"; empty for keys that are not Lumerest's.
[[nodiscard]] std::optional<std::string> lumerestAction(platform::HotKeyID id);
// True when `command` runs Lumerest's command line with `action` ("exec lumerest restore",
// "exec --no-startup-id /usr/bin/lumerest blackout"): the user bound the key to Lumerest itself.
[[nodiscard]] bool runsLumerest(std::string_view command, std::string_view action);

// The line a user adds to the compositor's configuration to get a command on a key.
[[nodiscard]] std::string configLine(std::string_view combo, std::string_view command);

} // namespace lumerest::wayland::sway
