/* The smallest blackout the X server allows: on each press of Ctrl+Alt+Super+KEY, one black
 * override-redirect window per RandR monitor is mapped; the next press removes them. The
 * benchmark compares Lumerest's press-to-black time with this one's. Usage: blackout_min KEYSYM
 * (a lowercase letter's keysym value, e.g. 0x6d for "m"). */
#include <stdio.h>
#include <stdlib.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

enum { maxCovers = 16 };

static xcb_keycode_t keycodeOf(xcb_connection_t* c, xcb_keysym_t sym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, (uint8_t)(setup->max_keycode - setup->min_keycode + 1)),
        NULL);
    xcb_keycode_t found = 0;
    if (map) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        int count = xcb_get_keyboard_mapping_keysyms_length(map);
        for (int i = 0; i < count && !found; ++i) {
            if (syms[i] == sym) {
                found = (xcb_keycode_t)(setup->min_keycode + i / map->keysyms_per_keycode);
            }
        }
        free(map);
    }
    return found;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: blackout_min KEYSYM\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "blackout_min: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_keycode_t key = keycodeOf(c, (xcb_keysym_t)strtoul(argv[1], NULL, 0));
    uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    xcb_void_cookie_t grab =
        xcb_grab_key_checked(c, 1, screen->root, mods, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(c, grab);
    if (key == 0 || error) {
        fprintf(stderr, "blackout_min: cannot grab the key\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    xcb_window_t covers[maxCovers];
    int coverCount = 0;
    xcb_generic_event_t* event;
    while ((event = xcb_wait_for_event(c))) {
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
            if (coverCount > 0) {
                for (int i = 0; i < coverCount; ++i) {
                    xcb_destroy_window(c, covers[i]);
                }
                coverCount = 0;
            } else {
                xcb_randr_get_monitors_reply_t* monitors =
                    xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), NULL);
                xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(monitors);
                for (; it.rem && coverCount < maxCovers; xcb_randr_monitor_info_next(&it)) {
                    xcb_window_t w = xcb_generate_id(c);
                    uint32_t values[] = {screen->black_pixel, 1};
                    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, it.data->x, it.data->y,
                                      it.data->width, it.data->height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
                    xcb_map_window(c, w);
                    covers[coverCount++] = w;
                }
                free(monitors);
            }
            xcb_flush(c);
        }
        free(event);
    }
    xcb_disconnect(c);
    return 0;
}
