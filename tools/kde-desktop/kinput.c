// kinput: keyboard and pointer input for the KDE Plasma test desktop through KWin's
// org_kde_kwin_fake_input (KWin offers it to any client when KWIN_WAYLAND_NO_PERMISSION_CHECKS
// is set), which sends evdev codes as a physical keyboard would.
//
// One command a line on stdin, each answered with a line once KWin has handled it (a round trip):
//   key K[+K...]    evdev codes: pressed in the given order, released in reverse -> "ok T" with T
//                   the CLOCK_MONOTONIC nanoseconds just before the presses were sent
//   move X Y        pointer to (X, Y) in the layout's coordinates
//   click B         press and release evdev button B (272 is the left one)
// Prints "ready" once authenticated, "error: ..." for a bad command (and goes on).
#define _GNU_SOURCE
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake_input;

static void global_added(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version)
{
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
    }
}

static void global_removed(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

int main(void)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        printf("error: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (fake_input == NULL) {
        printf("error: the compositor offers no org_kde_kwin_fake_input version 4\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "Lumerest tests", "test input");
    wl_display_roundtrip(display);
    printf("ready\n");
    fflush(stdout);

    char line[1024];
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\n")] = '\0';
        if (strncmp(line, "key ", 4) == 0) {
            uint32_t codes[16];
            int count = 0;
            for (char* part = strtok(line + 4, "+"); part != NULL && count < 16; part = strtok(NULL, "+")) {
                codes[count++] = (uint32_t)strtoul(part, NULL, 10);
            }
            const uint64_t sent = now_ns();
            for (int i = 0; i < count; ++i) {
                org_kde_kwin_fake_input_keyboard_key(fake_input, codes[i], 1);
            }
            for (int i = count - 1; i >= 0; --i) {
                org_kde_kwin_fake_input_keyboard_key(fake_input, codes[i], 0);
            }
            if (wl_display_roundtrip(display) < 0) {
                return 1;
            }
            printf("ok %" PRIu64 "\n", sent);
        } else if (strncmp(line, "move ", 5) == 0) {
            double x = 0;
            double y = 0;
            if (sscanf(line + 5, "%lf %lf", &x, &y) != 2) {
                printf("error: move X Y\n");
                fflush(stdout);
                continue;
            }
            org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
            if (wl_display_roundtrip(display) < 0) {
                return 1;
            }
            printf("ok\n");
        } else if (strncmp(line, "click ", 6) == 0) {
            const uint32_t button = (uint32_t)strtoul(line + 6, NULL, 10);
            org_kde_kwin_fake_input_button(fake_input, button, 1);
            org_kde_kwin_fake_input_button(fake_input, button, 0);
            if (wl_display_roundtrip(display) < 0) {
                return 1;
            }
            printf("ok\n");
        } else {
            printf("error: unknown command\n");
        }
        fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
