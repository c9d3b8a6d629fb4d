// wl-ticker: keeps every output repainting. KWin's ScreenShot2 answers a capture with the next
// frame it paints, and an output with nothing changing paints none, so the benchmark's watcher
// on KWin needs something that changes on every output all the time: here a 1x1 surface in the
// background layer at each output's top-left corner, a new buffer every frame (black and
// nearly black by turns). Prints "ready" once every output has one.
#define _GNU_SOURCE
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "wlr-layer-shell-unstable-v1-client-protocol.h"

// Runs a self-sustaining repaint loop on each output it recorded. main binds the globals, builds
// two one-pixel buffers shared by all surfaces, and commits a bare layer surface per output. The
// first configure event for a surface triggers its first draw, and from then on each frame
// callback draws again and requests the next callback. After setup all work happens inside event
// dispatch on a single thread, so the file-level state needs no locking.
#define MAX_OUTPUTS 16

// One per output, handed to the listeners as their data pointer so a callback reaches its own
// surface. The entries sit in a static array, so those pointers stay valid for the whole run.
struct tick {
    struct wl_surface* surface;
    struct zwlr_layer_surface_v1* layer;
    bool configured;
    unsigned frame;
};

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct zwlr_layer_shell_v1* layer_shell;
static struct wl_output* outputs[MAX_OUTPUTS];
static int output_count;
static struct tick ticks[MAX_OUTPUTS];
static struct wl_buffer* buffers[2];

static void global_added(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version)
{
    (void)data;
    (void)version;
    if (strcmp(interface, wl_compositor_interface.name) == 0) {
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
        layer_shell = wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1);
    } else if (strcmp(interface, wl_output_interface.name) == 0 && output_count < MAX_OUTPUTS) {
        // Outputs are kept in announcement order, and ticks[i] later serves outputs[i]. Once the
        // array is full, further outputs are ignored.
        outputs[output_count++] = wl_registry_bind(registry, name, &wl_output_interface, 1);
    }
}

static void global_removed(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

static void draw(struct tick* tick);

static void frame_done(void* data, struct wl_callback* callback, uint32_t time)
{
    (void)time;
    // A frame callback fires only once, so the spent proxy is freed here and draw makes a new one.
    wl_callback_destroy(callback);
    draw(data);
}

static const struct wl_callback_listener frame_listener = {frame_done};

static void draw(struct tick* tick)
{
    // Raised before use, so the first draw has frame 1 and shows buffers[1], the second shows
    // buffers[0], and so on. Unsigned wraparound keeps the alternation intact.
    ++tick->frame;
    // Must come before the commit below, which is what puts the request into effect. Without it no
    // further callback would arrive and the surface would stop changing.
    struct wl_callback* callback = wl_surface_frame(tick->surface);
    wl_callback_add_listener(callback, &frame_listener, tick);
    wl_surface_attach(tick->surface, buffers[tick->frame % 2], 0, 0);
    wl_surface_damage(tick->surface, 0, 0, 1, 1);
    wl_surface_commit(tick->surface);
}

static void layer_configure(void* data, struct zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width,
                            uint32_t height)
{
    (void)width;
    (void)height;
    struct tick* tick = data;
    // The protocol wants the configure acknowledged before the commit that attaches a buffer, so
    // this precedes draw.
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    // Later configures are only acknowledged: another draw from here would start a second callback
    // chain on the same surface.
    if (!tick->configured) {
        tick->configured = true;
        draw(tick);
    }
}

static void layer_closed(void* data, struct zwlr_layer_surface_v1* layer)
{
    (void)data;
    (void)layer;
}

static const struct zwlr_layer_surface_v1_listener layer_listener = {layer_configure, layer_closed};

static struct wl_buffer* pixel(struct wl_shm_pool* pool, int offset)
{
    return wl_shm_pool_create_buffer(pool, offset, 1, 1, 4, WL_SHM_FORMAT_XRGB8888);
}

int main(void)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "wl-ticker: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (compositor == NULL || shm == NULL || layer_shell == NULL || output_count == 0) {
        fprintf(stderr, "wl-ticker: the compositor lacks a layer shell, shared memory or outputs\n");
        return 1;
    }
    const int fd = memfd_create("wl-ticker", MFD_CLOEXEC);
    // Two pixels of 4 bytes each, at offsets 0 and 4.
    if (fd < 0 || ftruncate(fd, 8) != 0) {
        perror("wl-ticker: memfd");
        return 1;
    }
    uint32_t* memory = mmap(NULL, 8, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        perror("wl-ticker: mmap");
        return 1;
    }
    memory[0] = 0x000000;
    memory[1] = 0x010101;
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, 8);
    buffers[0] = pixel(pool, 0);
    buffers[1] = pixel(pool, 4);
    for (int i = 0; i < output_count; ++i) {
        struct tick* tick = &ticks[i];
        tick->surface = wl_compositor_create_surface(compositor);
        tick->layer = zwlr_layer_shell_v1_get_layer_surface(
            layer_shell, tick->surface, outputs[i], ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "wl-ticker");
        zwlr_layer_surface_v1_set_size(tick->layer, 1, 1);
        zwlr_layer_surface_v1_set_anchor(tick->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                          ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
        zwlr_layer_surface_v1_add_listener(tick->layer, &layer_listener, tick);
        // Committed without a buffer, which asks the compositor for the first configure;
        // layer_configure takes over from there.
        wl_surface_commit(tick->surface);
    }
    wl_display_roundtrip(display);
    printf("ready\n");
    // Blocks until events arrive and runs the callbacks; ends only when dispatch reports an error,
    // such as a lost connection.
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
