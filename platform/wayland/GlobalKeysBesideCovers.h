#pragma once

#include "platform/HotKeyEventManager.h"
#include "platform/HotKeyHandlerChain.h"
#include "platform/wayland/WaylandHotKeyEventManager.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace lumerest::wayland {

// Global keys from another manager (a desktop portal's), with the covers' keyboard beside them:
// every combination the other manager grants is matched on the covers too, which hold the
// keyboard during a blackout of every screen. The way back then does not hang on the desktop
// passing its shortcuts on while a client holds the keyboard, nor on the trigger the user gave
// the shortcut. A registration succeeds or fails as the other manager says; a press both see
// reaches the handlers twice, which the restore and blackout actions take calmly. Main thread
// only.
class GlobalKeysBesideCovers final : public platform::HotKeyEventManager {
public:
    // `covers` must have no sway IPC of its own and outlive this manager.
    GlobalKeysBesideCovers(std::unique_ptr<platform::HotKeyEventManager> global,
                           WaylandHotKeyEventManager& covers);
    GlobalKeysBesideCovers(const GlobalKeysBesideCovers&) = delete;
    GlobalKeysBesideCovers& operator=(const GlobalKeysBesideCovers&) = delete;
    // Releases every registration in both.
    ~GlobalKeysBesideCovers() override;

    [[nodiscard]] platform::OSStatus installEventHandler(platform::HotKeyEventHandler handler,
                                                         std::span<const platform::EventTypeSpec> types,
                                                         void* userData,
                                                         platform::EventHandlerRef& ref) override;
    [[nodiscard]] platform::OSStatus removeEventHandler(platform::EventHandlerRef ref) override;
    [[nodiscard]] platform::OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                         platform::HotKeyID id,
                                                         platform::HotKeyOptions options,
                                                         platform::HotKeyRef& ref) override;
    [[nodiscard]] platform::OSStatus unregisterEventHotKey(platform::HotKeyRef ref) override;
    [[nodiscard]] bool reachesPastCovers() const override { return global_->reachesPastCovers(); }

private:
    struct Held {
        platform::HotKeyRef global;
        std::optional<platform::HotKeyRef> covers;
    };

    static platform::OSStatus forwardPressed(platform::EventHandlerCallRef call,
                                             const platform::HotKeyEvent* event, void* userData);
    static platform::OSStatus forwardReleased(platform::EventHandlerCallRef call,
                                              const platform::HotKeyEvent* event, void* userData);

    std::unique_ptr<platform::HotKeyEventManager> global_;
    WaylandHotKeyEventManager& covers_;
    platform::HotKeyHandlerChain handlers_;
    std::map<std::uint64_t, Held> held_;
    std::uint64_t nextRef_ = 1;
    // The handlers of ours installed in both, which pass their events on to handlers_.
    std::vector<std::pair<platform::HotKeyEventManager*, platform::EventHandlerRef>> forwarders_;
};

} // namespace lumerest::wayland
