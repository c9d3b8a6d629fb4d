#include "platform/x11/X11HotKeyEventManager.h"

#include "platform/xkb/KeyCodes.h"

// The XKB header names a field `explicit`, which C++ reserves.
#define explicit xkbExplicit
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace lumerest::x11 {

using platform::OSStatus;
namespace eventStatus = platform::eventStatus;

namespace {

template <class Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply> ReplyPtr<Reply> owned(Reply* reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

class XHotKeyEvent final : public platform::HotKeyEvent {
public:
    explicit XHotKeyEvent(platform::HotKeyID id) : id_(id) {}
    [[nodiscard]] OSStatus readHotKeyID(platform::HotKeyID& id) const override
    {
        id = id_;
        return eventStatus::noErr;
    }

private:
    platform::HotKeyID id_;
};

} // namespace

X11HotKeyEventManager::X11HotKeyEventManager(XcbConnection& x) : x_(x)
{
    xcb_connection_t* c = x_.get();
    if (const auto* xkb = xcb_get_extension_data(c, &xcb_xkb_id); xkb && xkb->present) {
        const auto use = owned(xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
        hasXkb_ = use && use->supported;
        xkbFirstEvent_ = xkb->first_event;
    }
    if (hasXkb_) {
        // Held keys then repeat as presses alone, so a press without a release is a repeat.
        constexpr std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        const auto flags = owned(xcb_xkb_per_client_flags_reply(
            c, xcb_xkb_per_client_flags(c, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr));
        detectableAutoRepeat_ = flags && (flags->supported & flag) != 0 && (flags->value & flag) != 0;
        constexpr std::uint16_t kinds = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        constexpr std::uint16_t allParts = 0xff;
        xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, kinds, 0, kinds, allParts, allParts, nullptr);
    }
    masks_ = x_.readModifierMasks();
    events_ = x_.listen([this](const xcb_generic_event_t& event) { handleEvent(event); });
    x_.flush();
}

X11HotKeyEventManager::~X11HotKeyEventManager()
{
    events_.release();
    for (auto& [value, registration] : registrations_) {
        ungrab(registration.xKeycode, registration.grabbed);
    }
    x_.flush();
}

OSStatus X11HotKeyEventManager::installEventHandler(platform::HotKeyEventHandler handler,
                                                      std::span<const platform::EventTypeSpec> types,
                                                      void* userData, platform::EventHandlerRef& ref)
{
    return handlers_.install(handler, types, userData, ref);
}

OSStatus X11HotKeyEventManager::removeEventHandler(platform::EventHandlerRef ref)
{
    return handlers_.remove(ref);
}

OSStatus X11HotKeyEventManager::registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                                      platform::HotKeyID id, platform::HotKeyOptions /*options*/,
                                                      platform::HotKeyRef& ref)
{
    // X grabs are exclusive whatever the options say.
    const auto xKeycode = xkb::xKeycodeForCarbon(keyCode);
    const auto xModifiers = masks_.xModifiersForCarbon(modifiers);
    const xcb_setup_t* setup = xcb_get_setup(x_.get());
    if (!xKeycode || !xModifiers || *xKeycode < setup->min_keycode || *xKeycode > setup->max_keycode) {
        return eventStatus::paramErr;
    }
    const bool ours = std::any_of(registrations_.begin(), registrations_.end(), [&](const auto& entry) {
        return entry.second.xKeycode == *xKeycode && entry.second.xModifiers == *xModifiers;
    });
    if (ours) {
        return eventStatus::eventHotKeyExistsErr;
    }
    Registration registration{keyCode, modifiers, id, *xKeycode, *xModifiers, {}};
    if (const OSStatus status = grab(*xKeycode, *xModifiers, registration.grabbed); status != eventStatus::noErr) {
        return status;
    }
    const std::uint64_t value = nextRef_++;
    registrations_.emplace(value, std::move(registration));
    ref = platform::HotKeyRef{value};
    return eventStatus::noErr;
}

OSStatus X11HotKeyEventManager::unregisterEventHotKey(platform::HotKeyRef ref)
{
    const auto found = registrations_.find(ref.value);
    if (found == registrations_.end()) {
        return eventStatus::eventHotKeyInvalidErr;
    }
    ungrab(found->second.xKeycode, found->second.grabbed);
    down_.erase(found->second.xKeycode);
    registrations_.erase(found);
    x_.flush();
    return eventStatus::noErr;
}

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
    for (const auto cookie : cookies) {
        if (auto* error = xcb_request_check(c, cookie)) {
            if (status == eventStatus::noErr) {
                status = error->error_code == XCB_ACCESS ? eventStatus::eventHotKeyExistsErr : eventStatus::paramErr;
            }
            std::free(error);
        }
    }
    if (x_.hasError()) {
        status = eventStatus::paramErr;
    }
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
    const std::uint8_t type = event.response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        keyPressed(key.detail, key.state);
    } else if (type == XCB_KEY_RELEASE) {
        const auto& key = reinterpret_cast<const xcb_key_release_event_t&>(event);
        keyReleased(key.detail, key.state);
    } else if (type == XCB_MAPPING_NOTIFY) {
        const auto& mapping = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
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

void X11HotKeyEventManager::keyPressed(xcb_keycode_t keycode, std::uint16_t state)
{
    const std::uint16_t significant = masks_.significant(state);
    for (const auto& [value, registration] : registrations_) {
        if (registration.xKeycode != keycode || registration.xModifiers != significant) {
            continue;
        }
        if (!down_.insert(keycode).second) {
            return; // auto-repeat
        }
        // Copied: a handler may unregister this very hot key.
        const platform::HotKeyID id = registration.id;
        deliver(id, platform::eventHotKeyPressed);
        return;
    }
}

void X11HotKeyEventManager::keyReleased(xcb_keycode_t keycode, std::uint16_t state)
{
    if (down_.erase(keycode) == 0) {
        return;
    }
    const std::uint16_t significant = masks_.significant(state);
    for (const auto& [value, registration] : registrations_) {
        if (registration.xKeycode == keycode && registration.xModifiers == significant) {
            const platform::HotKeyID id = registration.id;
            deliver(id, platform::eventHotKeyReleased);
            return;
        }
    }
}

void X11HotKeyEventManager::deliver(platform::HotKeyID id, std::uint32_t eventKind)
{
    const XHotKeyEvent event(id);
    static_cast<void>(handlers_.deliver(event, eventKind));
}

void X11HotKeyEventManager::mappingChanged()
{
    const ModifierMasks fresh = x_.readModifierMasks();
    for (auto& [value, registration] : registrations_) {
        ungrab(registration.xKeycode, registration.grabbed);
    }
    masks_ = fresh;
    down_.clear();
    for (auto& [value, registration] : registrations_) {
        // Still expressible: the Carbon mask was checked when it was registered.
        registration.xModifiers = masks_.xModifiersForCarbon(registration.modifiers).value_or(0);
        // A combination another client took meanwhile stays ungrabbed until the next change.
        static_cast<void>(grab(registration.xKeycode, registration.xModifiers, registration.grabbed));
    }
    x_.flush();
}

} // namespace lumerest::x11
