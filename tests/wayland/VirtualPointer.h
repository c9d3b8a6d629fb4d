/*
 * Drives a virtual pointer in a compositor over a Wayland connection of its own. The constructor
 * binds the manager through the registry and creates the pointer; moveTo, click and scroll send
 * their events, close them with a frame and wait for a roundtrip, so the compositor has handled
 * them on return. click and scroll carry no position and act where the pointer already is, so
 * moveTo comes first.
 */
#pragma once

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace lumerest::wayland::testing {

// A pointer of the test's own on the compositor's seat: moved to a place of the output
// layout, clicked and scrolled there.
class VirtualPointer {
public:
    static constexpr std::uint32_t left = 0x110;
    static constexpr std::uint32_t right = 0x111;

    // `width` and `height`: the layout's extent, which absolute motion is measured in.
    VirtualPointer(const std::string& display, std::uint32_t width, std::uint32_t height)
        : width_(width), height_(height)
    {
        connection_ = wl_display_connect(display.c_str());
        if (connection_ == nullptr) {
            throw std::runtime_error("no connection for the virtual pointer");
        }
        registry_ = wl_display_get_registry(connection_);
        static const wl_registry_listener listener{
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
                auto& self = *static_cast<VirtualPointer*>(data);
                if (std::string(interface) == "zwlr_virtual_pointer_manager_v1") {
                    self.manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                        wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
                }
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry_, &listener, this);
        // Dispatches the registry's globals; manager_ is still null before this.
        wl_display_roundtrip(connection_);
        if (manager_ == nullptr) {
            throw std::runtime_error("the compositor offers no virtual pointers");
        }
        // A null seat leaves the choice of seat to the compositor.
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, nullptr);
        wl_display_roundtrip(connection_);
    }
    VirtualPointer(const VirtualPointer&) = delete;
    VirtualPointer& operator=(const VirtualPointer&) = delete;
    ~VirtualPointer()
    {
        zwlr_virtual_pointer_v1_destroy(pointer_);
        zwlr_virtual_pointer_manager_v1_destroy(manager_);
        wl_registry_destroy(registry_);
        wl_display_roundtrip(connection_);
        wl_display_disconnect(connection_);
    }

    void moveTo(std::uint32_t x, std::uint32_t y)
    {
        // The position is a fraction of the extent: with 1280 by 720, moveTo(640, 360) lands
        // halfway across and halfway down.
        zwlr_virtual_pointer_v1_motion_absolute(pointer_, time_++, x, y, width_, height_);
        zwlr_virtual_pointer_v1_frame(pointer_);
        wl_display_roundtrip(connection_);
    }

    void click(std::uint32_t button)
    {
        // Press and release each get a frame and a time of their own, so they arrive as two
        // separate steps in order, as from a real button.
        zwlr_virtual_pointer_v1_button(pointer_, time_++, button, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(pointer_);
        zwlr_virtual_pointer_v1_button(pointer_, time_++, button, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer_);
        wl_display_roundtrip(connection_);
    }

    void scroll()
    {
        // A positive vertical value scrolls down. The protocol carries it as 24.8 fixed point, so
        // 10 goes out as 2560.
        zwlr_virtual_pointer_v1_axis(pointer_, time_++, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                     wl_fixed_from_int(10));
        zwlr_virtual_pointer_v1_frame(pointer_);
        wl_display_roundtrip(connection_);
    }

private:
    std::uint32_t width_;
    std::uint32_t height_;
    wl_display* connection_ = nullptr;
    wl_registry* registry_ = nullptr;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    std::uint32_t time_ = 1;
};

} // namespace lumerest::wayland::testing
