/* Writes when the X server handled each map and unmap of a top-level window, for the benchmark's
 * profile: the server sends MapNotify and UnmapNotify to the root's substructure listeners while
 * it handles the request, so the arrival time here (CLOCK_MONOTONIC, the benchmark's clock) tells
 * how long a program's request took to be handled, apart from the painting and polling after it.
 *
 * Output, one line per event: "TIME map|unmap WINDOW OVERRIDE_REDIRECT". Prints "ready" first. */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <xcb/xcb.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(void) {
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "map_watch: no X display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t* error =
        xcb_request_check(c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &mask));
    if (error) {
        fprintf(stderr, "map_watch: cannot listen on the root window\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    xcb_generic_event_t* event;
    while ((event = xcb_wait_for_event(c))) {
        const double t = now();
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY: {
            const xcb_map_notify_event_t* map = (const xcb_map_notify_event_t*)event;
            printf("%.6f map %u %u\n", t, map->window, map->override_redirect);
            break;
        }
        case XCB_UNMAP_NOTIFY: {
            const xcb_unmap_notify_event_t* unmap = (const xcb_unmap_notify_event_t*)event;
            printf("%.6f unmap %u 0\n", t, unmap->window);
            break;
        }
        default: break;
        }
        fflush(stdout);
        free(event);
    }
    return 0;
}
