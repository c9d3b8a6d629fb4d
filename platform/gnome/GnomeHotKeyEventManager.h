#pragma once

#include "platform/HotKeyEventManager.h"
#include "platform/HotKeyHandlerChain.h"
#include "platform/gnome/ShellExtensionClient.h"
#include "platform/gnome/ShellKeys.h"

#include <cstdint>
#include <map>
#include <string>

namespace lumerest::gnome {

// Global keys as shell keybindings of Lumerest's extension: each registration is one grabbed
// accelerator, whose presses come back as KeyPressed with its action number, from the shell's
// keybinding while the desktop runs and from the cover during a full blackout (the extension
// matches the key itself there). A combination the shell keeps for itself (Super+Escape is
// mutter's) is still registered: a full blackout hears it, and reachOf() says the shell has it
// otherwise; hearPastGrabs() needs nothing more, since the blackout's keyboard is ours. The grabs are made again when the extension comes back (after
// an unlock). Handlers run newest first. Main thread only.
class GnomeHotKeyEventManager final : public platform::HotKeyEventManager {
public:
    // `shell` must outlive the manager.
    explicit GnomeHotKeyEventManager(ShellExtensionClient& shell);
    GnomeHotKeyEventManager(const GnomeHotKeyEventManager&) = delete;
    GnomeHotKeyEventManager& operator=(const GnomeHotKeyEventManager&) = delete;
    // Releases every grab still held.
    ~GnomeHotKeyEventManager() override;

    [[nodiscard]] platform::OSStatus installEventHandler(platform::HotKeyEventHandler handler,
                                                         std::span<const platform::EventTypeSpec> types,
                                                         void* userData,
                                                         platform::EventHandlerRef& ref) override;
    [[nodiscard]] platform::OSStatus removeEventHandler(platform::EventHandlerRef ref) override;
    // paramErr for a key or modifier shellKeyFor cannot write; eventHotKeyExistsErr when this
    // process holds the combination or the extension does not answer (lastProblem() says which).
    [[nodiscard]] platform::OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                         platform::HotKeyID id,
                                                         platform::HotKeyOptions options,
                                                         platform::HotKeyRef& ref) override;
    [[nodiscard]] platform::OSStatus unregisterEventHotKey(platform::HotKeyRef ref) override;
    [[nodiscard]] platform::HotKeyReach reachOf(platform::HotKeyRef ref) override;
    [[nodiscard]] bool canHearPastGrabs() const override { return true; }

    [[nodiscard]] const std::string& lastProblem() const { return lastProblem_; }

    // --- what the display server calls on the extension's events ---
    void keyPressed(std::uint32_t action);
    // The extension went: its grabs went with it.
    void extensionLeft();
    // The extension is back: every registration is grabbed again.
    void extensionReturned();

private:
    struct Registration {
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        platform::HotKeyID id{};
        ShellKey key;
        // 0 while not grabbed.
        std::uint32_t action = 0;
        bool bound = false;
    };

    ShellExtensionClient& shell_;
    platform::HotKeyHandlerChain handlers_;
    std::map<std::uint64_t, Registration> registrations_;
    std::uint64_t nextRef_ = 1;
    std::string lastProblem_;
};

} // namespace lumerest::gnome
