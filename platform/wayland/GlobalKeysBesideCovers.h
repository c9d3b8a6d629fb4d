#pragma once

#include "platform/HotKeyEventManager.h"
#include "platform/HotKeyRegistry.h"
#include "platform/wayland/WaylandHotKeyEventManager.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lumerest::wayland {

// One hot key as the two managers hold it.
struct HeldInBoth {
    platform::HotKeyRef global;
    std::optional<platform::HotKeyRef> covers;
};

// Global keys from another manager (a desktop portal's), with the covers' keyboard beside them:
// every combination the other manager grants is matched on the covers too, which hold the
// keyboard during a blackout of every screen. The way back then does not hang on the desktop
// passing its shortcuts on while a client holds the keyboard, nor on the trigger the user gave
// the shortcut. A registration succeeds or fails as the other manager says; a press both see
// reaches the handlers twice, which the restore and blackout actions take calmly. Main thread
// only.
class GlobalKeysBesideCovers final : public platform::HotKeyRegistry<HeldInBoth> {
public:
    // `covers` must have no sway IPC of its own and outlive this manager.
    GlobalKeysBesideCovers(std::unique_ptr<platform::HotKeyEventManager> global,
                           WaylandHotKeyEventManager& covers);
    GlobalKeysBesideCovers(const GlobalKeysBesideCovers&) = delete;
    GlobalKeysBesideCovers& operator=(const GlobalKeysBesideCovers&) = delete;
    // Releases every registration in both.
    ~GlobalKeysBesideCovers() override;

    [[nodiscard]] bool reachesPastCovers() const override { return global_->reachesPastCovers(); }

private:
    // The global manager says what is taken, with its own reasons.
    [[nodiscard]] bool clashes(const Registration& held, const Registration& wanted) const override;
    [[nodiscard]] platform::OSStatus bind(Registration& wanted) override;
    // Unregistering says what the global manager says.
    [[nodiscard]] platform::OSStatus release(Registration& gone) override;

    static platform::OSStatus forwardPressed(platform::EventHandlerCallRef call,
                                             const platform::HotKeyEvent* event, void* userData);
    static platform::OSStatus forwardReleased(platform::EventHandlerCallRef call,
                                              const platform::HotKeyEvent* event, void* userData);

    std::unique_ptr<platform::HotKeyEventManager> global_;
    WaylandHotKeyEventManager& covers_;
    // The handlers of ours installed in both, which pass their events on to ours.
    std::vector<std::pair<platform::HotKeyEventManager*, platform::EventHandlerRef>> forwarders_;
};

} // namespace lumerest::wayland
