/*
 * Registers up to three hot keys with one event handler and turns their presses into the restore
 * or blackout callback. The keys share a signature and differ by number, and the static handler
 * uses that pair to find the action, getting the object back through the user data pointer.
 * Presses reach the object only once install() has put the handler in place. Each key is kept as
 * an optional reference, where empty means not held. During a blackout the restore keys that are
 * held are also handed to the event manager to be heard past grabs.
 */
#include "Lumerest/RestoreShortcut.h"

#include <array>
#include <utility>
#include <vector>

namespace lumerest {

namespace {

using platform::OSStatus;
namespace eventStatus = platform::eventStatus;

// Presses only: a release must not run an action a second time.
constexpr std::array<platform::EventTypeSpec, 1> handledEvents{
    platform::EventTypeSpec{platform::eventClassKeyboard, platform::eventHotKeyPressed}};

constexpr std::uint32_t backupRestoreModifiers = modifier::controlKey | modifier::optionKey | modifier::cmdKey;

} // namespace

RestoreShortcut::RestoreShortcut(platform::HotKeyEventManager& events, std::function<void()> onRestore,
                                 std::function<void()> onBlackout)
    : onRestore_(std::move(onRestore)), onBlackout_(std::move(onBlackout)), events_(events)
{
}

RestoreShortcut::~RestoreShortcut()
{
    unregisterAll();
}

std::optional<ShortcutError> RestoreShortcut::install()
{
    // The key is stored as the last step, so its presence stands for the whole installation,
    // handler included.
    if (hotKey_) {
        return std::nullopt;
    }

    platform::EventHandlerRef installed;
    const OSStatus handlerStatus =
        events_.installEventHandler(&RestoreShortcut::handleHotKeyEvent, handledEvents, this, installed);
    if (handlerStatus != eventStatus::noErr) {
        return ShortcutError::registrationFailed(handlerStatus);
    }
    // Stored before the key is tried, so that unregisterAll() can remove the handler if the key is
    // refused.
    handler_ = installed;

    platform::HotKeyRef registered;
    const OSStatus keyStatus =
        registerHotKey(keycode::n, backupRestoreModifiers, HotKeyNumber::backupRestore, registered);
    if (keyStatus != eventStatus::noErr) {
        // Without the backup restore key there is no safe way back from a blackout, so nothing
        // of ours may stay behind.
        unregisterAll();
        return ShortcutError::registrationFailed(keyStatus);
    }
    hotKey_ = registered;
    return std::nullopt;
}

void RestoreShortcut::setBlackoutActive(bool active)
{
    if (!active) {
        release(blackoutHotKey_);
        // Checked apart from the key: after a refused Command-Escape the flag can be set with only
        // the backup key passed on.
        if (hearingPastGrabs_) {
            events_.hearPastGrabs({});
            hearingPastGrabs_ = false;
        }
        return;
    }
    // After a refusal this is still empty, so a repeated call tries Command-Escape again.
    if (blackoutHotKey_) {
        return;
    }
    platform::HotKeyRef registered;
    // A refused Command-Escape stays unregistered; the backup restore key is the way back.
    if (registerHotKey(keycode::escape, modifier::cmdKey, HotKeyNumber::restore, registered) ==
        eventStatus::noErr) {
        blackoutHotKey_ = registered;
    }
    // A window manager that grabs the keyboard or the Super key must not leave the user without
    // a way back from black screens.
    std::vector<platform::HotKeyRef> restoreKeys;
    for (const auto& ref : {hotKey_, blackoutHotKey_}) {
        if (ref) {
            restoreKeys.push_back(*ref);
        }
    }
    if (!restoreKeys.empty()) {
        events_.hearPastGrabs(restoreKeys);
        hearingPastGrabs_ = true;
    }
}

std::optional<BlackoutShortcutError> RestoreShortcut::registerBlackoutAction(const BlackoutShortcut& shortcut)
{
    // The old shortcut stays until the new one is certain, so a refusal leaves a working key.
    platform::HotKeyRef fresh;
    if (registerHotKey(shortcut.keyCode(), shortcut.modifiers(), HotKeyNumber::blackout, fresh) !=
        eventStatus::noErr) {
        return BlackoutShortcutError::registrationFailed();
    }
    // Old and new carry the same number, so while both are registered a press of either runs the
    // same action.
    release(blackoutActionHotKey_);
    blackoutActionHotKey_ = fresh;
    // The new key is kept in all three cases; the errors only tell the caller that another party
    // gets its presses first.
    switch (events_.reachOf(fresh)) {
    case platform::HotKeyReach::arrives:
        break;
    case platform::HotKeyReach::takenByAnotherGrab:
        return BlackoutShortcutError::takenByAnotherProgram();
    case platform::HotKeyReach::takenByWindowManager:
        return BlackoutShortcutError::keptByWindowManager();
    }
    return std::nullopt;
}

void RestoreShortcut::unregisterBlackoutAction()
{
    release(blackoutActionHotKey_);
}

void RestoreShortcut::unregisterAll()
{
    release(blackoutActionHotKey_);
    release(blackoutHotKey_);
    release(hotKey_);
    if (hearingPastGrabs_) {
        events_.hearPastGrabs({});
        hearingPastGrabs_ = false;
    }
    // Goes last, after the keys whose presses it receives. With hotKey_ empty as well, install()
    // can start over.
    if (handler_) {
        static_cast<void>(events_.removeEventHandler(*handler_));
    }
    handler_.reset();
}

WorkingRestoreKeys RestoreShortcut::workingRestoreKeys()
{
    const auto works = [this](const std::optional<platform::HotKeyRef>& ref) {
        // An empty reference gives false before anything is asked. Example: Command-Escape
        // refused, backup key held and heard past grabs gives {false, true}.
        return ref && ((hearingPastGrabs_ && events_.canHearPastGrabs()) ||
                       events_.reachOf(*ref) == platform::HotKeyReach::arrives);
    };
    return {works(blackoutHotKey_), works(hotKey_)};
}

OSStatus RestoreShortcut::handleHotKeyEvent(platform::EventHandlerCallRef, const platform::HotKeyEvent* event,
                                            void* userData)
{
    if (event == nullptr || userData == nullptr) {
        return eventStatus::eventNotHandledErr;
    }

    platform::HotKeyID id;
    if (event->readHotKeyID(id) != eventStatus::noErr) {
        return eventStatus::eventNotHandledErr;
    }
    if (id.signature != signature) {
        return eventStatus::eventNotHandledErr;
    }

    auto& self = *static_cast<RestoreShortcut*>(userData);
    // Copied: the action may well end this registrar's registrations, or the registrar itself.
    std::function<void()> action;
    // The enum has a fixed underlying type, so converting an unknown number such as 7 is well
    // defined and lands in default.
    switch (static_cast<HotKeyNumber>(id.id)) {
    case HotKeyNumber::backupRestore:
    case HotKeyNumber::restore:
        action = self.onRestore_;
        break;
    case HotKeyNumber::blackout:
        action = self.onBlackout_;
        break;
    default:
        return eventStatus::eventNotHandledErr;
    }
    if (action) {
        // Nothing may touch self after this call, since the action may have destroyed it.
        action();
    }
    // A press of ours counts as handled even when its callback is empty.
    return eventStatus::noErr;
}

OSStatus RestoreShortcut::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyNumber number,
                                         platform::HotKeyRef& ref)
{
    return events_.registerEventHotKey(keyCode, modifiers, {signature, static_cast<std::uint32_t>(number)},
                                       platform::HotKeyOptions::none, ref);
}

void RestoreShortcut::release(std::optional<platform::HotKeyRef>& ref)
{
    if (ref) {
        static_cast<void>(events_.unregisterEventHotKey(*ref));
    }
    ref.reset();
}

} // namespace lumerest
