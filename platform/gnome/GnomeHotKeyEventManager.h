#pragma once

#include "platform/HotKeyEventManager.h"
#include "platform/HotKeyRegistry.h"
#include "platform/gnome/ShellExtensionClient.h"
#include "platform/gnome/ShellKeys.h"

#include <cstdint>
#include <string>

namespace lumerest::gnome {

// What one registration holds in the shell: its grab's action number (0 while not grabbed) and
// whether the shell's keybinding is ours or only a blackout's keyboard hears it.
struct ShellGrab {
    ShellKey key;
    std::uint32_t action = 0;
    bool bound = false;
};

// Global keys as shell keybindings of Lumerest's extension: each registration is one grabbed
// accelerator, whose presses come back as KeyPressed with its action number, from the shell's
// keybinding while the desktop runs and from the cover during a full blackout (the extension
// matches the key itself there). A combination the shell keeps for itself (Super+Escape is
// mutter's) is still registered: a full blackout hears it, and reachOf() says the shell has it
// otherwise; hearPastGrabs() needs nothing more, since the blackout's keyboard is ours. The
// grabs are made again when the extension comes back (after an unlock). Main thread only.
class GnomeHotKeyEventManager final : public platform::HotKeyRegistry<ShellGrab> {
public:
    // `shell` must outlive the manager.
    explicit GnomeHotKeyEventManager(ShellExtensionClient& shell);
    GnomeHotKeyEventManager(const GnomeHotKeyEventManager&) = delete;
    GnomeHotKeyEventManager& operator=(const GnomeHotKeyEventManager&) = delete;
    // Releases every grab still held.
    ~GnomeHotKeyEventManager() override;

    [[nodiscard]] platform::HotKeyReach reachOf(platform::HotKeyRef ref) override;
    [[nodiscard]] bool canHearPastGrabs() const override { return true; }

    // Why the last registration failed, for messages.
    [[nodiscard]] const std::string& lastProblem() const { return lastProblem_; }

    // --- what the display server calls on the extension's events ---
    void keyPressed(std::uint32_t action);
    // The extension went: its grabs went with it.
    void extensionLeft();
    // The extension is back: every registration is grabbed again.
    void extensionReturned();

protected:
    // paramErr for a key or modifier shellKeyFor cannot write.
    [[nodiscard]] platform::OSStatus translate(Registration& wanted) override;
    void heldAlready(const Registration& wanted) override;
    // eventHotKeyExistsErr when the extension does not answer.
    [[nodiscard]] platform::OSStatus bind(Registration& wanted) override;
    [[nodiscard]] platform::OSStatus release(Registration& gone) override;

private:
    ShellExtensionClient& shell_;
    std::string lastProblem_;
};

} // namespace lumerest::gnome
