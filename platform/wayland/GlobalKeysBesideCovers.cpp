/*
 * Registers a hot key with two managers at once and funnels the events of both into one registry.
 * The constructor installs a pressed and a released forwarder in each manager, with this object as
 * user data, and the forwarders hand their events to deliver(). bind() and release() work on the
 * pair of references in a registration, where the global one decides the result and the covers'
 * one may be absent.
 */
#include "platform/wayland/GlobalKeysBesideCovers.h"

#include <array>

namespace lumerest::wayland {

using platform::OSStatus;
namespace eventStatus = platform::eventStatus;

GlobalKeysBesideCovers::GlobalKeysBesideCovers(std::unique_ptr<platform::HotKeyEventManager> global,
                                               WaylandHotKeyEventManager& covers)
    : global_(std::move(global)), covers_(covers)
{
    const std::array pressed{
        platform::EventTypeSpec{platform::eventClassKeyboard, platform::eventHotKeyPressed}};
    const std::array released{
        platform::EventTypeSpec{platform::eventClassKeyboard, platform::eventHotKeyReleased}};
    for (platform::HotKeyEventManager* manager :
         {global_.get(), static_cast<platform::HotKeyEventManager*>(&covers_)}) {
        // Each callback serves one event kind, since it passes that kind to deliver() as a
        // constant instead of reading it from the event.
        for (const auto& [forward, types] :
             {std::pair{&forwardPressed, std::span<const platform::EventTypeSpec>(pressed)},
              std::pair{&forwardReleased, std::span<const platform::EventTypeSpec>(released)}}) {
            platform::EventHandlerRef ref;
            // A failed installation is skipped, so forwarders_ holds only references the
            // destructor can remove.
            if (manager->installEventHandler(forward, types, this, ref) == eventStatus::noErr) {
                forwarders_.emplace_back(manager, ref);
            }
        }
    }
}

GlobalKeysBesideCovers::~GlobalKeysBesideCovers()
{
    // The global manager lets its own go when it goes, at once; one by one it might ask the desktop
    // each time.
    for (const Registration& held : registrations()) {
        if (held.covers) {
            static_cast<void>(covers_.unregisterEventHotKey(*held.covers));
        }
    }
    // covers_ outlives this object, so a forwarder left in it would be called with a dangling user
    // data pointer. global_ still exists here, because members are destroyed after the destructor
    // body.
    for (const auto& [manager, ref] : forwarders_) {
        static_cast<void>(manager->removeEventHandler(ref));
    }
}

bool GlobalKeysBesideCovers::clashes(const Registration& /*held*/, const Registration& /*wanted*/) const
{
    return false;
}

OSStatus GlobalKeysBesideCovers::bind(Registration& wanted)
{
    const OSStatus status = global_->registerEventHotKey(wanted.keyCode, wanted.modifiers, wanted.id,
                                                         wanted.options, wanted.global);
    // The global manager is asked first, so a refusal leaves nothing on the covers to undo.
    if (status != eventStatus::noErr) {
        return status;
    }
    // The covers' side is a help only: a key they cannot match leaves the global one alone.
    platform::HotKeyRef covers;
    if (covers_.registerEventHotKey(wanted.keyCode, wanted.modifiers, wanted.id, wanted.options, covers) ==
        eventStatus::noErr) {
        wanted.covers = covers;
    }
    return eventStatus::noErr;
}

OSStatus GlobalKeysBesideCovers::release(Registration& gone)
{
    // Empty when the covers refused the key in bind().
    if (gone.covers) {
        static_cast<void>(covers_.unregisterEventHotKey(*gone.covers));
    }
    return global_->unregisterEventHotKey(gone.global);
}

OSStatus GlobalKeysBesideCovers::forwardPressed(platform::EventHandlerCallRef /*call*/,
                                                const platform::HotKeyEvent* event, void* userData)
{
    return static_cast<GlobalKeysBesideCovers*>(userData)->deliver(*event, platform::eventHotKeyPressed);
}

OSStatus GlobalKeysBesideCovers::forwardReleased(platform::EventHandlerCallRef /*call*/,
                                                 const platform::HotKeyEvent* event, void* userData)
{
    return static_cast<GlobalKeysBesideCovers*>(userData)->deliver(*event, platform::eventHotKeyReleased);
}

} // namespace lumerest::wayland
