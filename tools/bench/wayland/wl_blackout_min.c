// wl-blackout-min: the least a Wayland program must do to black out every output, for the
// benchmark to compare Lumerest with (and for the test desktop's idle checks).
//
// Per output an overlay-layer surface anchored to all four edges, exclusive zone -1, with a
// full-size black XRGB8888 wl_shm buffer (a fresh memfd reads as zeros) attached on the first
// configure, the pointer hidden on enter, and with --inhibit an idle inhibitor on each surface.
// Outputs that come while covered are covered too; a cover whose output goes is dropped.
//
//   wl-blackout-min [--on] [--inhibit] [--key COMBO [--restore-key COMBO]] [--stdin] [--namespace NAME]
//     --on           cover at start
//     --stdin        toggle on every line read from stdin (where the compositor has no sway IPC)
//     --inhibit      hold an idle inhibitor on every cover
//     --key          toggle on this sway key binding (e.g. Ctrl+Mod1+Mod4+m), added over sway's IPC
//                    ($SWAYSOCK) as `bindsym --to-code COMBO nop wl-blackout-min-PID`, removed at exit
//     --restore-key  a second binding that only uncovers (to stand in for a program whose
//                    restore key differs from its blackout key)
// Prints "ready" once set up, then "covered" when every output shows its black buffer (after a
// round trip) and "uncovered" when the covers are gone.
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <wayland-client.h>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

// Fixed number of slots in app.outputs. With all 16 in use, on_global finds no free slot for
// another output and leaves it unbound, so it gets no cover.
#define MAX_OUTPUTS 16
// Binding commands name this process: every IPC subscriber sees every binding event. The
// needles are the commands quoted, as they appear in a binding event's JSON.
static char binding_command[64], binding_needle[66];
// The quotes in the needles matter for matching. With PID 12 the unquoted text nop
// wl-blackout-min-12 would also match a command of PID 123 and this process's own -12-restore
// command; the closing quote rules out both. Each needle array is two bytes larger than its
// command, for the two quotes.
static char restore_command[64], restore_needle[66];

// What lies over one output. All zero means no cover: set_covered tests surface to decide whether
// to create or destroy, and destroy_cover returns the struct to that state.
struct cover {
    struct wl_surface* surface;
    struct zwlr_layer_surface_v1* layer;
    struct zwp_idle_inhibitor_v1* inhibitor;
    struct wl_buffer* buffer;
    // Set once the black buffer is attached, which happens at a configure and not at creation.
    // check_covered waits for this flag on every used output.
    bool drawn;
};

// A slot in app.outputs. Slots must not be moved or compacted while in use, because each layer
// surface listener holds a pointer to its slot.
struct output {
    // The registry's number for this global. on_global_remove gets nothing else to identify the
    // output by, so it is kept from the bind.
    uint32_t name;
    struct wl_output* wl;
    struct cover cover;
    bool used;
};

// State shared by the Wayland callbacks and the main loop, all on one thread. It lives on main's
// stack and reaches the callbacks as listener data, or through the surface's user data in
// layer_configure.
struct app {
    struct wl_display* display;
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct wl_seat* seat;
    struct wl_pointer* pointer;
    struct zwlr_layer_shell_v1* layer_shell;
    struct zwp_idle_inhibit_manager_v1* inhibit_manager;
    struct output outputs[MAX_OUTPUTS];
    // The wanted state, set as soon as a toggle arrives; the covers may not be drawn yet.
    // on_global reads it to cover an output that arrives late.
    bool covered;
    // Whether "covered" has been printed for the current covering. set_covered clears it, so each
    // new covering is reported once.
    bool announced;
    bool inhibit;
    const char* layer_namespace;
    // The connection that delivers sway's binding events, or -1 without --key; poll() skips a
    // negative descriptor.
    int ipc;
};

static volatile sig_atomic_t stop_requested;

// Sets a flag and nothing more, as little else may be done in a signal handler. The signal also
// interrupts poll() with EINTR, after which the main loop tests the flag and goes on to the
// cleanup.
static void on_stop(int signum)
{
    (void)signum;
    stop_requested = 1;
}

// Nothing to do on release: the pixels are never redrawn, and the buffer stays with its cover
// until destroy_cover.
static void buffer_release(void* data, struct wl_buffer* buffer)
{
    (void)data;
    (void)buffer;
}

static const struct wl_buffer_listener buffer_listener = {buffer_release};

// Makes a buffer of exactly the configured size without writing a pixel. The caller owns the
// result; failure to get the memory ends the program with status 1.
static struct wl_buffer* black_buffer(struct app* app, uint32_t width, uint32_t height)
{
    // Four bytes per XRGB8888 pixel, without row padding: 1920x1080 gives a stride of 7680 and a
    // size of 8294400 bytes. The cast makes the multiplication run in size_t.
    size_t stride = (size_t)width * 4;
    size_t size = stride * height;
    int fd = memfd_create("wl-blackout-min", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)size) != 0) {
        fprintf(stderr, "wl-blackout-min: no memory for a %ux%u buffer: %s\n", width, height,
                strerror(errno));
        exit(1);
    }
    struct wl_shm_pool* pool = wl_shm_create_pool(app->shm, fd, (int32_t)size);
    struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, (int32_t)width, (int32_t)height,
                                                         (int32_t)stride, WL_SHM_FORMAT_XRGB8888);
    wl_buffer_add_listener(buffer, &buffer_listener, NULL);
    // The pool and the descriptor can go at once. The buffer keeps the pool's memory alive in the
    // compositor, and libwayland duplicated the descriptor when the create_pool request was
    // queued.
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

static void check_covered(struct app* app);

// Answers the compositor's size for a cover. The first configure with a real size attaches the
// buffer; later ones are just acknowledged and committed, keeping that buffer. The acknowledgement
// has to precede the commit that it applies to.
static void layer_configure(void* data, struct zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
                            uint32_t height)
{
    struct output* output = data;
    struct cover* cover = &output->cover;
    struct app* app = wl_surface_get_user_data(cover->surface);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    if (!cover->drawn && width > 0 && height > 0) {
        cover->buffer = black_buffer(app, width, height);
        wl_surface_attach(cover->surface, cover->buffer, 0, 0);
        wl_surface_damage_buffer(cover->surface, 0, 0, (int32_t)width, (int32_t)height);
        cover->drawn = true;
    }
    wl_surface_commit(cover->surface);
    check_covered(app);
}

// Takes down whatever part of a cover exists, so an empty cover is fine too. The inhibitor and
// layer surface go before the wl_surface they are built on. The final memset clears the stale
// pointers and drawn, which lets cover_output fill the same struct again.
static void destroy_cover(struct cover* cover)
{
    if (cover->inhibitor) {
        zwp_idle_inhibitor_v1_destroy(cover->inhibitor);
    }
    if (cover->layer) {
        zwlr_layer_surface_v1_destroy(cover->layer);
    }
    if (cover->surface) {
        wl_surface_destroy(cover->surface);
    }
    if (cover->buffer) {
        wl_buffer_destroy(cover->buffer);
    }
    memset(cover, 0, sizeof *cover);
}

// The compositor has ended this surface. The cover goes but the output slot stays in use, so the
// next set_covered(true) creates a fresh one.
static void layer_closed(void* data, struct zwlr_layer_surface_v1* layer)
{
    struct output* output = data;
    (void)layer;
    destroy_cover(&output->cover);
}

static const struct zwlr_layer_surface_v1_listener layer_listener = {layer_configure, layer_closed};

// Expects an empty cover and creates its surface objects. Nothing is visible on return: the buffer
// follows in layer_configure, once the compositor has sent a size.
static void cover_output(struct app* app, struct output* output)
{
    struct cover* cover = &output->cover;
    cover->surface = wl_compositor_create_surface(app->compositor);
    wl_surface_set_user_data(cover->surface, app);
    cover->layer =
        zwlr_layer_shell_v1_get_layer_surface(app->layer_shell, cover->surface, output->wl,
                                              ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, app->layer_namespace);
    zwlr_layer_surface_v1_add_listener(cover->layer, &layer_listener, output);
    zwlr_layer_surface_v1_set_anchor(
        cover->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                          ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // -1 asks the compositor to ignore the zones other layer surfaces reserve, so the cover
    // extends under or over panels to the real screen edges instead of stopping beside them.
    zwlr_layer_surface_v1_set_exclusive_zone(cover->layer, -1);
    if (app->inhibit && app->inhibit_manager) {
        cover->inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(app->inhibit_manager, cover->surface);
    }
    wl_surface_commit(cover->surface); // no buffer: asks for the first configure
}

// Brings each used output to the wanted state and skips those already there. Uncovering is
// reported here, after a round trip that makes sure the compositor has handled the destroy
// requests. Covering is reported later by check_covered, since the configures have yet to arrive.
static void set_covered(struct app* app, bool covered)
{
    app->covered = covered;
    app->announced = false;
    for (int i = 0; i < MAX_OUTPUTS; ++i) {
        struct output* output = &app->outputs[i];
        if (!output->used) {
            continue;
        }
        if (covered && output->cover.surface == NULL) {
            cover_output(app, output);
        } else if (!covered && output->cover.surface != NULL) {
            destroy_cover(&output->cover);
        }
    }
    if (!covered) {
        wl_display_roundtrip(app->display);
        printf("uncovered\n");
    }
}

// Runs after each configure and reports when the last output is drawn. With two outputs, the first
// configure finds the second undrawn and returns; the second one gets through to the print.
static void check_covered(struct app* app)
{
    if (!app->covered || app->announced) {
        return;
    }
    for (int i = 0; i < MAX_OUTPUTS; ++i) {
        if (app->outputs[i].used && !app->outputs[i].cover.drawn) {
            return;
        }
    }
    // Set before the round trip, which dispatches events itself: a configure arriving there calls
    // check_covered again, and without the flag that nested call would print a second "covered".
    app->announced = true;
    wl_display_roundtrip(app->display);
    printf("covered\n");
}

// The cursor image is undefined each time the pointer enters a surface, so hiding it has to be
// repeated on each enter, with that event's serial. A NULL surface means no image.
static void pointer_enter(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* surface,
                          wl_fixed_t x, wl_fixed_t y)
{
    (void)data;
    (void)surface;
    (void)x;
    (void)y;
    wl_pointer_set_cursor(pointer, serial, NULL, 0, 0); // no cursor over a cover
}

// This handler and the three after it are empty but must exist: libwayland aborts when an event
// arrives for a listener slot that is NULL.
static void pointer_leave(void* data, struct wl_pointer* pointer, uint32_t serial, struct wl_surface* surface)
{
    (void)data;
    (void)pointer;
    (void)serial;
    (void)surface;
}

static void pointer_motion(void* data, struct wl_pointer* pointer, uint32_t time, wl_fixed_t x, wl_fixed_t y)
{
    (void)data;
    (void)pointer;
    (void)time;
    (void)x;
    (void)y;
}

static void pointer_button(void* data, struct wl_pointer* pointer, uint32_t serial, uint32_t time,
                           uint32_t button, uint32_t state)
{
    (void)data;
    (void)pointer;
    (void)serial;
    (void)time;
    (void)button;
    (void)state;
}

static void pointer_axis(void* data, struct wl_pointer* pointer, uint32_t time, uint32_t axis,
                         wl_fixed_t value)
{
    (void)data;
    (void)pointer;
    (void)time;
    (void)axis;
    (void)value;
}

// wl_seat version 1: the pointer sends only these.
static const struct wl_pointer_listener pointer_listener = {.enter = pointer_enter,
                                                            .leave = pointer_leave,
                                                            .motion = pointer_motion,
                                                            .button = pointer_button,
                                                            .axis = pointer_axis};

// The compositor may send capabilities again, for instance when a keyboard is plugged in. The NULL
// test keeps that from creating a second pointer object.
static void seat_capabilities(void* data, struct wl_seat* seat, uint32_t caps)
{
    struct app* app = data;
    if ((caps & WL_SEAT_CAPABILITY_POINTER) && app->pointer == NULL) {
        app->pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(app->pointer, &pointer_listener, app);
    }
}

static void seat_name(void* data, struct wl_seat* seat, const char* name)
{
    (void)data;
    (void)seat;
    (void)name;
}

static const struct wl_seat_listener seat_listener = {seat_capabilities, seat_name};

// Called for each global, in the first round trip and whenever one appears later. Outputs take the
// first free slot; when covers are up, a new output gets its own at once.
static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version)
{
    struct app* app = data;
    if (strcmp(interface, wl_compositor_interface.name) == 0) {
        // Version 4 is the first with wl_surface_damage_buffer, which layer_configure uses.
        app->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        app->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && app->seat == NULL) {
        app->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
        wl_seat_add_listener(app->seat, &seat_listener, app);
    } else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        // Binding above the advertised version is a protocol error, so the lower number wins: an
        // offer of 3 binds 3, an offer of 5 binds 4.
        app->layer_shell =
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, version < 4 ? version : 4);
    } else if (strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0) {
        app->inhibit_manager = wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1);
    } else if (strcmp(interface, wl_output_interface.name) == 0) {
        for (int i = 0; i < MAX_OUTPUTS; ++i) {
            struct output* output = &app->outputs[i];
            if (!output->used) {
                output->used = true;
                output->name = name;
                output->wl = wl_registry_bind(registry, name, &wl_output_interface, 1);
                if (app->covered && app->layer_shell) {
                    cover_output(app, output);
                }
                return;
            }
        }
    }
}

// The number may belong to any kind of global; one that matches no used slot changes nothing.
// Clearing the slot makes it free for the next output.
static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    struct app* app = data;
    (void)registry;
    for (int i = 0; i < MAX_OUTPUTS; ++i) {
        struct output* output = &app->outputs[i];
        if (output->used && output->name == name) {
            destroy_cover(&output->cover);
            wl_output_destroy(output->wl);
            memset(output, 0, sizeof *output);
        }
    }
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

// sway's IPC: "i3-ipc", payload length and type in native byte order, then the payload.
static int ipc_send(int fd, uint32_t type, const char* payload)
{
    // Six bytes of magic, four of length and four of type make 14. Subscribing with ["binding"]
    // puts 11 at offset 6 and 2 at offset 10, followed by the 11 payload bytes.
    char header[14] = "i3-ipc";
    uint32_t length = (uint32_t)strlen(payload);
    memcpy(header + 6, &length, 4);
    memcpy(header + 10, &type, 4);
    return write(fd, header, sizeof header) == (ssize_t)sizeof header &&
                   write(fd, payload, length) == (ssize_t)length
               ? 0
               : -1;
}

// Reads exactly one message, blocking until it is complete. Both loops are needed because a stream
// socket may deliver a message in pieces. Returns a NUL-terminated payload that the caller frees,
// or NULL on end of stream or error.
static char* ipc_read(int fd, uint32_t* type)
{
    char header[14];
    size_t got = 0;
    while (got < sizeof header) {
        ssize_t n = read(fd, header + got, sizeof header - got);
        if (n <= 0) {
            return NULL;
        }
        got += (size_t)n;
    }
    uint32_t length;
    memcpy(&length, header + 6, 4);
    memcpy(type, header + 10, 4);
    char* payload = malloc((size_t)length + 1);
    for (got = 0; got < length;) {
        ssize_t n = read(fd, payload + got, length - got);
        if (n <= 0) {
            free(payload);
            return NULL;
        }
        got += (size_t)n;
    }
    payload[length] = '\0';
    return payload;
}

// Sends a command and takes the next message on the socket as its reply. That holds just on a
// connection without event subscriptions, where no event can come in between.
static bool ipc_command(int fd, const char* command)
{
    uint32_t type;
    if (ipc_send(fd, 0, command) != 0) {
        return false;
    }
    char* reply = ipc_read(fd, &type);
    bool ok = reply != NULL && strstr(reply, "\"success\": true") != NULL;
    if (!ok) {
        fprintf(stderr, "wl-blackout-min: sway refused \"%s\": %s\n", command, reply ? reply : "(no reply)");
    }
    free(reply);
    return ok;
}

static int ipc_connect(void)
{
    const char* path = getenv("SWAYSOCK");
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    // The >= leaves room for the terminating NUL, which strcpy below also writes into sun_path.
    if (path == NULL || strlen(path) >= sizeof address.sun_path) {
        fprintf(stderr, "wl-blackout-min: --key needs SWAYSOCK\n");
        return -1;
    }
    strcpy(address.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
        fprintf(stderr, "wl-blackout-min: cannot reach sway at %s: %s\n", path, strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// Adds the bindings and returns the connection, now subscribed to binding events, for the main
// loop to poll and close. Subscribing comes last so that ipc_command reads replies and not events.
static int bind_key(const char* combo, const char* restore_combo)
{
    int fd = ipc_connect();
    if (fd < 0) {
        return -1;
    }
    char command[256];
    snprintf(command, sizeof command, "bindsym --to-code %s %s", combo, binding_command);
    uint32_t type;
    if (!ipc_command(fd, command)) {
        return -1;
    }
    if (restore_combo != NULL) {
        snprintf(command, sizeof command, "bindsym --to-code %s %s", restore_combo, restore_command);
        if (!ipc_command(fd, command)) {
            return -1;
        }
    }
    if (ipc_send(fd, 2, "[\"binding\"]") != 0) {
        return -1;
    }
    // Takes the subscribe reply off the socket, so that the main loop starts at the events.
    free(ipc_read(fd, &type));
    return fd;
}

// Opens a connection of its own, because the subscribed one may have events queued ahead of the
// reply, or may already be closed by sway.
static void unbind_key(const char* combo)
{
    int fd = ipc_connect();
    if (fd >= 0) {
        char command[256];
        snprintf(command, sizeof command, "unbindsym --to-code %s", combo);
        ipc_command(fd, command);
        close(fd);
    }
}

int main(int argc, char** argv)
{
    struct app app = {.ipc = -1, .layer_namespace = "wl-blackout-min"};
    bool on = false;
    bool from_stdin = false;
    const char* combo = NULL;
    const char* restore_combo = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--on") == 0) {
            on = true;
        } else if (strcmp(argv[i], "--stdin") == 0) {
            from_stdin = true;
        } else if (strcmp(argv[i], "--inhibit") == 0) {
            app.inhibit = true;
        } else if (strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            // A --key without a value fails the i + 1 < argc test and falls through to the usage
            // message, as do the other options that take one.
            combo = argv[++i];
        } else if (strcmp(argv[i], "--restore-key") == 0 && i + 1 < argc) {
            restore_combo = argv[++i];
        } else if (strcmp(argv[i], "--namespace") == 0 && i + 1 < argc) {
            app.layer_namespace = argv[++i];
        } else {
            fprintf(stderr, "usage: wl-blackout-min [--on] [--inhibit] [--key COMBO [--restore-key COMBO]] "
                            "[--stdin] [--namespace NAME]\n");
            return 2;
        }
    }
    if (restore_combo != NULL && combo == NULL) {
        fprintf(stderr, "wl-blackout-min: --restore-key needs --key\n");
        return 2;
    }
    snprintf(binding_command, sizeof binding_command, "nop wl-blackout-min-%d", (int)getpid());
    snprintf(restore_command, sizeof restore_command, "nop wl-blackout-min-%d-restore", (int)getpid());
    snprintf(binding_needle, sizeof binding_needle, "\"%s\"", binding_command);
    snprintf(restore_needle, sizeof restore_needle, "\"%s\"", restore_command);
    // Line buffering even when stdout is a pipe, so whoever waits for "ready" or "covered" gets
    // the line immediately.
    setvbuf(stdout, NULL, _IOLBF, 0);
    struct sigaction action = {.sa_handler = on_stop};
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    app.display = wl_display_connect(NULL);
    if (app.display == NULL) {
        fprintf(stderr, "wl-blackout-min: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(app.display);
    wl_registry_add_listener(registry, &registry_listener, &app);
    // The first round trip delivers the globals, so the checks below can tell what the compositor
    // lacks.
    wl_display_roundtrip(app.display);
    if (app.compositor == NULL || app.shm == NULL || app.layer_shell == NULL) {
        fprintf(stderr, "wl-blackout-min: the compositor lacks %s\n",
                app.layer_shell == NULL ? "zwlr_layer_shell_v1" : "wl_compositor or wl_shm");
        return 1;
    }
    if (app.inhibit && app.inhibit_manager == NULL) {
        fprintf(stderr, "wl-blackout-min: the compositor lacks zwp_idle_inhibit_manager_v1\n");
        return 1;
    }
    if (combo != NULL && (app.ipc = bind_key(combo, restore_combo)) < 0) {
        return 1;
    }
    // The second round trip brings the events caused by the binds, such as the seat's
    // capabilities, so the pointer is requested before "ready" is printed.
    wl_display_roundtrip(app.display);
    printf("ready\n");
    if (on) {
        set_covered(&app, true);
    }

    while (!stop_requested) {
        // Preparing to read fails while events are still queued, so those are dispatched first.
        // The flush then sends the requests they caused before poll() sleeps. Once prepared, each
        // path must either read the events or cancel the read.
        while (wl_display_prepare_read(app.display) != 0) {
            wl_display_dispatch_pending(app.display);
        }
        wl_display_flush(app.display);
        struct pollfd fds[3] = {{wl_display_get_fd(app.display), POLLIN, 0},
                                {app.ipc, POLLIN, 0},
                                {from_stdin ? STDIN_FILENO : -1, POLLIN, 0}};
        // No timeout: the process sleeps until a descriptor has something or a signal arrives.
        int ready = poll(fds, 3, -1);
        if (ready < 0) {
            wl_display_cancel_read(app.display);
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents & POLLIN) {
            if (wl_display_read_events(app.display) != 0) {
                break;
            }
        } else {
            wl_display_cancel_read(app.display);
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                break;
            }
        }
        if (wl_display_dispatch_pending(app.display) < 0) {
            break;
        }
        if (from_stdin && (fds[2].revents & (POLLIN | POLLHUP))) {
            // read(), not stdio: a buffered second line would wait for the next poll.
            char chunk[64];
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            // Each newline toggles, whatever text precedes it. Two lines in one read toggle twice
            // and end in the starting state.
            for (ssize_t i = 0; i < got; ++i) {
                if (chunk[i] == '\n') {
                    set_covered(&app, !app.covered);
                }
            }
        }
        // Handles one message per pass. ipc_read takes no bytes beyond it, so further events stay
        // in the socket and make the next poll() return at once.
        if (app.ipc >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
            uint32_t type;
            char* event = ipc_read(app.ipc, &type);
            if (event == NULL) {
                fprintf(stderr, "wl-blackout-min: sway closed the IPC connection\n");
                break;
            }
            if (type == 0x80000005u && strstr(event, binding_needle) != NULL) {
                set_covered(&app, !app.covered);
            } else if (type == 0x80000005u && strstr(event, restore_needle) != NULL && app.covered) {
                set_covered(&app, false);
            }
            free(event);
        }
    }
    // All exits from the loop come through here, because the bindings live in sway and would
    // outlast this process.
    if (combo != NULL) {
        unbind_key(combo);
    }
    if (restore_combo != NULL) {
        unbind_key(restore_combo);
    }
    if (app.ipc >= 0) {
        close(app.ipc);
    }
    for (int i = 0; i < MAX_OUTPUTS; ++i) {
        if (app.outputs[i].used) {
            destroy_cover(&app.outputs[i].cover);
            wl_output_destroy(app.outputs[i].wl);
        }
    }
    // The globals go with the connection; their proxies are freed here (no request is sent).
    void* globals[] = {app.pointer,    app.seat, app.inhibit_manager, app.layer_shell, app.shm,
                       app.compositor, registry};
    // The pointer, seat and inhibit manager may be NULL, where the compositor offered none.
    for (size_t i = 0; i < sizeof globals / sizeof globals[0]; ++i) {
        if (globals[i] != NULL) {
            wl_proxy_destroy(globals[i]);
        }
    }
    // Comes last, as the proxies destroyed above belong to this connection.
    wl_display_disconnect(app.display);
    return 0;
}
