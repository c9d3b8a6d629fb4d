#pragma once

#include <cstdint>
#include <span>

namespace lumerest::platform {

// Event Manager status: 0 is success, anything else is the Event Manager's failure code.
using OSStatus = std::int32_t;

namespace eventStatus {
inline constexpr OSStatus noErr = 0;
// A malformed argument, such as a missing or unknown handler.
inline constexpr OSStatus paramErr = -50;
// The event does not carry the requested parameter (or not in the requested type).
inline constexpr OSStatus eventParameterNotFoundErr = -9870;
// A handler declines an event so that the next handler in the chain gets it.
inline constexpr OSStatus eventNotHandledErr = -9874;
// The key combination is already registered, by this application or another.
inline constexpr OSStatus eventHotKeyExistsErr = -9878;
// The hot-key reference is not a live registration.
inline constexpr OSStatus eventHotKeyInvalidErr = -9879;
} // namespace eventStatus

// A four-character code as the Event Manager stores it: the first character in the most
// significant byte.
using FourCharCode = std::uint32_t;

consteval FourCharCode fourCharCode(const char (&code)[5])
{
    return (FourCharCode{static_cast<unsigned char>(code[0])} << 24)
         | (FourCharCode{static_cast<unsigned char>(code[1])} << 16)
         | (FourCharCode{static_cast<unsigned char>(code[2])} << 8)
         | FourCharCode{static_cast<unsigned char>(code[3])};
}

// Identifies a hot key in the events it produces: the owner's signature and its own number.
struct HotKeyID {
    FourCharCode signature = 0;
    std::uint32_t id = 0;

    friend bool operator==(const HotKeyID&, const HotKeyID&) = default;
};

// One kind of event a handler asks for.
struct EventTypeSpec {
    FourCharCode eventClass = 0;
    std::uint32_t eventKind = 0;

    friend bool operator==(const EventTypeSpec&, const EventTypeSpec&) = default;
};

inline constexpr FourCharCode eventClassKeyboard = fourCharCode("keyb");
inline constexpr std::uint32_t eventHotKeyPressed = 5;
inline constexpr std::uint32_t eventHotKeyReleased = 6;

// Registration options; the value is what the Event Manager receives.
enum class HotKeyOptions : std::uint32_t {
    none = 0,      // other applications may register the same combination
    exclusive = 1, // nobody else may register it while it is held
};

// Whether presses of a granted hot key can reach us on this desktop.
enum class HotKeyReach : std::uint8_t {
    arrives,              // nothing known takes the keys first
    takenByAnotherGrab,   // another client grabs one of its modifier keys with any modifiers held
    takenByWindowManager, // the window manager keeps one of its modifier keys for itself
};

// A live hot-key registration, handed out by the Event Manager.
struct HotKeyRef {
    std::uint64_t value = 0;

    friend bool operator==(const HotKeyRef&, const HotKeyRef&) = default;
};

// An installed event handler, handed out by the Event Manager.
struct EventHandlerRef {
    std::uint64_t value = 0;

    friend bool operator==(const EventHandlerRef&, const EventHandlerRef&) = default;
};

// The handler chain position of one call, passed to every handler.
struct EventHandlerCallRef {
    std::uint64_t value = 0;
};

// A hot-key event as a handler receives it; valid only during the handler call.
class HotKeyEvent {
public:
    HotKeyEvent() = default;
    HotKeyEvent(const HotKeyEvent&) = delete;
    HotKeyEvent& operator=(const HotKeyEvent&) = delete;
    virtual ~HotKeyEvent() = default;

    // Reads the identifier of the hot key that produced the event into `id`; untouched on failure.
    [[nodiscard]] virtual OSStatus readHotKeyID(HotKeyID& id) const = 0;
};

// Called on the main thread for each event of a kind the handler asked for. Returning
// eventNotHandledErr passes the event on to the next handler; anything else consumes it.
using HotKeyEventHandler = OSStatus (*)(EventHandlerCallRef call, const HotKeyEvent* event,
                                        void* userData);

// System-wide hot keys and the handlers on the application's event target that receive them.
// Key codes are Carbon virtual key codes, modifiers Carbon modifier masks; an implementation on
// another desktop translates them.
class HotKeyEventManager {
public:
    HotKeyEventManager() = default;
    HotKeyEventManager(const HotKeyEventManager&) = delete;
    HotKeyEventManager& operator=(const HotKeyEventManager&) = delete;
    virtual ~HotKeyEventManager() = default;

    // Installs `handler` on the application target for `types`, with `userData` (not owned);
    // on success stores its reference in `ref`, on failure leaves `ref` untouched.
    [[nodiscard]] virtual OSStatus installEventHandler(HotKeyEventHandler handler,
                                                       std::span<const EventTypeSpec> types,
                                                       void* userData, EventHandlerRef& ref) = 0;
    // Removes an installed handler; it is never called again.
    [[nodiscard]] virtual OSStatus removeEventHandler(EventHandlerRef ref) = 0;
    // Registers the combination on the application target; its presses carry `id`. On success
    // stores the registration in `ref`, on failure (eventHotKeyExistsErr when the combination is
    // taken) leaves `ref` untouched.
    [[nodiscard]] virtual OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                       HotKeyID id, HotKeyOptions options,
                                                       HotKeyRef& ref) = 0;
    // Releases a registration; the combination produces no more events for us.
    [[nodiscard]] virtual OSStatus unregisterEventHotKey(HotKeyRef ref) = 0;

    // Whether the desktop lets presses of a live registration through. A desktop where a
    // granted hot key always arrives needs nothing here.
    [[nodiscard]] virtual HotKeyReach reachOf(HotKeyRef ref)
    {
        static_cast<void>(ref);
        return HotKeyReach::arrives;
    }
    // Until the next call, presses of these registrations reach the handlers even while another
    // client grabs their keys or the whole keyboard, and in any order of their keys (the press
    // that completes the combination counts); an empty list ends that. Each physical press still
    // gives one event.
    virtual void hearPastGrabs(std::span<const HotKeyRef> refs) { static_cast<void>(refs); }
    // Whether hearPastGrabs works here: a hot key it covers arrives whatever reachOf says.
    [[nodiscard]] virtual bool canHearPastGrabs() const { return false; }
    // Whether registered keys reach us while some screen is uncovered; false where they arrive
    // only through a cover that holds the keyboard, which a partial blackout cannot give.
    [[nodiscard]] virtual bool reachesPastCovers() const { return true; }
};

} // namespace lumerest::platform
