// wl-blackwatch: the benchmark's clock. Captures every output again and again through
// wlr-screencopy and reports when all of them first showed a black frame (or, after a restore,
// a frame that is not all black).
//
//   wl-blackwatch [--ignore-corner N]
// reads commands on stdin, one per line:
//   black   -> "black T R" once every output has shown a black frame
//   clear   -> "clear T R" once every output has shown a frame that is not all black
// T is the latest of those frames' presentation times, as the compositor stamps them in the
// screencopy ready event (CLOCK_MONOTONIC on wlroots), R the CLOCK_MONOTONIC time the last of them
// arrived here, both in nanoseconds. It answers "watching" as soon as the first captures are
// asked for. --ignore-corner leaves out the N x N pixels at each output's bottom-right corner,
// where the benchmark parks the pointer (headless sway draws it into every frame).
#define _GNU_SOURCE
#include <inttypes.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#define MAX_OUTPUTS 16

enum want { WANT_NONE, WANT_BLACK, WANT_CLEAR };

struct watched {
    struct wl_output* output;
    struct zwlr_screencopy_frame_v1* frame;
    struct wl_buffer* buffer;
    uint8_t* pixels;
    size_t size;
    uint32_t width, height, stride, format;
    bool done;
    uint64_t presented;
    struct watcher* watcher;
};

struct watcher {
    struct wl_shm* shm;
    struct zwlr_screencopy_manager_v1* screencopy;
    struct watched outputs[MAX_OUTPUTS];
    int count;
    enum want want;
    uint32_t ignore_corner;
};

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static void capture(struct watched* w);

// Black: every pixel's colour bytes are zero (XRGB/ARGB 8888: the top byte is not colour).
static bool frame_is_black(const struct watched* w)
{
    uint32_t corner = w->watcher->ignore_corner;
    for (uint32_t y = 0; y < w->height; ++y) {
        const uint32_t* row = (const uint32_t*)(const void*)(w->pixels + (size_t)y * w->stride);
        uint32_t end = w->width;
        if (corner > 0 && y + corner >= w->height) {
            end = w->width > corner ? w->width - corner : 0;
        }
        for (uint32_t x = 0; x < end; ++x) {
            if ((row[x] & 0x00FFFFFFu) != 0) {
                return false;
            }
        }
    }
    return true;
}

static void finish_if_done(struct watcher* watcher)
{
    uint64_t latest = 0;
    for (int i = 0; i < watcher->count; ++i) {
        if (!watcher->outputs[i].done) {
            return;
        }
        if (watcher->outputs[i].presented > latest) {
            latest = watcher->outputs[i].presented;
        }
    }
    printf("%s %" PRIu64 " %" PRIu64 "\n", watcher->want == WANT_BLACK ? "black" : "clear", latest, now_ns());
    watcher->want = WANT_NONE;
}

static void frame_buffer(void* data, struct zwlr_screencopy_frame_v1* frame, uint32_t format, uint32_t width,
                         uint32_t height, uint32_t stride)
{
    struct watched* w = data;
    if (format != WL_SHM_FORMAT_XRGB8888 && format != WL_SHM_FORMAT_ARGB8888) {
        fprintf(stderr, "wl-blackwatch: frames in wl_shm format 0x%08" PRIx32 " are not read here\n", format);
        exit(1);
    }
    size_t size = (size_t)stride * height;
    if (w->buffer == NULL || w->size != size || w->width != width || w->format != format) {
        if (w->buffer) {
            wl_buffer_destroy(w->buffer);
            munmap(w->pixels, w->size);
        }
        int fd = memfd_create("wl-blackwatch", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, (off_t)size) != 0) {
            perror("wl-blackwatch: memfd");
            exit(1);
        }
        w->pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (w->pixels == MAP_FAILED) {
            perror("wl-blackwatch: mmap");
            exit(1);
        }
        struct wl_shm_pool* pool = wl_shm_create_pool(w->watcher->shm, fd, (int32_t)size);
        w->buffer =
            wl_shm_pool_create_buffer(pool, 0, (int32_t)width, (int32_t)height, (int32_t)stride, format);
        wl_shm_pool_destroy(pool);
        close(fd);
        w->size = size;
        w->width = width;
        w->height = height;
        w->stride = stride;
        w->format = format;
    }
    zwlr_screencopy_frame_v1_copy(frame, w->buffer);
}

static void frame_flags(void* data, struct zwlr_screencopy_frame_v1* frame, uint32_t flags)
{
    (void)data;
    (void)frame;
    (void)flags; // y_invert does not change whether a frame is all black
}

static void frame_ready(void* data, struct zwlr_screencopy_frame_v1* frame, uint32_t sec_hi, uint32_t sec_lo,
                        uint32_t nsec)
{
    struct watched* w = data;
    zwlr_screencopy_frame_v1_destroy(frame);
    w->frame = NULL;
    struct watcher* watcher = w->watcher;
    if (watcher->want == WANT_NONE || w->done) {
        return;
    }
    bool black = frame_is_black(w);
    if (black == (watcher->want == WANT_BLACK)) {
        w->done = true;
        w->presented = ((((uint64_t)sec_hi << 32) | sec_lo) * 1000000000u) + nsec;
        finish_if_done(watcher);
    } else {
        capture(w);
    }
}

static void frame_failed(void* data, struct zwlr_screencopy_frame_v1* frame)
{
    struct watched* w = data;
    zwlr_screencopy_frame_v1_destroy(frame);
    w->frame = NULL;
    fprintf(stderr, "wl-blackwatch: a capture failed; trying again\n");
    capture(w);
}

static const struct zwlr_screencopy_frame_v1_listener frame_listener = {frame_buffer, frame_flags,
                                                                        frame_ready, frame_failed};

static void capture(struct watched* w)
{
    w->frame = zwlr_screencopy_manager_v1_capture_output(w->watcher->screencopy, 0, w->output);
    zwlr_screencopy_frame_v1_add_listener(w->frame, &frame_listener, w);
}

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version)
{
    struct watcher* watcher = data;
    (void)version;
    if (strcmp(interface, wl_shm_interface.name) == 0) {
        watcher->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
        watcher->screencopy = wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, 1);
    } else if (strcmp(interface, wl_output_interface.name) == 0 && watcher->count < MAX_OUTPUTS) {
        struct watched* w = &watcher->outputs[watcher->count++];
        w->output = wl_registry_bind(registry, name, &wl_output_interface, 1);
        w->watcher = watcher;
    }
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

int main(int argc, char** argv)
{
    struct watcher watcher = {0};
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--ignore-corner") == 0 && i + 1 < argc) {
            watcher.ignore_corner = (uint32_t)strtoul(argv[++i], NULL, 10);
        } else {
            fprintf(stderr, "usage: wl-blackwatch [--ignore-corner N]\n");
            return 2;
        }
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "wl-blackwatch: cannot connect to the Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &watcher);
    wl_display_roundtrip(display);
    if (watcher.shm == NULL || watcher.screencopy == NULL || watcher.count == 0) {
        fprintf(stderr, "wl-blackwatch: the compositor lacks %s\n",
                watcher.screencopy == NULL ? "zwlr_screencopy_manager_v1" : "wl_shm or outputs");
        return 1;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("ready\n");
    char line[64];
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        if (strcmp(line, "black") != 0 && strcmp(line, "clear") != 0) {
            printf("error: commands are \"black\" and \"clear\"\n");
            continue;
        }
        watcher.want = strcmp(line, "black") == 0 ? WANT_BLACK : WANT_CLEAR;
        for (int i = 0; i < watcher.count; ++i) {
            watcher.outputs[i].done = false;
            capture(&watcher.outputs[i]);
        }
        wl_display_flush(display);
        printf("watching\n");
        while (watcher.want != WANT_NONE) {
            if (wl_display_dispatch(display) < 0) {
                fprintf(stderr, "wl-blackwatch: lost the compositor\n");
                return 1;
            }
        }
        // Frames still on their way are read and dropped before the next command.
        wl_display_roundtrip(display);
    }
    for (int i = 0; i < watcher.count; ++i) {
        struct watched* w = &watcher.outputs[i];
        if (w->buffer) {
            wl_buffer_destroy(w->buffer);
            munmap(w->pixels, w->size);
        }
        wl_output_destroy(w->output);
    }
    // The globals go with the connection; their proxies are freed here (no request is sent).
    wl_proxy_destroy((struct wl_proxy*)watcher.screencopy);
    wl_proxy_destroy((struct wl_proxy*)watcher.shm);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
