/*
 * Keeps each registered key paired with a grab in the shell extension and turns the extension's
 * key presses into hot key events. The action number links the two: bind() stores it, keyPressed()
 * looks it up, and release() gives it back. When the extension leaves, the numbers are reset to 0
 * but the keys stay, which lets extensionReturned() grab them again.
 */
#include "platform/gnome/GnomeHotKeyEventManager.h"

namespace lumerest::gnome {

using platform::OSStatus;
namespace eventStatus = platform::eventStatus;

GnomeHotKeyEventManager::GnomeHotKeyEventManager(ShellExtensionClient& shell) : shell_(shell)
{
}

GnomeHotKeyEventManager::~GnomeHotKeyEventManager()
{
    for (const auto& registration : registrations()) {
        if (registration.action != 0 && shell_.present()) {
            shell_.ungrabKey(registration.action);
        }
    }
}

OSStatus GnomeHotKeyEventManager::translate(Registration& wanted)
{
    const auto key = shellKeyFor(wanted.keyCode, wanted.modifiers);
    if (!key) {
        return eventStatus::paramErr;
    }
    wanted.key = *key;
    return eventStatus::noErr;
}

void GnomeHotKeyEventManager::heldAlready(const Registration& wanted)
{
    lastProblem_ = "Lumerest holds " + wanted.key.accelerator + " already.";
}

OSStatus GnomeHotKeyEventManager::bind(Registration& wanted)
{
    const auto grab = shell_.grabKey(wanted.key);
    if (!grab) {
        lastProblem_ = shell_.lastProblem();
        return eventStatus::eventHotKeyExistsErr;
    }
    wanted.action = grab->action;
    wanted.bound = grab->bound;
    return eventStatus::noErr;
}

OSStatus GnomeHotKeyEventManager::release(Registration& gone)
{
    // Without the extension there is no grab left to give back, so dropping the registration is
    // enough and still succeeds.
    if (gone.action != 0 && shell_.present()) {
        shell_.ungrabKey(gone.action);
    }
    return eventStatus::noErr;
}

platform::HotKeyReach GnomeHotKeyEventManager::reachOf(platform::HotKeyRef ref)
{
    const auto* found = find(ref);
    return found == nullptr || found->bound ? platform::HotKeyReach::arrives
                                            : platform::HotKeyReach::takenByWindowManager;
}

void GnomeHotKeyEventManager::keyPressed(std::uint32_t action)
{
    // 0 marks a registration without a grab, so looking it up would match a key that is not held.
    if (action == 0) {
        return;
    }
    if (const auto* registration =
            findWhere([action](const Registration& r) { return r.action == action; })) {
        // Copied out so that the id stays valid even if a handler removes the registration while
        // it is being fired.
        const platform::HotKeyID id = registration->id;
        fire(id, platform::eventHotKeyPressed);
    }
}

void GnomeHotKeyEventManager::extensionLeft()
{
    for (auto& registration : registrations()) {
        registration.action = 0;
    }
}

void GnomeHotKeyEventManager::extensionReturned()
{
    for (auto& registration : registrations()) {
        // A grab that fails leaves the action at 0, so the key is tried again the next time the
        // extension returns.
        if (registration.action == 0) {
            const auto grab = shell_.grabKey(registration.key);
            registration.action = grab ? grab->action : 0;
            registration.bound = grab && grab->bound;
        }
    }
}

} // namespace lumerest::gnome
