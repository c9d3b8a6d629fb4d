#pragma once

#include "platform/LoginItemService.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace lumerest::freedesktop {

// Starting at login through an XDG autostart entry. The entry counts as enabled while it exists
// and neither hides itself (`Hidden=true`) nor is switched off (`X-GNOME-Autostart-enabled=false`);
// this desktop never asks for approval.
class LinuxLoginItemService final : public platform::LoginItemService {
public:
    // Shows a folder in the desktop's file manager (the toolkit knows how).
    using FolderOpener = std::function<void(const std::filesystem::path& folder)>;

    // A desktop that starts nothing from XDG autostart entries (a compositor without a session
    // manager), and how its own configuration starts a program.
    struct OwnStartup {
        std::string desktop;    // "sway"
        std::string configFile; // "~/.config/sway/config"
        std::string command;    // before the program: "exec"
    };
    // Such a desktop from the environment (sway, i3, Hyprland); empty elsewhere.
    [[nodiscard]] static std::optional<OwnStartup> ownStartupOfThisDesktop();
    // The line that starts `program` from such a configuration ("exec /usr/bin/lumerest").
    [[nodiscard]] static std::string startupLine(const OwnStartup& startup, const std::filesystem::path& program);

    // `autostartFile` is the entry to write and read; `executable` the absolute path of the
    // program the entry starts; `openFolder` shows the autostart folder.
    // `ownStartup`: the desktop runs no autostart entries; registering then writes nothing and
    // says which line to add to its configuration instead.
    LinuxLoginItemService(std::filesystem::path autostartFile, std::filesystem::path executable,
                          FolderOpener openFolder = {}, std::optional<OwnStartup> ownStartup = std::nullopt);

    // `$XDG_CONFIG_HOME/autostart/lumerest.desktop`, with `~/.config` when the variable is unset,
    // empty or not absolute.
    [[nodiscard]] static std::filesystem::path defaultLocation();
    // The running program, from /proc/self/exe.
    [[nodiscard]] static std::filesystem::path runningExecutable();

    // The Exec value that runs `program` with no arguments: quoted, with the characters the
    // Exec rules reserve escaped, `%` doubled, then escaped as any string value of the file.
    // A message instead when no entry can carry that path (not absolute, not UTF-8, or control
    // characters other than tab and line breaks).
    [[nodiscard]] static std::variant<std::string, std::string>
    execValue(const std::filesystem::path& program);
    // The whole entry for `program`, or the message of execValue. Its TryExec names the same
    // program, so that the desktop skips an entry whose program was removed.
    [[nodiscard]] static std::variant<std::string, std::string>
    entryText(const std::filesystem::path& program);
    // The status an entry with `text` gives.
    [[nodiscard]] static platform::LoginItemStatus statusOf(const std::string& text);

    [[nodiscard]] platform::LoginItemStatus status() const override;
    [[nodiscard]] std::optional<platform::LoginItemError> registerItem() override;
    [[nodiscard]] std::optional<platform::LoginItemError> unregisterItem() override;
    // Opens the autostart folder (created if missing) in the desktop's file manager.
    void openLoginItemsSettings() override;

private:
    std::filesystem::path autostartFile_;
    std::filesystem::path executable_;
    FolderOpener openFolder_;
    std::optional<OwnStartup> ownStartup_;
};

} // namespace lumerest::freedesktop
