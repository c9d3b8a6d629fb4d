/*
 * Keeps hot keys in the registry's in-memory table and adds what tests steer: scripted failures,
 * combinations taken by others and a log of calls. Installing, removing, registering and
 * unregistering go through HotKeyRegistry and are logged with their outcome, while translate() and
 * bind() supply the refusals for a registration. press() finds the combination in the table,
 * checks it against the swallowed and heard ones, then fires the press and the release. A scripted
 * failure is used up once; held and swallowed combinations stay until they are taken back.
 */
#include "platform/sim/SimHotKeyEventManager.h"

#include <algorithm>

namespace lumerest::sim {

using platform::OSStatus;
namespace eventStatus = platform::eventStatus;

OSStatus SimHotKeyEvent::readHotKeyID(platform::HotKeyID& id) const
{
    // On failure `id` keeps whatever the caller had in it.
    if (failure_ != eventStatus::noErr) {
        return failure_;
    }
    id = id_;
    return eventStatus::noErr;
}

// The combination is printed only for the two hot-key calls: key code 49 with modifiers 256 starts
// as "(49, 0x100, ".
std::ostream& operator<<(std::ostream& out, const SimHotKeyEventManager::Call& call)
{
    using Kind = SimHotKeyEventManager::Call::Kind;
    switch (call.kind) {
    case Kind::installEventHandler: out << "installEventHandler"; break;
    case Kind::removeEventHandler: out << "removeEventHandler"; break;
    case Kind::registerEventHotKey: out << "registerEventHotKey"; break;
    case Kind::unregisterEventHotKey: out << "unregisterEventHotKey"; break;
    }
    if (call.kind == Kind::registerEventHotKey || call.kind == Kind::unregisterEventHotKey) {
        const std::ios_base::fmtflags flags = out.flags();
        out << '(' << call.keyCode << ", 0x" << std::hex << call.modifiers << ", 0x"
            << call.id.signature << std::dec << '/' << call.id.id << ')';
        // Puts the caller's number base back, since std::dec above would otherwise outlast this
        // call; the status below is printed in that base too.
        out.flags(flags);
    }
    return out << " -> " << call.status;
}

OSStatus SimHotKeyEventManager::installEventHandler(platform::HotKeyEventHandler handler,
                                                    std::span<const platform::EventTypeSpec> types,
                                                    void* userData, platform::EventHandlerRef& ref)
{
    OSStatus status = eventStatus::noErr;
    // A scripted failure never reaches the registry, so no handler is installed and `ref` is not
    // written, yet the call is still logged.
    if (nextInstallFailure_) {
        status = *nextInstallFailure_;
        nextInstallFailure_.reset();
    } else {
        status = HotKeyRegistry::installEventHandler(handler, types, userData, ref);
    }
    calls_.push_back({Call::Kind::installEventHandler, 0, 0, {}, status});
    return status;
}

OSStatus SimHotKeyEventManager::removeEventHandler(platform::EventHandlerRef ref)
{
    const OSStatus status = HotKeyRegistry::removeEventHandler(ref);
    calls_.push_back({Call::Kind::removeEventHandler, 0, 0, {}, status});
    return status;
}

OSStatus SimHotKeyEventManager::registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                    platform::HotKeyID id,
                                                    platform::HotKeyOptions options,
                                                    platform::HotKeyRef& ref)
{
    // Logged after the registry has answered, with the arguments as passed, so refused
    // registrations appear in calls() as well.
    const OSStatus status = HotKeyRegistry::registerEventHotKey(keyCode, modifiers, id, options, ref);
    calls_.push_back({Call::Kind::registerEventHotKey, keyCode, modifiers, id, status});
    return status;
}

OSStatus SimHotKeyEventManager::unregisterEventHotKey(platform::HotKeyRef ref)
{
    // The registration has to be read before the registry drops it, or the log could not say which
    // combination went. For a reference that is not live the zeros stay.
    Call call{Call::Kind::unregisterEventHotKey, 0, 0, {}, eventStatus::eventHotKeyInvalidErr};
    if (const Registration* held = find(ref)) {
        call.keyCode = held->keyCode;
        call.modifiers = held->modifiers;
        call.id = held->id;
    }
    call.status = HotKeyRegistry::unregisterEventHotKey(ref);
    calls_.push_back(call);
    return call.status;
}

OSStatus SimHotKeyEventManager::translate(Registration& /*wanted*/)
{
    // Fails before anything else is looked at, as a refusal of the system would.
    if (nextRegistrationFailure_) {
        const OSStatus status = *nextRegistrationFailure_;
        nextRegistrationFailure_.reset();
        return status;
    }
    return eventStatus::noErr;
}

OSStatus SimHotKeyEventManager::bind(Registration& wanted)
{
    // Looked at only when registering: holding a combination later leaves a registration we
    // already have in place.
    return heldElsewhere_.contains({wanted.keyCode, wanted.modifiers}) ? eventStatus::eventHotKeyExistsErr
                                                                       : eventStatus::noErr;
}

platform::HotKeyReach SimHotKeyEventManager::reachOf(platform::HotKeyRef ref)
{
    // The answer ignores heard_: a swallowed combination keeps its reach even while it is heard
    // past grabs. A dead reference counts as arriving.
    const Registration* held = find(ref);
    if (held == nullptr) {
        return platform::HotKeyReach::arrives;
    }
    const auto swallowed = swallowed_.find({held->keyCode, held->modifiers});
    return swallowed == swallowed_.end() ? platform::HotKeyReach::arrives : swallowed->second;
}

void SimHotKeyEventManager::hearPastGrabs(std::span<const platform::HotKeyRef> refs)
{
    // Replaces the whole earlier list, so an empty span ends all hearing.
    heard_.assign(refs.begin(), refs.end());
}

void SimHotKeyEventManager::swallowElsewhere(std::uint32_t keyCode, std::uint32_t modifiers,
                                             platform::HotKeyReach reach)
{
    // `arrives` is never stored, so mere presence in swallowed_ means the desktop takes the press;
    // press() relies on that.
    if (reach == platform::HotKeyReach::arrives) {
        swallowed_.erase({keyCode, modifiers});
    } else {
        swallowed_[{keyCode, modifiers}] = reach;
    }
}

void SimHotKeyEventManager::holdElsewhere(std::uint32_t keyCode, std::uint32_t modifiers)
{
    heldElsewhere_.insert({keyCode, modifiers});
}

void SimHotKeyEventManager::releaseElsewhere(std::uint32_t keyCode, std::uint32_t modifiers)
{
    heldElsewhere_.erase({keyCode, modifiers});
}

void SimHotKeyEventManager::failNextHandlerInstallation(OSStatus status)
{
    // There is one slot: a second call before the next installation replaces the first status.
    nextInstallFailure_ = status;
}

void SimHotKeyEventManager::failNextRegistration(OSStatus status)
{
    nextRegistrationFailure_ = status;
}

SimHotKeyEventManager::Press SimHotKeyEventManager::press(std::uint32_t keyCode, std::uint32_t modifiers)
{
    const Registration* ours = registrationFor(keyCode, modifiers);
    if (ours == nullptr) {
        return Press::notOurs;
    }
    // The ability is checked at each press. A swallowed combination named in hearPastGrabs() is
    // delivered, but after setCanHearPastGrabs(false) the same press gives `swallowed`, with
    // heard_ unchanged.
    const bool heard =
        canHearPastGrabs_ && std::find(heard_.begin(), heard_.end(), ours->ref) != heard_.end();
    if (swallowed_.contains({keyCode, modifiers}) && !heard) {
        return Press::swallowed;
    }
    // Copied out: a handler may well unregister the very hot key being pressed.
    const platform::HotKeyID id = ours->id;
    const OSStatus pressed = fire(id, platform::eventHotKeyPressed);
    // The release goes to whoever asked for it, whatever became of the registration meanwhile.
    static_cast<void>(fire(id, platform::eventHotKeyReleased));
    // Only the press decides the result, and any status other than eventNotHandledErr counts as
    // handled, an error from a handler included.
    return pressed == eventStatus::eventNotHandledErr ? Press::unhandled : Press::handled;
}

OSStatus SimHotKeyEventManager::deliver(const platform::HotKeyEvent& event, std::uint32_t eventKind)
{
    // Skips the checks press() makes on swallowed_ and heard_, so a hand-built event needs no
    // matching combination here.
    return HotKeyRegistry::deliver(event, eventKind);
}

std::vector<SimHotKeyEventManager::Registration> SimHotKeyEventManager::registeredHotKeys() const
{
    // A copy, so the caller's list stays as it was when hot keys come or go afterwards.
    std::vector<Registration> live;
    for (const Registration& registration : registrations()) {
        live.push_back(registration);
    }
    return live;
}

bool SimHotKeyEventManager::isRegistered(std::uint32_t keyCode, std::uint32_t modifiers) const
{
    return registrationFor(keyCode, modifiers) != nullptr;
}

std::vector<platform::EventHandlerRef> SimHotKeyEventManager::installedHandlers() const
{
    return handlers().installed();
}

const SimHotKeyEventManager::Registration*
SimHotKeyEventManager::registrationFor(std::uint32_t keyCode, std::uint32_t modifiers) const
{
    // Both numbers must match exactly: key 49 with modifiers 256 does not find key 49 with 768.
    // The result points at the registry's own entry and is null when there is none.
    return findWhere(
        [&](const Registration& held) { return held.keyCode == keyCode && held.modifiers == modifiers; });
}

} // namespace lumerest::sim
