#pragma once

#include "platform/HotKeyEventManager.h"
#include "platform/HotKeyRegistry.h"
#include "platform/MainLoop.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/WaylandConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace lumerest::wayland {

// What one hot key is to sway and to the covers' keyboard.
struct SwayBinding {
    // As sway writes it ("Ctrl+Mod1+Mod4+b"); the key as the covers' keyboard reports it.
    std::string combo;
    std::uint32_t evdevKey = 0;
    bool inhibited = false;
    bool bound = false;
};

// Global keys on Wayland, in two ways. With sway's IPC ($SWAYSOCK), every combination becomes
// a binding added at run time (`bindsym --to-code … nop lumerest:SIGNATURE:ID`) whose presses
// come back as binding events; bindings are added again after sway reloads its configuration
// and removed when the manager goes. Without it, or besides it, keys that reach a cover (which
// has the keyboard during a full blackout) are matched against the registered combinations by
// physical key and modifiers. Handlers run newest first, as on X11. Main thread only.
class WaylandHotKeyEventManager final : public platform::HotKeyRegistry<SwayBinding> {
public:
    // How the registered keys can reach us on this desktop.
    enum class Reach {
        // sway binds them for the whole session.
        compositorBindings,
        // Only while a cover has the keyboard.
        coverKeyboardOnly,
    };

    // `swaySocket`: the path in $SWAYSOCK, empty when there is none. `alwaysActive`: keys that
    // must work even while a window inhibits the compositor's shortcuts (the restore keys).
    // `wayland` and `loop` must outlive the manager.
    WaylandHotKeyEventManager(WaylandConnection& wayland, platform::MainLoop& loop,
                              const std::string& swaySocket,
                              std::set<std::pair<platform::FourCharCode, std::uint32_t>> alwaysActive = {});
    WaylandHotKeyEventManager(const WaylandHotKeyEventManager&) = delete;
    WaylandHotKeyEventManager& operator=(const WaylandHotKeyEventManager&) = delete;
    // Removes every binding still held.
    ~WaylandHotKeyEventManager() override;

    // Registering: paramErr for a key the table does not know or a modifier other than Command,
    // Shift, Option and Control; eventHotKeyExistsErr when this process holds the combination,
    // sway's configuration binds it already, or sway refuses the binding. Without sway's IPC the
    // registration holds for the cover keyboard alone (see reach()).

    [[nodiscard]] Reach reach() const;
    [[nodiscard]] bool reachesPastCovers() const override { return reach() == Reach::compositorBindings; }
    // Why keys reach us only through the covers, for the user; empty with sway's bindings.
    [[nodiscard]] std::optional<std::string> limitation() const;
    // sway's last refusal, for messages; empty when it refused nothing.
    [[nodiscard]] const std::string& lastRefusal() const { return lastRefusal_; }
    // The command sway's configuration runs on this combination when it binds it to anything
    // but Lumerest's own command for `id`'s action ("exec foot"): sway runs that first, so the
    // key never reaches us, not even through a cover. Empty when it binds none, or without
    // sway's IPC.
    [[nodiscard]] std::optional<std::string>
    shadowingBinding(std::uint32_t carbonKeyCode, std::uint32_t carbonModifiers, platform::HotKeyID id);

private:
    [[nodiscard]] platform::OSStatus translate(Registration& wanted) override;
    [[nodiscard]] platform::OSStatus bind(Registration& wanted) override;
    [[nodiscard]] platform::OSStatus release(Registration& gone) override;

    void connectSway();
    [[nodiscard]] bool runCommand(const std::string& command);
    // What sway's configuration binds to the combination; empty when nothing.
    [[nodiscard]] std::optional<std::string> configuredCommand(const std::string& combo,
                                                               std::uint32_t xKeycode);
    void swayEvent(const swayipc::Message& message);
    void swayClosed();
    void rebind();
    void keyStroke(const KeyStroke& stroke);

    WaylandConnection& wayland_;
    platform::MainLoop& loop_;
    std::string swaySocket_;
    std::set<std::pair<platform::FourCharCode, std::uint32_t>> alwaysActive_;
    std::unique_ptr<swayipc::Connection> commands_;
    std::unique_ptr<swayipc::Connection> events_;
    std::string swayProblem_;
    std::string lastRefusal_;
    std::shared_ptr<WaylandHotKeyEventManager*> self_ = std::make_shared<WaylandHotKeyEventManager*>(this);
};

} // namespace lumerest::wayland
