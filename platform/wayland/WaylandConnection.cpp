/*
 * Runs a Wayland client connection on the main loop and turns compositor events into calls on
 * registered handlers. Static listener tables pass libwayland's callbacks to member functions,
 * with the connection as user data. open() does two roundtrips, so the globals and the seat's
 * first state are known before the caller gets the object. After that beforeWaiting() and
 * readable() share the read through prepared_, which marks an announced read that must be finished
 * or cancelled before a roundtrip may read. Failures meet in connectionBroke(), and lost_ then
 * stops further reads, flushes and roundtrips.
 */
#include "platform/wayland/WaylandConnection.h"

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "platform/wayland/LayerShell.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace lumerest::wayland {

namespace {

WaylandConnection& owner(void* data)
{
    return *static_cast<WaylandConnection*>(data);
}

const wl_registry_listener registryListener{
    [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
        owner(data).global(name, interface, version);
    },
    [](void* data, wl_registry*, std::uint32_t name) { owner(data).globalRemoved(name); },
};

// The seat's name is of no use here, but its slot must be filled: libwayland aborts when an event
// arrives for a null listener entry.
const wl_seat_listener seatListener{
    [](void* data, wl_seat*, std::uint32_t capabilities) { owner(data).seatCapabilities(capabilities); },
    [](void*, wl_seat*, const char*) {},
};

// Coordinates arrive as 24.8 fixed point and become doubles here: 2688 turns into 10.5. Scrolling
// is reported from the axis event alone and without its amount; the empty entries take the events
// that go with it.
const wl_pointer_listener pointerListener{
    [](void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
        owner(data).pointerEnter(serial, surface, wl_fixed_to_double(x), wl_fixed_to_double(y));
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface) { owner(data).pointerLeave(surface); },
    [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        owner(data).pointerMotion(wl_fixed_to_double(x), wl_fixed_to_double(y));
    },
    [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t state) {
        owner(data).pointerButton(button, state);
    },
    [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) { owner(data).pointerAxis(); },
    [](void*, wl_pointer*) {},
    [](void*, wl_pointer*, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
#ifdef WL_POINTER_AXIS_VALUE120_SINCE_VERSION
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
#endif
};

// Enter and leave do nothing, so keyboard focus is not tracked and key() serves whichever surface
// holds it. Repeat information is dropped too: no repeats are generated here for a held key.
const wl_keyboard_listener keyboardListener{
    [](void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
        owner(data).keymap(format, fd, size);
    },
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
        owner(data).key(key, state);
    },
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
       std::uint32_t locked,
       std::uint32_t group) { owner(data).modifiers(depressed, latched, locked, group); },
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

// Binds at the lower of the two versions: offered 9 and wanted 5 gives 5, offered 3 gives 3.
// Asking for more than is offered is a protocol error, and going above `wanted` could bring events
// the listeners do not expect.
template <class Proxy>
Proxy* bind(wl_registry* registry, std::uint32_t name, const wl_interface* interface, std::uint32_t offered,
            std::uint32_t wanted)
{
    return static_cast<Proxy*>(wl_registry_bind(registry, name, interface, std::min(offered, wanted)));
}

} // namespace

std::variant<std::unique_ptr<WaylandConnection>, std::string>
WaylandConnection::open(platform::MainLoop& loop, const char* display)
{
    const char* name = display != nullptr ? display : std::getenv("WAYLAND_DISPLAY");
    // An empty name counts as none, whether it came from the argument or the environment. Null
    // must not go on to wl_display_connect, which would then choose a socket by itself.
    if (name == nullptr || *name == '\0') {
        return std::string("No Wayland compositor is named in WAYLAND_DISPLAY.");
    }
    wl_display* connection = wl_display_connect(name);
    if (connection == nullptr) {
        return "Couldn’t connect to the Wayland compositor “" + std::string(name) +
               "”: " + std::strerror(errno) + ".";
    }
    // The constructor is private, so std::make_unique could not call it. From here on the object
    // owns the display, and the early return below disconnects through the destructor.
    std::unique_ptr<WaylandConnection> result(new WaylandConnection(loop, connection));
    // The first roundtrip brings the globals, the second what binding them sent (the seat's
    // capabilities, the outputs' first state).
    if (!result->roundtrip() || !result->roundtrip()) {
        return "The Wayland compositor “" + std::string(name) + "” closed the connection at once.";
    }
    return result;
}

WaylandConnection::WaylandConnection(platform::MainLoop& loop, wl_display* display)
    : loop_(loop), display_(display)
{
    xkbContext_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    readWatch_ = loop_.watchReadable(wl_display_get_fd(display_), [this] { readable(); });
    waitWatch_ = loop_.beforeWaiting([this] { beforeWaiting(); });
}

// Order matters: the loop callbacks stop first, then an announced read is cancelled, as libwayland
// wants each one matched by a read or a cancel. Proxies and the queue go before the display they
// depend on.
WaylandConnection::~WaylandConnection()
{
    readWatch_.release();
    waitWatch_.release();
    if (prepared_) {
        wl_display_cancel_read(display_);
    }
    if (keyboard_ != nullptr) {
        wl_keyboard_destroy(keyboard_);
    }
    if (pointer_ != nullptr) {
        wl_pointer_destroy(pointer_);
    }
    if (seat_ != nullptr) {
        wl_seat_destroy(seat_);
    }
    if (idleInhibitManager_ != nullptr) {
        zwp_idle_inhibit_manager_v1_destroy(idleInhibitManager_);
    }
    if (xdgOutputManager_ != nullptr) {
        zxdg_output_manager_v1_destroy(xdgOutputManager_);
    }
    if (layerShell_ != nullptr) {
        // The destroy request exists only from a certain protocol version on. Sending it on an
        // older binding would be a protocol error, so there the proxy is freed on our side alone.
        if (layerShellVersion_ >= ZWLR_LAYER_SHELL_V1_DESTROY_SINCE_VERSION) {
            zwlr_layer_shell_v1_destroy(layerShell_);
        } else {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(layerShell_));
        }
    }
    if (shm_ != nullptr) {
        wl_shm_destroy(shm_);
    }
    if (compositor_ != nullptr) {
        wl_compositor_destroy(compositor_);
    }
    wl_registry_destroy(registry_);
    if (privateQueue_ != nullptr) {
        wl_event_queue_destroy(privateQueue_);
    }
    if (xkbState_ != nullptr) {
        xkb_state_unref(xkbState_);
    }
    if (xkbKeymap_ != nullptr) {
        xkb_keymap_unref(xkbKeymap_);
    }
    if (xkbContext_ != nullptr) {
        xkb_context_unref(xkbContext_);
    }
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

// Runs during open() and again whenever a global appears later. The null checks keep the first of
// each kind, so a second seat stays unbound; outputs are collected without limit.
void WaylandConnection::global(std::uint32_t name, const char* interface, std::uint32_t version)
{
    const std::string_view which(interface);
    if (which == wl_compositor_interface.name && compositor_ == nullptr) {
        compositor_ = bind<wl_compositor>(registry_, name, &wl_compositor_interface, version, 4);
    } else if (which == wl_shm_interface.name && shm_ == nullptr) {
        shm_ = bind<wl_shm>(registry_, name, &wl_shm_interface, version, 1);
    } else if (which == wl_seat_interface.name && seat_ == nullptr) {
        seat_ = bind<wl_seat>(registry_, name, &wl_seat_interface, version, 5);
        seatName_ = name;
        wl_seat_add_listener(seat_, &seatListener, this);
    } else if (which == zwlr_layer_shell_v1_interface.name && layerShell_ == nullptr) {
        layerShellVersion_ = std::min(version, 4u);
        layerShell_ = bind<zwlr_layer_shell_v1>(registry_, name, &zwlr_layer_shell_v1_interface, version, 4);
    } else if (which == zxdg_output_manager_v1_interface.name && xdgOutputManager_ == nullptr) {
        xdgOutputManager_ =
            bind<zxdg_output_manager_v1>(registry_, name, &zxdg_output_manager_v1_interface, version, 3);
    } else if (which == zwp_idle_inhibit_manager_v1_interface.name && idleInhibitManager_ == nullptr) {
        idleInhibitManager_ = bind<zwp_idle_inhibit_manager_v1>(
            registry_, name, &zwp_idle_inhibit_manager_v1_interface, version, 1);
    } else if (which == wl_output_interface.name) {
        const OutputGlobal output{name, version};
        // Listed before the handler runs, so a handler that reads outputGlobals() already finds
        // the new output.
        outputs_.push_back(output);
        if (outputAdded_) {
            outputAdded_(output);
        }
    }
}

void WaylandConnection::globalRemoved(std::uint32_t name)
{
    const auto found = std::find_if(outputs_.begin(), outputs_.end(),
                                    [name](const OutputGlobal& output) { return output.name == name; });
    if (found != outputs_.end()) {
        outputs_.erase(found);
        if (outputRemoved_) {
            outputRemoved_(name);
        }
    }
    if (name == seatName_ && seat_ != nullptr) {
        // Acting as if the seat had lost its capabilities drops the pointer and keyboard before
        // the seat itself. With seat_ null again, a seat announced later can be bound.
        seatCapabilities(0);
        wl_seat_destroy(seat_);
        seat_ = nullptr;
        seatName_ = 0;
    }
}

void WaylandConnection::setOutputHandlers(std::function<void(const OutputGlobal&)> added,
                                          std::function<void(std::uint32_t)> removed)
{
    outputAdded_ = std::move(added);
    outputRemoved_ = std::move(removed);
}

// The map does not own `input`: the entry must be cleared before the input is destroyed, or later
// events would go through a dangling pointer. A second call for the same surface replaces the
// first input.
void WaylandConnection::setSurfaceInput(wl_surface* surface, SurfaceInput* input)
{
    inputs_[surface] = input;
}

void WaylandConnection::clearSurfaceInput(wl_surface* surface)
{
    inputs_.erase(surface);
    // Without this, motion would still be looked up under a destroyed surface's address, which a
    // new surface could get again.
    if (pointerFocus_ == surface) {
        pointerFocus_ = nullptr;
    }
}

void WaylandConnection::setKeyHandler(std::function<void(const KeyStroke&)> handler)
{
    keyHandler_ = std::move(handler);
}

void WaylandConnection::setConnectionLostHandler(std::function<void()> handler)
{
    lostHandler_ = std::move(handler);
}

// Creates or destroys just the difference between the announced devices and those held, so a
// repeated event with the same bits changes nothing.
void WaylandConnection::seatCapabilities(std::uint32_t capabilities)
{
    const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
    const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (pointer && pointer_ == nullptr) {
        pointer_ = wl_seat_get_pointer(seat_);
        wl_pointer_add_listener(pointer_, &pointerListener, this);
    } else if (!pointer && pointer_ != nullptr) {
        wl_pointer_destroy(pointer_);
        pointer_ = nullptr;
        pointerFocus_ = nullptr;
    }
    if (keyboard && keyboard_ == nullptr) {
        keyboard_ = wl_seat_get_keyboard(seat_);
        wl_keyboard_add_listener(keyboard_, &keyboardListener, this);
    } else if (!keyboard && keyboard_ != nullptr) {
        wl_keyboard_destroy(keyboard_);
        keyboard_ = nullptr;
    }
}

void WaylandConnection::pointerEnter(std::uint32_t serial, wl_surface* surface, double x, double y)
{
    // Remembered because motion, button and axis events name no surface; they are routed by this
    // value.
    pointerFocus_ = surface;
    if (const auto found = inputs_.find(surface); found != inputs_.end()) {
        found->second->pointerEntered(pointer_, serial, x, y);
    }
}

void WaylandConnection::pointerLeave(wl_surface* surface)
{
    if (pointerFocus_ == surface) {
        pointerFocus_ = nullptr;
    }
}

void WaylandConnection::pointerMotion(double x, double y)
{
    if (const auto found = inputs_.find(pointerFocus_); found != inputs_.end()) {
        found->second->pointerMoved(x, y);
    }
}

void WaylandConnection::pointerButton(std::uint32_t button, std::uint32_t state)
{
    if (const auto found = inputs_.find(pointerFocus_); found != inputs_.end()) {
        found->second->pointerButton(button, state == WL_POINTER_BUTTON_STATE_PRESSED);
    }
}

void WaylandConnection::pointerAxis()
{
    if (const auto found = inputs_.find(pointerFocus_); found != inputs_.end()) {
        found->second->pointerScrolled();
    }
}

// The descriptor belongs to us once the event arrives, so each path closes it. The new keymap is
// compiled before the old one is released: if mapping or compiling fails, the previous keymap,
// state and text stay in use.
void WaylandConnection::keymap(std::uint32_t format, int fd, std::uint32_t size)
{
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || xkbContext_ == nullptr) {
        ::close(fd);
        return;
    }
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) {
        return;
    }
    // The size normally counts a trailing zero byte. strnlen stops there, or at `size` when there
    // is none, so the text ends before the terminator.
    std::string text(static_cast<const char*>(mapped), strnlen(static_cast<const char*>(mapped), size));
    ::munmap(mapped, size);
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(xkbContext_, text.data(), text.size(),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        return;
    }
    if (xkbState_ != nullptr) {
        xkb_state_unref(xkbState_);
    }
    if (xkbKeymap_ != nullptr) {
        xkb_keymap_unref(xkbKeymap_);
    }
    xkbKeymap_ = keymap;
    xkbState_ = xkb_state_new(keymap);
    keymapText_ = std::move(text);
}

void WaylandConnection::modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                                  std::uint32_t group)
{
    if (xkbState_ != nullptr) {
        // Modifier state comes from the compositor's masks alone; keys are not fed to xkb. `group`
        // goes in as the locked layout, with the depressed and latched layouts left at 0.
        xkb_state_update_mask(xkbState_, depressed, latched, locked, 0, 0, group);
    }
}

void WaylandConnection::key(std::uint32_t key, std::uint32_t state)
{
    if (!keyHandler_) {
        return;
    }
    KeyStroke stroke;
    stroke.evdevKey = key;
    stroke.pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
    if (xkbState_ != nullptr) {
        const auto active = [this](const char* name) {
            // The call returns -1 for a modifier the keymap lacks, which must not count as held.
            return xkb_state_mod_name_is_active(xkbState_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
        };
        if (active(XKB_MOD_NAME_CTRL)) {
            // The bits add up: Control and Shift together give 0x1000 | 0x200 = 0x1200.
            stroke.carbonModifiers |= 0x1000;
        }
        if (active(XKB_MOD_NAME_ALT)) {
            stroke.carbonModifiers |= 0x800;
        }
        if (active(XKB_MOD_NAME_SHIFT)) {
            stroke.carbonModifiers |= 0x200;
        }
        if (active(XKB_MOD_NAME_LOGO)) {
            stroke.carbonModifiers |= 0x100;
        }
    }
    keyHandler_(stroke);
}

bool WaylandConnection::roundtrip()
{
    if (lost_) {
        return false;
    }
    // A prepared read would make the roundtrip's own read wait for it forever.
    if (prepared_) {
        wl_display_cancel_read(display_);
        prepared_ = false;
    }
    if (wl_display_roundtrip(display_) < 0) {
        connectionBroke();
        return false;
    }
    return true;
}

// Made on first use and then shared by later callers. Objects should be moved off it afterwards,
// since the main loop's dispatching does not serve this queue.
wl_event_queue* WaylandConnection::privateQueue()
{
    if (privateQueue_ == nullptr) {
        privateQueue_ = wl_display_create_queue(display_);
    }
    return privateQueue_;
}

// Events for the default queue that arrive meanwhile are read but stay queued until prepareRead()
// hands them out.
bool WaylandConnection::roundtrip(wl_event_queue* queue)
{
    if (lost_) {
        return false;
    }
    if (prepared_) {
        wl_display_cancel_read(display_);
        prepared_ = false;
    }
    if (wl_display_roundtrip_queue(display_, queue) < 0) {
        connectionBroke();
        return false;
    }
    return true;
}

void WaylandConnection::flush()
{
    // EAGAIN means the socket is full, not broken: the rest stays buffered and a later flush tries
    // again.
    if (!lost_ && wl_display_flush(display_) < 0 && errno != EAGAIN) {
        connectionBroke();
    }
}

void WaylandConnection::prepareRead()
{
    // libwayland refuses to announce a read while the default queue holds events, so those are
    // dispatched until it agrees. The handlers run here may themselves break the connection, hence
    // the look at lost_ on each pass.
    while (!lost_ && !prepared_) {
        if (wl_display_prepare_read(display_) == 0) {
            prepared_ = true;
            return;
        }
        if (wl_display_dispatch_pending(display_) < 0) {
            connectionBroke();
        }
    }
}

// Flushing comes last because dispatching can run handlers that send requests. The other way
// round, those would sit in the buffer while the loop sleeps.
void WaylandConnection::beforeWaiting()
{
    // Hands out what a roundtrip already read, then tells libwayland that we will read.
    prepareRead();
    flush();
}

void WaylandConnection::readable()
{
    if (lost_) {
        return;
    }
    // Usually done already by beforeWaiting(), but a roundtrip in the same turn may have cancelled
    // it.
    prepareRead();
    if (lost_) {
        return;
    }
    // Cleared before the call because reading ends the announcement even when it fails; a cancel
    // in connectionBroke() would then be one too many.
    prepared_ = false;
    if (wl_display_read_events(display_) < 0) {
        connectionBroke();
        return;
    }
    if (wl_display_dispatch_pending(display_) < 0) {
        connectionBroke();
    }
}

void WaylandConnection::connectionBroke()
{
    if (lost_) {
        return;
    }
    lost_ = true;
    if (prepared_) {
        wl_display_cancel_read(display_);
        prepared_ = false;
    }
    readWatch_.release();
    waitWatch_.release();
    // Posted, so the handler does not run inside the roundtrip or dispatch that failed. The weak
    // reference expires with the connection, and the lambda then does nothing.
    loop_.post([weak = std::weak_ptr<WaylandConnection*>(self_)] {
        const auto self = weak.lock();
        if (self && (*self)->lostHandler_) {
            (*self)->lostHandler_();
        }
    });
}

} // namespace lumerest::wayland
