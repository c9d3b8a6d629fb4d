#pragma once

#include "Lumerest/Errors.h"
#include "Lumerest/ModelCollaborators.h"
#include "platform/HotKeyEventManager.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace lumerest {

// Holds the application's three system-wide hot keys and turns their presses into onRestore or
// onBlackout. It decides nothing itself: the model says which keys to hold when.
class RestoreShortcut final : public HotKeyRegistrar {
public:
    // Every hot key of ours carries this signature; it is the handler's proof that a press is ours.
    static constexpr platform::FourCharCode signature = platform::fourCharCode("LUMR");

    // The number each of our hot keys carries in its identifier.
    enum class HotKeyNumber : std::uint32_t {
        backupRestore = 1, // Control-Option-Command-N, held for the whole run
        restore = 2,       // Command-Escape, held only during a blackout
        blackout = 3,      // the user's blackout shortcut
    };

    // The actions run synchronously, on the main thread, when their hot key is pressed.
    RestoreShortcut(platform::HotKeyEventManager& events, std::function<void()> onRestore,
                    std::function<void()> onBlackout);
    RestoreShortcut(const RestoreShortcut&) = delete;
    RestoreShortcut& operator=(const RestoreShortcut&) = delete;
    // Releases whatever is still held: the installed handler points at this object.
    ~RestoreShortcut() override;

    // Installs the handler and registers the backup restore hot key; on failure neither stays.
    // Does nothing once it has succeeded.
    [[nodiscard]] std::optional<ShortcutError> install() override;
    // Holds Command-Escape (a refusal is ignored: the backup restore key still works) or drops it;
    // while held, both restore keys are heard past other clients' grabs.
    void setBlackoutActive(bool active) override;
    // Registers the new shortcut first and drops the old one only once that worked. A shortcut the
    // desktop is known to take first stays registered and comes with the error that says so.
    [[nodiscard]] std::optional<BlackoutShortcutError> registerBlackoutAction(
        const BlackoutShortcut& shortcut) override;
    void unregisterBlackoutAction() override;
    // Drops the blackout shortcut, Command-Escape and the backup restore key, then the handler.
    void unregisterAll() override;
    // A restore key works when it is held and either arrives or is heard past grabs.
    [[nodiscard]] WorkingRestoreKeys workingRestoreKeys() override;

    // The event handler; `userData` is the registrar. Consumes our presses (noErr) after running
    // their action and passes every other event on (eventNotHandledErr).
    static platform::OSStatus handleHotKeyEvent(platform::EventHandlerCallRef call,
                                                const platform::HotKeyEvent* event, void* userData);

    [[nodiscard]] const std::optional<platform::HotKeyRef>& hotKey() const { return hotKey_; }
    [[nodiscard]] const std::optional<platform::HotKeyRef>& blackoutHotKey() const { return blackoutHotKey_; }
    [[nodiscard]] const std::optional<platform::HotKeyRef>& blackoutActionHotKey() const
    {
        return blackoutActionHotKey_;
    }
    [[nodiscard]] const std::optional<platform::EventHandlerRef>& handler() const { return handler_; }

private:
    [[nodiscard]] platform::OSStatus registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                    HotKeyNumber number, platform::HotKeyRef& ref);
    // Drops a registration if there is one; nothing can be done about a refused release.
    void release(std::optional<platform::HotKeyRef>& ref);

    std::optional<platform::HotKeyRef> hotKey_;
    std::optional<platform::HotKeyRef> blackoutHotKey_;
    std::optional<platform::HotKeyRef> blackoutActionHotKey_;
    std::optional<platform::EventHandlerRef> handler_;
    bool hearingPastGrabs_ = false;
    std::function<void()> onRestore_;
    std::function<void()> onBlackout_;
    platform::HotKeyEventManager& events_;
};

} // namespace lumerest
