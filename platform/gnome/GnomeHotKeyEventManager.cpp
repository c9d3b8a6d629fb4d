#include "platform/gnome/GnomeHotKeyEventManager.h"

#include <algorithm>

namespace lumerest::gnome {

using platform::OSStatus;
namespace eventStatus = platform::eventStatus;

namespace {

class GnomeHotKeyEvent final : public platform::HotKeyEvent {
public:
    explicit GnomeHotKeyEvent(platform::HotKeyID id) : id_(id) {}
    [[nodiscard]] OSStatus readHotKeyID(platform::HotKeyID& id) const override
    {
        id = id_;
        return eventStatus::noErr;
    }

private:
    platform::HotKeyID id_;
};

} // namespace

GnomeHotKeyEventManager::GnomeHotKeyEventManager(ShellExtensionClient& shell) : shell_(shell) {}

GnomeHotKeyEventManager::~GnomeHotKeyEventManager()
{
    for (const auto& [value, registration] : registrations_) {
        if (registration.action != 0 && shell_.present()) {
            shell_.ungrabKey(registration.action);
        }
    }
}

OSStatus GnomeHotKeyEventManager::installEventHandler(platform::HotKeyEventHandler handler,
                                                      std::span<const platform::EventTypeSpec> types,
                                                      void* userData, platform::EventHandlerRef& ref)
{
    return handlers_.install(handler, types, userData, ref);
}

OSStatus GnomeHotKeyEventManager::removeEventHandler(platform::EventHandlerRef ref)
{
    return handlers_.remove(ref);
}

OSStatus GnomeHotKeyEventManager::registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                      platform::HotKeyID id, platform::HotKeyOptions /*options*/,
                                                      platform::HotKeyRef& ref)
{
    const auto key = shellKeyFor(keyCode, modifiers);
    if (!key) {
        return eventStatus::paramErr;
    }
    const bool ours = std::any_of(registrations_.begin(), registrations_.end(), [&](const auto& entry) {
        return entry.second.keyCode == keyCode && entry.second.modifiers == modifiers;
    });
    if (ours) {
        lastProblem_ = "Lumerest holds " + key->accelerator + " already.";
        return eventStatus::eventHotKeyExistsErr;
    }
    const auto grab = shell_.grabKey(*key);
    if (!grab) {
        lastProblem_ = shell_.lastProblem();
        return eventStatus::eventHotKeyExistsErr;
    }
    const std::uint64_t value = nextRef_++;
    registrations_.emplace(value, Registration{keyCode, modifiers, id, *key, grab->action, grab->bound});
    ref = platform::HotKeyRef{value};
    return eventStatus::noErr;
}

OSStatus GnomeHotKeyEventManager::unregisterEventHotKey(platform::HotKeyRef ref)
{
    const auto found = registrations_.find(ref.value);
    if (found == registrations_.end()) {
        return eventStatus::eventHotKeyInvalidErr;
    }
    if (found->second.action != 0 && shell_.present()) {
        shell_.ungrabKey(found->second.action);
    }
    registrations_.erase(found);
    return eventStatus::noErr;
}

platform::HotKeyReach GnomeHotKeyEventManager::reachOf(platform::HotKeyRef ref)
{
    const auto found = registrations_.find(ref.value);
    return found == registrations_.end() || found->second.bound ? platform::HotKeyReach::arrives
                                                                : platform::HotKeyReach::takenByWindowManager;
}

void GnomeHotKeyEventManager::keyPressed(std::uint32_t action)
{
    if (action == 0) {
        return;
    }
    for (const auto& [value, registration] : registrations_) {
        if (registration.action == action) {
            const GnomeHotKeyEvent event(registration.id);
            handlers_.deliver(event, platform::eventHotKeyPressed);
            return;
        }
    }
}

void GnomeHotKeyEventManager::extensionLeft()
{
    for (auto& [value, registration] : registrations_) {
        registration.action = 0;
    }
}

void GnomeHotKeyEventManager::extensionReturned()
{
    for (auto& [value, registration] : registrations_) {
        if (registration.action == 0) {
            const auto grab = shell_.grabKey(registration.key);
            registration.action = grab ? grab->action : 0;
            registration.bound = grab && grab->bound;
        }
    }
}

} // namespace lumerest::gnome
