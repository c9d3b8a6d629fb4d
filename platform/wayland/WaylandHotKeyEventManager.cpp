/*
 * Turns registered key combinations into hot key events that arrive by two routes. The constructor
 * hooks the covers' keyboard and then tries to open two sway connections, one for requests and one
 * for events. A registration goes through translate(), which fills in its key data, and bind(),
 * which asks sway for a binding when both connections are open. Presses then come back through
 * swayEvent() or keyStroke(), and both end in fire(). The bound flag of a registration records
 * whether sway currently holds a binding made here, so it steers unbinding, event matching and
 * what happens after a reload or a lost socket.
 */
#include "platform/wayland/WaylandHotKeyEventManager.h"

#include "platform/wayland/SwayBindings.h"
#include "platform/xkb/KeyCodes.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace lumerest::wayland {

using platform::OSStatus;
namespace eventStatus = platform::eventStatus;

namespace {

// X keycodes are the kernel's evdev codes plus 8. The B key is evdev 48 and X keycode 56, for
// example.
constexpr std::uint32_t evdevOffset = 8;

} // namespace

// A failed sway connection is no error here: swayProblem_ keeps the reason, and the key handler,
// installed first, still serves the covers' keyboard.
WaylandHotKeyEventManager::WaylandHotKeyEventManager(
    WaylandConnection& wayland, platform::MainLoop& loop, const std::string& swaySocket,
    std::set<std::pair<platform::FourCharCode, std::uint32_t>> alwaysActive)
    : wayland_(wayland), loop_(loop), swaySocket_(swaySocket), alwaysActive_(std::move(alwaysActive))
{
    wayland_.setKeyHandler([this](const KeyStroke& stroke) { keyStroke(stroke); });
    connectSway();
}

// The key handler captures a bare this, so it goes first. Unbinding has to happen here in the
// body, while commands_ still exists; its outcome is ignored because nothing could act on it any
// more.
WaylandHotKeyEventManager::~WaylandHotKeyEventManager()
{
    wayland_.setKeyHandler(nullptr);
    for (const Registration& registration : registrations()) {
        if (registration.bound) {
            static_cast<void>(runCommand(sway::unbindCommand(registration.combo, registration.inhibited)));
        }
    }
}

void WaylandHotKeyEventManager::connectSway()
{
    if (swaySocket_.empty()) {
        swayProblem_ = "this compositor offers no sway IPC socket (SWAYSOCK is not set).";
        return;
    }
    // Events get a connection of their own, so a reply awaited on commands_ is not mixed with
    // binding events. Neither connection is stored until both have opened, which leaves no
    // half-connected state when one fails.
    auto commands = swayipc::Connection::open(swaySocket_);
    auto events = swayipc::Connection::open(swaySocket_);
    if (auto* problem = std::get_if<std::string>(&commands)) {
        swayProblem_ = *problem;
        return;
    }
    if (auto* problem = std::get_if<std::string>(&events)) {
        swayProblem_ = *problem;
        return;
    }
    commands_ = std::move(std::get<std::unique_ptr<swayipc::Connection>>(commands));
    events_ = std::move(std::get<std::unique_ptr<swayipc::Connection>>(events));
    // The closing callback holds a weak pointer to self_ instead of this. As self_ is the last
    // member declared, it is destroyed first, so a callback that runs while the connections are
    // being torn down finds it expired and does nothing.
    const bool subscribed = events_->subscribe(
        loop_, R"(["binding","workspace","shutdown"])",
        [this](const swayipc::Message& message) { swayEvent(message); },
        [weak = std::weak_ptr<WaylandHotKeyEventManager*>(self_)] {
            if (const auto self = weak.lock()) {
                (*self)->swayClosed();
            }
        });
    // Without the subscription a binding would swallow its key and no press would come back.
    // Dropping both connections makes reach() report the covers' keyboard, and bind() then adds
    // nothing to sway.
    if (!subscribed) {
        swayProblem_ = "sway did not accept a subscription to its key bindings.";
        commands_.reset();
        events_.reset();
    }
}

WaylandHotKeyEventManager::Reach WaylandHotKeyEventManager::reach() const
{
    return commands_ && events_ && commands_->isOpen() && events_->isOpen() ? Reach::compositorBindings
                                                                            : Reach::coverKeyboardOnly;
}

std::optional<std::string> WaylandHotKeyEventManager::limitation() const
{
    if (reach() == Reach::compositorBindings) {
        return std::nullopt;
    }
    // An empty swayProblem_ here means that a socket has closed but swayClosed() has not run yet.
    return swayProblem_.empty() ? std::string("sway’s IPC socket went away.") : swayProblem_;
}

// Returns true when sway carried the command out. A missing or failed reply leaves its reason in
// lastRefusal_; a closed connection returns false and leaves the earlier text there.
bool WaylandHotKeyEventManager::runCommand(const std::string& command)
{
    if (!commands_ || !commands_->isOpen()) {
        return false;
    }
    const auto reply = commands_->request(swayipc::type::runCommand, command);
    if (!reply) {
        lastRefusal_ = "sway did not answer “" + command + "”.";
        return false;
    }
    const auto result = swayipc::parseCommandReply(*reply);
    if (!result.success) {
        lastRefusal_ = result.error;
    }
    return result.success;
}

// Fills in what both routes need, before bind() uses it. The combination text is for sway, and the
// evdev code is what keyStroke() compares. A key or modifier set without a translation gives
// paramErr and leaves these fields untouched.
OSStatus WaylandHotKeyEventManager::translate(Registration& wanted)
{
    const auto combo = sway::combination(wanted.keyCode, wanted.modifiers);
    const auto xKeycode = xkb::xKeycodeForCarbon(wanted.keyCode);
    if (!combo || !xKeycode) {
        return eventStatus::paramErr;
    }
    // Back from X to evdev numbering: X keycode 56 becomes 48.
    wanted.evdevKey = *xKeycode - evdevOffset;
    wanted.combo = *combo;
    // Stored with the registration because the unbind command is built from the same flag as the
    // bind command.
    wanted.inhibited = alwaysActive_.contains({wanted.id.signature, wanted.id.id});
    return eventStatus::noErr;
}

OSStatus WaylandHotKeyEventManager::bind(Registration& wanted)
{
    // Success with bound still false: the registration stays usable through the covers' keyboard.
    if (reach() != Reach::compositorBindings) {
        return eventStatus::noErr;
    }
    // sway replaces a binding of the same keys without a word, so the user's own come first.
    if (const auto users = configuredCommand(wanted.combo, wanted.evdevKey + evdevOffset)) {
        // Bound by the user to Lumerest's own command for this key: it works through the
        // command line, so the key is there, and a binding of ours would only replace theirs.
        const auto action = sway::lumerestAction(wanted.id);
        if (action && sway::runsLumerest(*users, *action)) {
            return eventStatus::noErr;
        }
        lastRefusal_ = "sway’s configuration binds " + wanted.combo + " already.";
        return eventStatus::eventHotKeyExistsErr;
    }
    if (!runCommand(sway::bindCommand(wanted.combo, wanted.id, wanted.inhibited))) {
        return eventStatus::eventHotKeyExistsErr;
    }
    // Set after sway has accepted, so the flag never claims a combination that belongs to the
    // user's configuration.
    wanted.bound = true;
    return eventStatus::noErr;
}

// Fetches the configuration from sway on each call, so the answer reflects what sway reports now.
// A missing reply or unexpected JSON counts as no binding found.
std::optional<std::string> WaylandHotKeyEventManager::configuredCommand(const std::string& combo,
                                                                        std::uint32_t xKeycode)
{
    if (reach() != Reach::compositorBindings) {
        return std::nullopt;
    }
    const auto reply = commands_->request(swayipc::type::getConfig, "");
    if (!reply) {
        return std::nullopt;
    }
    // With exceptions turned off, broken JSON gives a discarded value that fails is_object(). The
    // contains() test must come before the lookup, since operator[] on a const object has
    // undefined behaviour for a missing key.
    const auto parsed = nlohmann::json::parse(*reply, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("config") || !parsed["config"].is_string()) {
        return std::nullopt;
    }
    return sway::configBinding(parsed["config"].get<std::string>(), combo, xKeycode);
}

// Applies the same test as bind() but changes nothing in sway, so it can be asked before
// registering. A combination that cannot be translated gives an empty result, as does one the user
// bound to this program's own command for the id.
std::optional<std::string> WaylandHotKeyEventManager::shadowingBinding(std::uint32_t carbonKeyCode,
                                                                       std::uint32_t carbonModifiers,
                                                                       platform::HotKeyID id)
{
    const auto combo = sway::combination(carbonKeyCode, carbonModifiers);
    const auto xKeycode = xkb::xKeycodeForCarbon(carbonKeyCode);
    if (!combo || !xKeycode) {
        return std::nullopt;
    }
    auto users = configuredCommand(*combo, *xKeycode);
    const auto action = sway::lumerestAction(id);
    if (users && action && sway::runsLumerest(*users, *action)) {
        return std::nullopt;
    }
    return users;
}

OSStatus WaylandHotKeyEventManager::release(Registration& gone)
{
    // An unbound registration sends nothing, because the combination in sway may be the user's
    // own.
    if (gone.bound) {
        static_cast<void>(runCommand(sway::unbindCommand(gone.combo, gone.inhibited)));
    }
    return eventStatus::noErr;
}

// Runs while the event connection is being read, so work that sends requests or closes connections
// is posted to the loop. Payloads of an unexpected shape are dropped.
void WaylandHotKeyEventManager::swayEvent(const swayipc::Message& message)
{
    const auto parsed = nlohmann::json::parse(message.payload, nullptr, false);
    if (!parsed.is_object()) {
        return;
    }
    const std::string change = parsed.contains("change") && parsed["change"].is_string()
                                   ? parsed["change"].get<std::string>()
                                   : std::string();
    switch (message.type) {
    case swayipc::type::bindingEvent: {
        if (!parsed.contains("binding") || !parsed["binding"].is_object()) {
            return;
        }
        const auto& binding = parsed["binding"];
        if (!binding.contains("command") || !binding["command"].is_string()) {
            return;
        }
        const auto id = sway::parseBindingCommand(binding["command"].get<std::string>());
        if (!id) {
            return;
        }
        // Events also arrive for bindings made elsewhere, so the id must belong to a registration
        // that is bound here. This route reports presses alone; releases come from keyStroke().
        if (findWhere([&](const Registration& held) { return held.bound && held.id == *id; }) != nullptr) {
            static_cast<void>(fire(*id, platform::eventHotKeyPressed));
        }
        return;
    }
    case swayipc::type::workspaceEvent:
        if (change == "reload") {
            // A reload starts from the configuration file: our bindings are gone.
            loop_.post([weak = std::weak_ptr<WaylandHotKeyEventManager*>(self_)] {
                if (const auto self = weak.lock()) {
                    (*self)->rebind();
                }
            });
        }
        return;
    case swayipc::type::shutdownEvent:
        // Later: this runs inside the event connection's own read.
        loop_.post([weak = std::weak_ptr<WaylandHotKeyEventManager*>(self_)] {
            if (const auto self = weak.lock()) {
                (*self)->swayClosed();
            }
        });
        return;
    default:
        return;
    }
}

// Sets bound afresh for each registration after a reload. One whose combination the configuration
// has taken ends up false, and so does one sway refuses.
void WaylandHotKeyEventManager::rebind()
{
    if (reach() != Reach::compositorBindings) {
        return;
    }
    std::string config;
    // One request serves all registrations. If it fails, config stays empty and the loop still
    // tries to bind.
    if (const auto reply = commands_->request(swayipc::type::getConfig, "")) {
        const auto parsed = nlohmann::json::parse(*reply, nullptr, false);
        if (parsed.is_object() && parsed.contains("config") && parsed["config"].is_string()) {
            config = parsed["config"].get<std::string>();
        }
    }
    // The configuration check stands before runCommand() in the && on purpose: when it finds a
    // user's binding, no bind command is sent that would replace it.
    for (Registration& registration : registrations()) {
        const auto xKeycode = registration.evdevKey + evdevOffset;
        // A combination the new configuration binds stays the user's; the covers still see it.
        registration.bound =
            !sway::configBinds(config, registration.combo, xKeycode) &&
            runCommand(sway::bindCommand(registration.combo, registration.id, registration.inhibited));
    }
}

void WaylandHotKeyEventManager::swayClosed()
{
    // A shutdown event and the closing of the socket can both lead here. The first call resets
    // both connections, and the second stops at this test.
    if (!commands_ && !events_) {
        return;
    }
    swayProblem_ = "sway’s IPC socket went away.";
    // The bindings went with the connection, so clearing the flags keeps release() and the
    // destructor from trying to unbind them. Nothing reconnects later, and the registrations live
    // on through the covers' keyboard.
    for (Registration& registration : registrations()) {
        registration.bound = false;
    }
    commands_.reset();
    events_.reset();
}

void WaylandHotKeyEventManager::keyStroke(const KeyStroke& stroke)
{
    // Modifiers must match exactly: a stroke with Shift added does not fire a combination
    // registered without it.
    if (const Registration* registration = findWhere([&](const Registration& held) {
            return held.evdevKey == stroke.evdevKey && held.modifiers == stroke.carbonModifiers;
        })) {
        static_cast<void>(fire(registration->id, stroke.pressed ? platform::eventHotKeyPressed
                                                                : platform::eventHotKeyReleased));
    }
}

} // namespace lumerest::wayland
