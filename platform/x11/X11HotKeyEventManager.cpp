/*
 * Turns hot-key registrations into passive key grabs on the X root window and delivers their
 * presses and releases. The overrides translate, clashes, bind and release do the X side of a
 * registration, while events from the connection enter through handleEvent. A press can arrive by
 * two paths, as the core event of a grab or as an XInput 2 raw event matched by the chord tracker,
 * and firstReport lets one of them through. Grabs and chords both derive from masks_, so a mapping
 * change rebuilds both.
 */
#include "platform/x11/X11HotKeyEventManager.h"

#include "platform/xkb/KeyCodes.h"

// The XKB header names a field `explicit`, which C++ reserves.
#define explicit xkbExplicit
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace lumerest::x11 {

using platform::OSStatus;
namespace eventStatus = platform::eventStatus;

namespace {

template <class Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// Takes ownership of a reply that xcb allocated with malloc. A null reply gives an empty pointer
// whose deleter never runs, so callers need only a null test.
template <class Reply> ReplyPtr<Reply> owned(Reply* reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

} // namespace

X11HotKeyEventManager::X11HotKeyEventManager(XcbConnection& x) : x_(x)
{
    xcb_connection_t* c = x_.get();
    if (const auto* xkb = xcb_get_extension_data(c, &xcb_xkb_id); xkb && xkb->present) {
        const auto use = owned(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
        // A present extension must still be enabled for this client. Without a supporting answer
        // hasXkb_ stays false, which skips the setup below and the XKB branch of handleEvent.
        hasXkb_ = use && use->supported;
        xkbFirstEvent_ = xkb->first_event;
    }
    if (hasXkb_) {
        // Held keys then repeat as presses alone, so a press without a release is a repeat.
        constexpr std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        const auto flags = owned(xcb_xkb_per_client_flags_reply(
            c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
        // Both bits count: supported says the server knows the flag, value says it is now on for
        // this client.
        detectableAutoRepeat_ = flags && (flags->supported & flag) != 0 && (flags->value & flag) != 0;
        constexpr std::uint16_t kinds = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        constexpr std::uint16_t allParts = 0xff;
        xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, kinds, 0, kinds, allParts, allParts, nullptr);
    }
    if (const auto* xinput = xcb_get_extension_data(c, &xcb_input_id); xinput && xinput->present) {
        // The answer is compared as a major and minor pair: 2.1, 2.2 and 3.0 set hasRawKeys_, 2.0
        // or no reply leaves it false.
        const auto version =
            owned(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
        // Before 2.1 raw events stop while another client grabs the device.
        hasRawKeys_ = version && (version->major_version > 2 ||
                                  (version->major_version == 2 && version->minor_version >= 1));
        xinputOpcode_ = xinput->major_opcode;
    }
    masks_ = x_.readModifierMasks();
    chords_.setMasks(masks_);
    // Listening starts last, because handleEvent relies on masks_, chords_ and the extension
    // fields set above.
    events_ = x_.listen([this](const xcb_generic_event_t& event) { handleEvent(event); });
    x_.flush();
}

X11HotKeyEventManager::~X11HotKeyEventManager()
{
    // The subscription ends first, so no event is handled while the grabs are taken down.
    events_.release();
    selectRawKeys(false);
    for (Registration& registration : registrations()) {
        ungrab(registration.xKeycode, registration.grabbed);
    }
    x_.flush();
}

// Fills in the X key code and modifiers that clashes and bind read. The server would refuse a key
// code outside the range in its setup data, so that is caught here. Both fields are written after
// all checks, so a refused registration keeps its old values.
OSStatus X11HotKeyEventManager::translate(Registration& wanted)
{
    const auto xKeycode = xkb::xKeycodeForCarbon(wanted.keyCode);
    const auto xModifiers = masks_.xModifiersForCarbon(wanted.modifiers);
    const xcb_setup_t* setup = xcb_get_setup(x_.get());
    if (!xKeycode || !xModifiers || *xKeycode < setup->min_keycode || *xKeycode > setup->max_keycode) {
        return eventStatus::paramErr;
    }
    wanted.xKeycode = *xKeycode;
    wanted.xModifiers = *xModifiers;
    return eventStatus::noErr;
}

bool X11HotKeyEventManager::clashes(const Registration& held, const Registration& wanted) const
{
    return held.xKeycode == wanted.xKeycode && held.xModifiers == wanted.xModifiers;
}

OSStatus X11HotKeyEventManager::bind(Registration& wanted)
{
    return grab(wanted.xKeycode, wanted.xModifiers, wanted.grabbed);
}

OSStatus X11HotKeyEventManager::release(Registration& gone)
{
    ungrab(gone.xKeycode, gone.grabbed);
    // If the key is held right now, its release event may not reach us any more. A leftover entry
    // would make the next press of that key pass for auto-repeat.
    down_.erase(gone.xKeycode);
    // The ref must leave heard_ before updateChords, which looks up each value still listed there.
    std::erase(heard_, gone.ref.value);
    updateChords();
    x_.flush();
    return eventStatus::noErr;
}

// Sends the grabs for all variants before checking any, so they share the wait for the server
// instead of costing a round trip each.
OSStatus X11HotKeyEventManager::grab(xcb_keycode_t keycode, std::uint16_t modifiers,
                                       std::vector<std::uint16_t>& grabbed)
{
    xcb_connection_t* c = x_.get();
    const std::vector<std::uint16_t> variants = masks_.lockVariants(modifiers);
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(variants.size());
    for (const std::uint16_t variant : variants) {
        cookies.push_back(xcb_grab_key_checked(c, 0, x_.root(), variant, keycode, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    }
    // Checked requests: every answer is known before this returns.
    OSStatus status = eventStatus::noErr;
    // The first error decides the status, but the loop runs on because each error is a heap block
    // to free. Answers of success, XCB_ACCESS, success give eventHotKeyExistsErr.
    for (const auto cookie : cookies) {
        if (auto* error = xcb_request_check(c, cookie)) {
            if (status == eventStatus::noErr) {
                status = error->error_code == XCB_ACCESS ? eventStatus::eventHotKeyExistsErr : eventStatus::paramErr;
            }
            std::free(error);
        }
    }
    // On a broken connection xcb_request_check can return null, which looks like success, so the
    // connection itself is asked too.
    if (x_.hasError()) {
        status = eventStatus::paramErr;
    }
    // Recorded even after a failure, because ungrab works from this list and then empties it.
    grabbed = variants;
    if (status != eventStatus::noErr) {
        // Only our own grabs go: another client's grab of the same variant stays its own.
        ungrab(keycode, grabbed);
        x_.flush();
    }
    return status;
}

void X11HotKeyEventManager::ungrab(xcb_keycode_t keycode, std::vector<std::uint16_t>& grabbed)
{
    for (const std::uint16_t variant : grabbed) {
        xcb_ungrab_key(x_.get(), keycode, x_.root(), variant);
    }
    grabbed.clear();
}

void X11HotKeyEventManager::handleEvent(const xcb_generic_event_t& event)
{
    // The top bit marks events sent by another client through SendEvent; without it the type
    // compares equal either way.
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        keyPressed(key.detail, key.state, key.time);
        if (rawSelected_) {
            // While a grab of ours is active the server sends us its keys' raw events no more.
            readHeldKeys();
            // keyPressed may have delivered this press already. The tracker must still learn that
            // the key is down, and firstReport stops the second delivery.
            trackPress(key.detail, key.time);
        }
    } else if (type == XCB_KEY_RELEASE) {
        const auto& key = reinterpret_cast<const xcb_key_release_event_t&>(event);
        keyReleased(key.detail, key.state);
        readHeldKeys();
        chords_.release(key.detail);
    } else if (type == XCB_GE_GENERIC && rawSelected_) {
        rawKey(event);
    } else if (type == XCB_MAPPING_NOTIFY) {
        const auto& mapping = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
        // A changed pointer button mapping leaves key codes and modifiers alone, so no regrab is
        // needed.
        if (mapping.request != XCB_MAPPING_POINTER) {
            mappingChanged();
        }
    } else if (hasXkb_ && type == xkbFirstEvent_) {
        // XKB events share one event code; the kind is in the second byte.
        const std::uint8_t kind = event.pad0;
        if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY) {
            mappingChanged();
        }
    }
}

// Reports the press of a registered combination, with lock states ignored. The key enters down_
// before firstReport is asked, so a press that the raw path delivered first can still report its
// release.
void X11HotKeyEventManager::keyPressed(xcb_keycode_t keycode, std::uint16_t state, xcb_timestamp_t time)
{
    const std::uint16_t significant = masks_.significant(state);
    const Registration* registration = findWhere(
        [&](const Registration& held) { return held.xKeycode == keycode && held.xModifiers == significant; });
    if (registration == nullptr || !down_.insert(keycode).second /* auto-repeat */ ||
        !firstReport(time, keycode)) {
        return;
    }
    static_cast<void>(fire(registration->id, platform::eventHotKeyPressed));
}

// Reports a release only for a key in down_. The entry goes before the modifiers are compared, so
// the next press counts as new even when no registration matches the state at release.
void X11HotKeyEventManager::keyReleased(xcb_keycode_t keycode, std::uint16_t state)
{
    if (down_.erase(keycode) == 0) {
        return;
    }
    const std::uint16_t significant = masks_.significant(state);
    if (const Registration* registration = findWhere([&](const Registration& held) {
            return held.xKeycode == keycode && held.xModifiers == significant;
        })) {
        static_cast<void>(fire(registration->id, platform::eventHotKeyReleased));
    }
}

void X11HotKeyEventManager::mappingChanged()
{
    const ModifierMasks fresh = x_.readModifierMasks();
    // All old grabs go before any new one is made. One hot key's new modifiers can equal another's
    // old ones on the same key, and ungrabbing those later would remove the fresh grab.
    for (Registration& registration : registrations()) {
        ungrab(registration.xKeycode, registration.grabbed);
    }
    masks_ = fresh;
    chords_.setMasks(masks_);
    down_.clear();
    for (Registration& registration : registrations()) {
        // Still expressible: the Carbon mask was checked when it was registered.
        registration.xModifiers = masks_.xModifiersForCarbon(registration.modifiers).value_or(0);
        // A combination another client took meanwhile stays ungrabbed until the next change.
        static_cast<void>(grab(registration.xKeycode, registration.xModifiers, registration.grabbed));
    }
    // Chords hold copies of the X modifiers, so they are rebuilt after the loop has assigned the
    // new ones.
    updateChords();
    x_.flush();
}

platform::HotKeyReach X11HotKeyEventManager::reachOf(platform::HotKeyRef ref)
{
    const Registration* registration = find(ref);
    if (registration == nullptr || (registration->xModifiers & masks_.command) == 0) {
        return platform::HotKeyReach::arrives;
    }
    xcb_connection_t* c = x_.get();
    // A passive grab of a Super key with any modifiers takes the keyboard the moment Super goes
    // down, so nothing pressed with it reaches us. Trying the same grab tells whether one exists.
    bool taken = false;
    for (const std::uint8_t keycode : masks_.keysSetting(masks_.command)) {
        auto* error = xcb_request_check(c, xcb_grab_key_checked(c, 0, x_.root(), XCB_MOD_MASK_ANY, keycode,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error == nullptr) {
            xcb_ungrab_key(c, keycode, x_.root(), XCB_MOD_MASK_ANY);
        } else {
            // Only an access error means that another client holds the key; other errors leave the
            // result alone. One refused key is enough, even if a second Super key is free.
            taken = taken || error->error_code == XCB_ACCESS;
            std::free(error);
        }
    }
    x_.flush();
    if (taken) {
        return platform::HotKeyReach::takenByAnotherGrab;
    }
    // mutter (and GNOME Shell on it) grabs Super through XInput 2 for its overlay key, which the
    // core grab above cannot see.
    const std::string name = x_.windowManagerName();
    if (name.starts_with("Mutter") || name == "GNOME Shell") {
        return platform::HotKeyReach::takenByWindowManager;
    }
    return platform::HotKeyReach::arrives;
}

// Replaces the whole list and drops refs that are not registered. An empty span therefore ends the
// raw event selection through updateChords.
void X11HotKeyEventManager::hearPastGrabs(std::span<const platform::HotKeyRef> refs)
{
    heard_.clear();
    for (const platform::HotKeyRef ref : refs) {
        if (holds(ref)) {
            heard_.push_back(ref.value);
        }
    }
    updateChords();
}

// Rebuilds the tracker's chords from heard_ and keeps raw events selected only while there is a
// chord to match. The server gets a request only when that need changes.
void X11HotKeyEventManager::updateChords()
{
    std::vector<KeyChordTracker::Chord> chords;
    for (const std::uint64_t value : heard_) {
        if (const Registration* registration = find(platform::HotKeyRef{value})) {
            chords.push_back({registration->xKeycode, registration->xModifiers, registration->id});
        }
    }
    const bool wanted = hasRawKeys_ && !chords.empty();
    chords_.setChords(std::move(chords));
    if (wanted != rawSelected_) {
        selectRawKeys(wanted);
    }
}

void X11HotKeyEventManager::selectRawKeys(bool on)
{
    if (!hasRawKeys_ || on == rawSelected_ || x_.hasError()) {
        return;
    }
    xcb_connection_t* c = x_.get();
    // The request expects the mask words directly behind the header, and the 1 counts one 32-bit
    // word. A zero mask ends the selection.
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                on ? std::uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE}
                   : 0u};
    // Unchecked, and the keymap read when the first key event needs it: a blackout's covers wait
    // for no round trip of ours.
    xcb_input_xi_select_events(c, x_.root(), 1, &selection.head);
    rawSelected_ = on;
    reported_.clear();
    if (heldKeys_) {
        // A reply that will not be collected must be discarded, or xcb would keep it queued.
        xcb_discard_reply(c, heldKeys_->sequence);
        heldKeys_.reset();
    }
    if (on) {
        // Keys already down count: the blackout key's modifiers may still be held.
        heldKeys_ = xcb_query_keymap(c);
        chords_.reset({});
    }
    x_.flush();
}

void X11HotKeyEventManager::readHeldKeys()
{
    if (!heldKeys_) {
        return;
    }
    const auto keymap = owned(xcb_query_keymap_reply(x_.get(), *heldKeys_, nullptr));
    heldKeys_.reset();
    std::vector<std::uint8_t> held;
    if (keymap) {
        for (std::size_t keycode = 0; keycode < 256; ++keycode) {
            // The keymap is 32 bytes with one bit per key code: code 38 is bit 6 of byte 4.
            if ((keymap->keys[keycode / 8] & (1u << (keycode % 8))) != 0) {
                held.push_back(static_cast<std::uint8_t>(keycode));
            }
        }
    }
    // Without a reply the list is empty, and the tracker starts with no key held.
    chords_.reset(held);
}

void X11HotKeyEventManager::rawKey(const xcb_generic_event_t& event)
{
    const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
    // Generic events of all extensions share one type, so the opcode must match before the event
    // is read as an XInput one.
    if (generic.extension != xinputOpcode_) {
        return;
    }
    const auto& raw = reinterpret_cast<const xcb_input_raw_key_press_event_t&>(event);
    // Raw events carry the key code in 32 bits, and the cast below would turn 294 into 38, a
    // different key.
    if (raw.detail > 0xff) {
        return;
    }
    const auto keycode = static_cast<xcb_keycode_t>(raw.detail);
    // The snapshot is older than this event, so it is applied first; afterwards it would overwrite
    // the change.
    readHeldKeys();
    if (generic.event_type == XCB_INPUT_RAW_KEY_RELEASE) {
        chords_.release(keycode);
        return;
    }
    if (generic.event_type != XCB_INPUT_RAW_KEY_PRESS ||
        (raw.flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0) {
        return;
    }
    trackPress(keycode, raw.time);
}

void X11HotKeyEventManager::trackPress(xcb_keycode_t keycode, xcb_timestamp_t time)
{
    // The tracker takes a key that is down already as a repeat, so the raw and the core report
    // of one press complete a combination once.
    if (const auto id = chords_.press(keycode); id && firstReport(time, keycode)) {
        static_cast<void>(fire(*id, platform::eventHotKeyPressed));
    }
}

// Recognises one press by its server time and key. If keyPressed records {5000, 38}, a raw report
// with the same pair returns false, while {5100, 38} is a new press. Without raw events there is
// one source, so nothing is recorded.
bool X11HotKeyEventManager::firstReport(xcb_timestamp_t time, xcb_keycode_t keycode)
{
    if (!rawSelected_) {
        return true;
    }
    const std::pair<xcb_timestamp_t, xcb_keycode_t> press{time, keycode};
    if (std::find(reported_.begin(), reported_.end(), press) != reported_.end()) {
        return false;
    }
    constexpr std::size_t remembered = 8;
    // The list stays at eight entries: a ninth press pushes out the oldest.
    if (reported_.size() == remembered) {
        reported_.erase(reported_.begin());
    }
    reported_.push_back(press);
    return true;
}

} // namespace lumerest::x11
