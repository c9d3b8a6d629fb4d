/*
 * Joins two hot key managers behind one interface. A registration goes to the global manager first
 * and then to the covers, and both refs are kept in held_ under a number of this class's own.
 * Events from either side come in through the static forwarders, which hand them to the one
 * handlers_ chain where the callers' handlers sit. The forwarders carry a bare pointer to this
 * object, so they have to be taken out before handlers_ goes.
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
        // One forwarder per event kind, since deliver() is told the kind by the forwarder that was
        // called.
        for (const auto& [forward, types] :
             {std::pair{&forwardPressed, std::span<const platform::EventTypeSpec>(pressed)},
              std::pair{&forwardReleased, std::span<const platform::EventTypeSpec>(released)}}) {
            platform::EventHandlerRef ref;
            // A forwarder that can't be installed is left out without an error, so forwarders_
            // lists just those the destructor has to remove, at most four.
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
    for (const auto& [value, held] : held_) {
        if (held.covers) {
            static_cast<void>(covers_.unregisterEventHotKey(*held.covers));
        }
    }
    // Done in the body because members are destroyed in reverse order, handlers_ before global_: a
    // forwarder still installed then could be called with a chain that is gone.
    for (const auto& [manager, ref] : forwarders_) {
        static_cast<void>(manager->removeEventHandler(ref));
    }
}

OSStatus GlobalKeysBesideCovers::installEventHandler(platform::HotKeyEventHandler handler,
                                                     std::span<const platform::EventTypeSpec> types,
                                                     void* userData, platform::EventHandlerRef& ref)
{
    return handlers_.install(handler, types, userData, ref);
}

OSStatus GlobalKeysBesideCovers::removeEventHandler(platform::EventHandlerRef ref)
{
    return handlers_.remove(ref);
}

OSStatus GlobalKeysBesideCovers::registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                     platform::HotKeyID id, platform::HotKeyOptions options,
                                                     platform::HotKeyRef& ref)
{
    platform::HotKeyRef global;
    // The global manager decides: when it refuses, nothing is stored, the covers aren't asked and
    // the caller's ref stays as it was.
    const OSStatus status = global_->registerEventHotKey(keyCode, modifiers, id, options, global);
    if (status != eventStatus::noErr) {
        return status;
    }
    Held held{global, std::nullopt};
    // The covers' side is a help only: a key they cannot match leaves the global one alone.
    platform::HotKeyRef covers;
    if (covers_.registerEventHotKey(keyCode, modifiers, id, options, covers) == eventStatus::noErr) {
        held.covers = covers;
    }
    // Callers get a number counted here, because one registration stands for two refs from
    // different managers.
    const std::uint64_t value = nextRef_++;
    held_.emplace(value, held);
    ref = platform::HotKeyRef{value};
    return eventStatus::noErr;
}

OSStatus GlobalKeysBesideCovers::unregisterEventHotKey(platform::HotKeyRef ref)
{
    const auto found = held_.find(ref.value);
    if (found == held_.end()) {
        return eventStatus::eventHotKeyInvalidErr;
    }
    // Copied and erased before the managers are called, so the entry is gone whatever they answer,
    // and a second call with the same ref gets eventHotKeyInvalidErr.
    const Held held = found->second;
    held_.erase(found);
    if (held.covers) {
        static_cast<void>(covers_.unregisterEventHotKey(*held.covers));
    }
    return global_->unregisterEventHotKey(held.global);
}

OSStatus GlobalKeysBesideCovers::forwardPressed(platform::EventHandlerCallRef /*call*/,
                                                const platform::HotKeyEvent* event, void* userData)
{
    return static_cast<GlobalKeysBesideCovers*>(userData)->handlers_.deliver(*event,
                                                                             platform::eventHotKeyPressed);
}

OSStatus GlobalKeysBesideCovers::forwardReleased(platform::EventHandlerCallRef /*call*/,
                                                 const platform::HotKeyEvent* event, void* userData)
{
    return static_cast<GlobalKeysBesideCovers*>(userData)->handlers_.deliver(*event,
                                                                             platform::eventHotKeyReleased);
}

} // namespace lumerest::wayland
