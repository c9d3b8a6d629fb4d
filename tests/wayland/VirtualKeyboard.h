/*
 * Types keys into a compositor over a Wayland connection of its own. The constructor binds a seat
 * and the virtual keyboard manager, compiles a keymap with xkbcommon and uploads it; type then
 * sends its key events through send. An xkb state on this side follows each key, and the modifier
 * masks sent to the compositor are read from it. The constructor and type end with a roundtrip, so
 * the compositor has handled their requests when they return.
 */
#pragma once

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace lumerest::wayland::testing {

// A keyboard of the test's own on the compositor's first seat, with the evdev US keymap, as a
// real keyboard would be: keys by evdev code, modifiers sent as the keymap computes them.
class VirtualKeyboard {
public:
    static constexpr std::uint32_t leftCtrl = 29;
    static constexpr std::uint32_t leftAlt = 56;
    static constexpr std::uint32_t leftMeta = 125;
    static constexpr std::uint32_t leftShift = 42;
    static constexpr std::uint32_t keyB = 48;
    static constexpr std::uint32_t keyN = 49;
    static constexpr std::uint32_t escape = 1;

    explicit VirtualKeyboard(const std::string& display)
    {
        connection_ = wl_display_connect(display.c_str());
        if (connection_ == nullptr) {
            throw std::runtime_error("no connection for the virtual keyboard");
        }
        registry_ = wl_display_get_registry(connection_);
        // Static because libwayland keeps a pointer to the listener, not a copy, and may use it as
        // long as the registry lives.
        static const wl_registry_listener listener{
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
                auto& self = *static_cast<VirtualKeyboard*>(data);
                const std::string which(interface);
                if (which == "wl_seat" && self.seat_ == nullptr) {
                    self.seat_ =
                        static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
                } else if (which == "zwp_virtual_keyboard_manager_v1") {
                    self.manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                        wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
                }
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry_, &listener, this);
        // The globals arrive as events, so seat_ and manager_ stay null until this roundtrip has
        // dispatched them.
        wl_display_roundtrip(connection_);
        if (seat_ == nullptr || manager_ == nullptr) {
            throw std::runtime_error("the compositor offers no virtual keyboards");
        }
        context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        keymap_ = xkb_keymap_new_from_names(context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        state_ = xkb_state_new(keymap_);
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
        char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
        // The terminating zero is part of the keymap text handed over, so it counts in both the
        // write and the size sent.
        const std::size_t size = std::strlen(text) + 1;
        const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, text, size) != static_cast<ssize_t>(size)) {
            throw std::runtime_error("no keymap memory");
        }
        std::free(text);
        // The protocol wants a keymap before any key or modifiers request. libwayland duplicates
        // the descriptor when it queues the request, so ours can be closed right after.
        zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<std::uint32_t>(size));
        ::close(fd);
        wl_display_roundtrip(connection_);
    }
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;
    ~VirtualKeyboard()
    {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        // The manager has no destructor request: its proxy goes alone.
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
        wl_seat_destroy(seat_);
        wl_registry_destroy(registry_);
        // Sends the destroy requests and lets the compositor act on them before the connection
        // goes.
        wl_display_roundtrip(connection_);
        xkb_state_unref(state_);
        xkb_keymap_unref(keymap_);
        xkb_context_unref(context_);
        wl_display_disconnect(connection_);
    }

    // Holds the modifiers, presses and releases `key`, then lets the modifiers go.
    void type(std::initializer_list<std::uint32_t> modifiers, std::uint32_t key)
    {
        // type({leftMeta, leftShift}, keyB) sends 125 down, 42 down, 48 down, 48 up, 125 up, 42
        // up: modifiers are released in the order they were pressed. An empty list sends the key
        // alone.
        for (const auto modifier : modifiers) {
            send(modifier, true);
        }
        send(key, true);
        send(key, false);
        for (const auto modifier : modifiers) {
            send(modifier, false);
        }
        wl_display_roundtrip(connection_);
    }

private:
    void send(std::uint32_t key, bool down)
    {
        // The time is a counter, not a clock: each key event is stamped one later than the last.
        zwp_virtual_keyboard_v1_key(keyboard_, time_++, key,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        // XKB keycodes are evdev codes plus 8, so leftCtrl is 29 in the request above and 37 here.
        // The update has to come before the masks are read: with leftCtrl down, the depressed mask
        // then already holds Control.
        xkb_state_update_key(state_, key + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        zwp_virtual_keyboard_v1_modifiers(keyboard_,
                                          xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(state_, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(state_, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE));
    }

    wl_display* connection_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    std::uint32_t time_ = 1;
};

} // namespace lumerest::wayland::testing
