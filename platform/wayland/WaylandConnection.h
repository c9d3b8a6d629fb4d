#pragma once

#include "platform/MainLoop.h"
#include "platform/Subscription.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_compositor;
struct wl_shm;
struct wl_seat;
struct wl_pointer;
struct wl_keyboard;
struct wl_surface;
struct wl_output;
struct zwlr_layer_shell_v1;
struct zxdg_output_manager_v1;
struct zwp_idle_inhibit_manager_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace lumerest::wayland {

// What one of our surfaces does with the pointer. Coordinates are surface-local.
class SurfaceInput {
public:
    SurfaceInput() = default;
    SurfaceInput(const SurfaceInput&) = delete;
    SurfaceInput& operator=(const SurfaceInput&) = delete;
    virtual ~SurfaceInput() = default;

    // `serial` is the one wl_pointer.set_cursor needs.
    virtual void pointerEntered(wl_pointer* pointer, std::uint32_t serial, double x, double y) = 0;
    virtual void pointerMoved(double x, double y) = 0;
    // Linux input button codes (BTN_LEFT 0x110 …).
    virtual void pointerButton(std::uint32_t button, bool pressed) = 0;
    virtual void pointerScrolled() = 0;
};

// A key that arrived at one of our surfaces: its evdev code and the Carbon modifiers held
// (Control, Option for Alt, Shift, Command for Super) as the keyboard's keymap says.
struct KeyStroke {
    std::uint32_t evdevKey = 0;
    std::uint32_t carbonModifiers = 0;
    bool pressed = true;
};

// Our own connection to the Wayland compositor, read on the main loop: before the loop waits
// it dispatches what a roundtrip already queued, prepares the read and flushes; when the
// socket has data it reads and dispatches. It binds the globals the backend needs and the
// first seat, routes pointer events to the surface they are for and keys to one handler.
// Outputs are bound by their user (one listener per object), so their globals are handed on.
// Main thread only.
class WaylandConnection {
public:
    struct OutputGlobal {
        std::uint32_t name = 0;
        std::uint32_t version = 0;
    };

    // Connects to `display` (null: $WAYLAND_DISPLAY) and reads the globals. A sentence for the
    // user when that fails.
    [[nodiscard]] static std::variant<std::unique_ptr<WaylandConnection>, std::string>
    open(platform::MainLoop& loop, const char* display = nullptr);
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;
    ~WaylandConnection();

    [[nodiscard]] wl_display* display() const { return display_; }
    [[nodiscard]] wl_registry* registry() const { return registry_; }
    [[nodiscard]] wl_compositor* compositor() const { return compositor_; }
    [[nodiscard]] wl_shm* shm() const { return shm_; }
    [[nodiscard]] zwlr_layer_shell_v1* layerShell() const { return layerShell_; }
    [[nodiscard]] zxdg_output_manager_v1* xdgOutputManager() const { return xdgOutputManager_; }
    [[nodiscard]] zwp_idle_inhibit_manager_v1* idleInhibitManager() const { return idleInhibitManager_; }
    [[nodiscard]] bool hasLayerShell() const { return layerShell_ != nullptr; }
    [[nodiscard]] platform::MainLoop& mainLoop() const { return loop_; }

    // The wl_output globals offered now, in the compositor's order.
    [[nodiscard]] const std::vector<OutputGlobal>& outputGlobals() const { return outputs_; }
    // Called for each wl_output global that appears or goes away from now on.
    void setOutputHandlers(std::function<void(const OutputGlobal&)> added,
                           std::function<void(std::uint32_t)> removed);

    // Pointer events over `surface` go to `input` until cleared.
    void setSurfaceInput(wl_surface* surface, SurfaceInput* input);
    void clearSurfaceInput(wl_surface* surface);
    // Every key that reaches any of our surfaces.
    void setKeyHandler(std::function<void(const KeyStroke&)> handler);
    // The keymap the compositor last gave our keyboard, as text; empty while it gave none.
    [[nodiscard]] const std::string& keymapText() const { return keymapText_; }

    // Runs once, in a later turn, when the connection breaks.
    void setConnectionLostHandler(std::function<void()> handler);
    [[nodiscard]] bool isLost() const { return lost_; }

    // Sends what is buffered and waits until the compositor has handled it, dispatching what
    // arrives meanwhile. False when the connection broke.
    bool roundtrip();
    // A queue of its own for one object's first answer, with a roundtrip that dispatches that
    // queue alone: nothing else (keys, pointer, outputs) is handed out in the middle of the
    // caller's work.
    [[nodiscard]] wl_event_queue* privateQueue();
    bool roundtrip(wl_event_queue* queue);
    void flush();

    // --- what the listeners call ---
    void global(std::uint32_t name, const char* interface, std::uint32_t version);
    void globalRemoved(std::uint32_t name);
    void seatCapabilities(std::uint32_t capabilities);
    void pointerEnter(std::uint32_t serial, wl_surface* surface, double x, double y);
    void pointerLeave(wl_surface* surface);
    void pointerMotion(double x, double y);
    void pointerButton(std::uint32_t button, std::uint32_t state);
    void pointerAxis();
    void keymap(std::uint32_t format, int fd, std::uint32_t size);
    void key(std::uint32_t key, std::uint32_t state);
    void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);

private:
    WaylandConnection(platform::MainLoop& loop, wl_display* display);
    void prepareRead();
    void beforeWaiting();
    void readable();
    void connectionBroke();

    platform::MainLoop& loop_;
    wl_display* display_;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_seat* seat_ = nullptr;
    std::uint32_t seatName_ = 0;
    wl_pointer* pointer_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    std::uint32_t layerShellVersion_ = 0;
    zxdg_output_manager_v1* xdgOutputManager_ = nullptr;
    zwp_idle_inhibit_manager_v1* idleInhibitManager_ = nullptr;
    std::vector<OutputGlobal> outputs_;
    std::function<void(const OutputGlobal&)> outputAdded_;
    std::function<void(std::uint32_t)> outputRemoved_;

    std::map<wl_surface*, SurfaceInput*> inputs_;
    wl_surface* pointerFocus_ = nullptr;
    std::function<void(const KeyStroke&)> keyHandler_;
    xkb_context* xkbContext_ = nullptr;
    xkb_keymap* xkbKeymap_ = nullptr;
    xkb_state* xkbState_ = nullptr;
    std::string keymapText_;

    wl_event_queue* privateQueue_ = nullptr;
    bool prepared_ = false;
    bool lost_ = false;
    std::function<void()> lostHandler_;
    platform::Subscription readWatch_;
    platform::Subscription waitWatch_;
    std::shared_ptr<WaylandConnection*> self_ = std::make_shared<WaylandConnection*>(this);
};

} // namespace lumerest::wayland
