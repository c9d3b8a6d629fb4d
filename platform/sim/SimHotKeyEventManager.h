#pragma once

#include "platform/HotKeyEventManager.h"
#include "platform/HotKeyRegistry.h"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

namespace lumerest::sim {

// A hot-key event built by hand: it carries an identifier, or refuses to give one with a status.
class SimHotKeyEvent final : public platform::HotKeyEvent {
public:
    explicit SimHotKeyEvent(platform::HotKeyID id) : id_(id) {}
    static SimHotKeyEvent unreadable(platform::OSStatus status) { return SimHotKeyEvent(status); }

    [[nodiscard]] platform::OSStatus readHotKeyID(platform::HotKeyID& id) const override;

private:
    explicit SimHotKeyEvent(platform::OSStatus failure) : failure_(failure) {}
    platform::HotKeyID id_{};
    platform::OSStatus failure_ = platform::eventStatus::noErr;
};

// Nothing is grabbed in memory: the registry's table is all there is.
struct SimBinding {};

// An in-memory Event Manager. Other applications are simulated by the combinations they hold;
// presses of our combinations are dispatched synchronously through the handler chain, the
// most recently installed handler first, as the Event Manager does.
class SimHotKeyEventManager final : public platform::HotKeyRegistry<SimBinding> {
public:
    // One call that reached this manager, with its outcome; for unregistering, the registration
    // it named (all zero when the reference was not live).
    struct Call {
        enum class Kind { installEventHandler, removeEventHandler, registerEventHotKey, unregisterEventHotKey };
        Kind kind;
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        platform::HotKeyID id{};
        platform::OSStatus status = platform::eventStatus::noErr;

        friend bool operator==(const Call&, const Call&) = default;
        friend std::ostream& operator<<(std::ostream& out, const Call& call);
    };

    // Who took a press.
    enum class Press {
        notOurs,   // no combination of ours: it went to another application or to nobody
        unhandled, // ours, but every handler passed it on
        handled,   // a handler consumed it
        swallowed, // ours, but the desktop took it first (see swallowElsewhere)
    };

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
    [[nodiscard]] platform::HotKeyReach reachOf(platform::HotKeyRef ref) override;
    void hearPastGrabs(std::span<const platform::HotKeyRef> refs) override;
    [[nodiscard]] bool canHearPastGrabs() const override { return canHearPastGrabs_; }

    // Control surface.

    // Another application holds the combination: registering it fails with eventHotKeyExistsErr.
    void holdElsewhere(std::uint32_t keyCode, std::uint32_t modifiers);
    void releaseElsewhere(std::uint32_t keyCode, std::uint32_t modifiers);
    // The combination is granted, but the desktop takes its presses first, for the reason
    // given: they reach us only while heard past grabs. `arrives` ends that.
    void swallowElsewhere(std::uint32_t keyCode, std::uint32_t modifiers, platform::HotKeyReach reach);
    void setCanHearPastGrabs(bool can) { canHearPastGrabs_ = can; }
    // The registrations heard past grabs right now, as the last call named them.
    [[nodiscard]] const std::vector<platform::HotKeyRef>& heardPastGrabs() const { return heard_; }
    // The next handler installation fails with `status` and installs nothing.
    void failNextHandlerInstallation(platform::OSStatus status);
    // The next hot-key registration fails with `status` and registers nothing.
    void failNextRegistration(platform::OSStatus status);
    [[nodiscard]] bool reachesPastCovers() const override { return reachesPastCovers_; }
    // From now on the keys arrive only through a cover that holds the keyboard (or again everywhere).
    void setReachesPastCovers(bool reaches) { reachesPastCovers_ = reaches; }

    // Presses and releases the combination. When it is ours, the press is delivered to the
    // handlers asking for hot-key presses, then the release to those asking for releases.
    Press press(std::uint32_t keyCode, std::uint32_t modifiers);
    // Delivers a hot-key press event as it stands, whatever it carries; returns the status the
    // handler chain ended with (eventNotHandledErr when nobody consumed it).
    platform::OSStatus deliver(const platform::HotKeyEvent& event,
                               std::uint32_t eventKind = platform::eventHotKeyPressed);

    // Live registrations, in the order they were made.
    [[nodiscard]] std::vector<Registration> registeredHotKeys() const;
    [[nodiscard]] bool isRegistered(std::uint32_t keyCode, std::uint32_t modifiers) const;
    [[nodiscard]] bool isLive(platform::HotKeyRef ref) const { return holds(ref); }
    // Installed handlers, in the order they were installed.
    [[nodiscard]] std::vector<platform::EventHandlerRef> installedHandlers() const;
    [[nodiscard]] bool isHandlerInstalled() const { return !handlers().empty(); }
    [[nodiscard]] bool isLive(platform::EventHandlerRef ref) const { return handlers().contains(ref); }

    [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

private:
    [[nodiscard]] platform::OSStatus translate(Registration& wanted) override;
    [[nodiscard]] platform::OSStatus bind(Registration& wanted) override;
    [[nodiscard]] const Registration* registrationFor(std::uint32_t keyCode, std::uint32_t modifiers) const;

    std::set<std::pair<std::uint32_t, std::uint32_t>> heldElsewhere_;
    std::map<std::pair<std::uint32_t, std::uint32_t>, platform::HotKeyReach> swallowed_;
    std::vector<platform::HotKeyRef> heard_;
    bool canHearPastGrabs_ = true;
    std::optional<platform::OSStatus> nextInstallFailure_;
    std::optional<platform::OSStatus> nextRegistrationFailure_;
    std::vector<Call> calls_;
    bool reachesPastCovers_ = true;
};

} // namespace lumerest::sim
