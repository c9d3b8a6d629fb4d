/* The smallest blackout the X server allows: on each press of Ctrl+Alt+Super+KEY, one black
 * override-redirect window per RandR monitor is created and mapped in one batch with one flush;
 * the next press destroys them. The monitors are read ahead (at start and on every RandR screen
 * change), so nothing waits for a reply between the key and the map. The benchmark compares
 * Lumerest's press-to-black and press-to-desktop times with this one's.
 *
 * With --inhibit, every blackout first takes what a keep-awake blackout takes: logind's
 * Inhibit("idle", ..., "block") on the system bus and org.freedesktop.ScreenSaver.Inhibit on the
 * session bus, both sent at once on connections opened at start and both replies awaited
 * together, the best a client can do. A restore unmaps first and then lets both go.
 *
 * Usage: blackout_min [--inhibit] KEYSYM (a lowercase letter's keysym value, e.g. 0x6d for "m").
 * Prints "ready" once the key is grabbed (and both buses are connected). */
#include <dbus/dbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

/* With the key grabbed, main sits in a loop on X events, and the number of covers on screen is its
   only state: none means the next press covers, otherwise it uncovers. Monitor rectangles are kept
   in an array that readMonitors refills at start and on a RandR screen change, so a press only
   turns stored rectangles into windows. With --inhibit, inhibit() runs before the windows are made
   and release() after their destruction has been flushed, and both work on one Inhibitions record.
   A failed D-Bus call inside inhibit() ends the program instead of going on without the lock. */
enum { maxCovers = 16, dbusTimeoutMs = 3000 };

typedef struct {
    int16_t x, y;
    uint16_t width, height;
} Rect;

/* What one blackout holds on the two buses. The connections live as long as the program, while
   inhibitFd and cookie are filled by inhibit() and cleared by release(). An inhibitFd of -1 means
   none, because 0 is a valid descriptor, and haveCookie tells whether the cookie value counts. */
typedef struct {
    DBusConnection* system;
    DBusConnection* session;
    int inhibitFd;
    dbus_uint32_t cookie;
    int haveCookie;
} Inhibitions;

/* Finds the lowest key code that carries the keysym in any of its columns, or 0 when there is none
   or the reply fails. 0 can stand for "not found" because X key codes start at 8. */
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
                /* The reply is one flat array with keysyms_per_keycode entries for each key code
                   in turn. With a minimum of 8 and 7 entries per key, index 350 gives 8 + 350 / 7
                   = 58. */
                found = (xcb_keycode_t)(setup->min_keycode + i / map->keysyms_per_keycode);
            }
        }
        free(map);
    }
    return found;
}

/* Waits for a server reply, so it belongs at start and in the screen change branch, not on the
   path of a key press. Monitors beyond maxCovers are left out, which keeps both the caller's
   rectangle array and the covers array within bounds. A failed reply gives 0. */
static int readMonitors(xcb_connection_t* c, xcb_window_t root, Rect* rects) {
    xcb_randr_get_monitors_reply_t* monitors =
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), NULL);
    int count = 0;
    if (monitors) {
        xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(monitors);
        for (; it.rem && count < maxCovers; xcb_randr_monitor_info_next(&it)) {
            rects[count++] = (Rect){it.data->x, it.data->y, it.data->width, it.data->height};
        }
        free(monitors);
    }
    return count;
}

static DBusConnection* connectBus(DBusBusType type, const char* what) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(type, &error);
    if (!bus) {
        fprintf(stderr, "blackout_min: no %s bus: %s\n", what, error.message);
        dbus_error_free(&error);
        return NULL;
    }
    /* libdbus makes bus connections end the process when the bus goes away; this turns that off. */
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    return bus;
}

/* Takes over the caller's reference to the message and returns a pending call that replyOf must
   consume. Any failure ends the program. */
static DBusPendingCall* sendCall(DBusConnection* bus, DBusMessage* call) {
    DBusPendingCall* pending = NULL;
    /* libdbus can report success and still leave pending NULL when the connection is already
       closed, hence the second test. */
    if (!dbus_connection_send_with_reply(bus, call, &pending, dbusTimeoutMs) || !pending) {
        fprintf(stderr, "blackout_min: cannot send %s\n", dbus_message_get_member(call));
        exit(1);
    }
    dbus_message_unref(call);
    return pending;
}

/* Blocks until the reply or the timeout, and frees the pending call. libdbus turns a timeout into
   an error message, so the type test catches it as well as a refusal. The caller owns the returned
   reply. */
static DBusMessage* replyOf(DBusPendingCall* pending) {
    dbus_pending_call_block(pending);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    if (!reply || dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        fprintf(stderr, "blackout_min: inhibit failed: %s\n", reply ? dbus_message_get_error_name(reply) : "no reply");
        exit(1);
    }
    return reply;
}

static void inhibit(Inhibitions* held) {
    const char* what = "idle";
    const char* who = "blackout_min";
    const char* why = "Benchmark blackout";
    const char* mode = "block";
    DBusMessage* logind = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                       "org.freedesktop.login1.Manager", "Inhibit");
    /* libdbus takes the address of each value, for a string the address of the char pointer, and
       DBUS_TYPE_INVALID ends the list. */
    dbus_message_append_args(logind, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why,
                             DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
    DBusMessage* screenSaver = dbus_message_new_method_call("org.freedesktop.ScreenSaver",
                                                            "/org/freedesktop/ScreenSaver",
                                                            "org.freedesktop.ScreenSaver", "Inhibit");
    dbus_message_append_args(screenSaver, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING, &why, DBUS_TYPE_INVALID);
    DBusPendingCall* pendingLogind = sendCall(held->system, logind);
    DBusPendingCall* pendingScreenSaver = sendCall(held->session, screenSaver);
    /* Both queues are written out before the first wait. Otherwise the session call could still
       sit in its queue while logind's answer is awaited, and the two waits would add up. */
    dbus_connection_flush(held->system);
    dbus_connection_flush(held->session);
    /* Both are on their way: the slower service sets the wait. */
    DBusMessage* logindReply = replyOf(pendingLogind);
    DBusMessage* screenSaverReply = replyOf(pendingScreenSaver);
    DBusError error;
    dbus_error_init(&error);
    /* For a descriptor, libdbus hands out a duplicate that the caller has to close, so
       held->inhibitFd stays open after the reply is freed. */
    if (!dbus_message_get_args(logindReply, &error, DBUS_TYPE_UNIX_FD, &held->inhibitFd, DBUS_TYPE_INVALID) ||
        !dbus_message_get_args(screenSaverReply, &error, DBUS_TYPE_UINT32, &held->cookie, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "blackout_min: unexpected inhibit reply: %s\n", error.message);
        exit(1);
    }
    held->haveCookie = 1;
    /* The message keeps its own copy of the descriptor, and logind holds the lock until the last
       copy is closed. Without this unref, the close in release() would not end the inhibition. */
    dbus_message_unref(logindReply);
    dbus_message_unref(screenSaverReply);
}

/* Gives back only what the record says is held and resets it, so a second call in a row releases
   nothing twice. */
static void release(Inhibitions* held) {
    if (held->inhibitFd >= 0) {
        close(held->inhibitFd);
        held->inhibitFd = -1;
    }
    if (held->haveCookie) {
        DBusMessage* call = dbus_message_new_method_call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                                         "org.freedesktop.ScreenSaver", "UnInhibit");
        dbus_message_append_args(call, DBUS_TYPE_UINT32, &held->cookie, DBUS_TYPE_INVALID);
        /* Nothing waits for the answer to UnInhibit, so the service is told not to send one. */
        dbus_message_set_no_reply(call, TRUE);
        dbus_connection_send(held->session, call, NULL);
        dbus_connection_flush(held->session);
        dbus_message_unref(call);
        held->haveCookie = 0;
    }
    /* Nothing reads these connections otherwise; drop what queued up (NameAcquired and such). */
    DBusConnection* buses[] = {held->system, held->session};
    for (int i = 0; i < 2; ++i) {
        /* A timeout of 0 takes in what has already arrived and returns at once. */
        dbus_connection_read_write(buses[i], 0);
        DBusMessage* message;
        while ((message = dbus_connection_pop_message(buses[i]))) {
            dbus_message_unref(message);
        }
    }
}

int main(int argc, char** argv) {
    /* The flag is also used as a number: it shifts the expected argument count and the index of
       KEYSYM. "blackout_min 0x6d" has argc 2 and reads argv[1]; "blackout_min --inhibit 0x6d" has
       argc 3 and reads argv[2]. */
    int inhibits = argc == 3 && strcmp(argv[1], "--inhibit") == 0;
    if (argc != 2 + inhibits) {
        fprintf(stderr, "usage: blackout_min [--inhibit] KEYSYM\n");
        return 2;
    }
    Inhibitions held = {NULL, NULL, -1, 0, 0};
    if (inhibits) {
        held.system = connectBus(DBUS_BUS_SYSTEM, "system");
        held.session = connectBus(DBUS_BUS_SESSION, "session");
        if (!held.system || !held.session) {
            return 1;
        }
    }
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "blackout_min: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (!randr || !randr->present) {
        fprintf(stderr, "blackout_min: no RandR\n");
        return 1;
    }
    /* GetMonitors came with RandR 1.5, and a client has to announce its version before using the
       extension. The answer itself is not needed. */
    free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), NULL));
    xcb_randr_select_input(c, screen->root, XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE);
    Rect monitors[maxCovers];
    int monitorCount = readMonitors(c, screen->root, monitors);

    /* Base 0 lets strtoul take hexadecimal with 0x as well as decimal, so 0x6d and 109 name the
       same key. */
    xcb_keycode_t key = keycodeOf(c, (xcb_keysym_t)strtoul(argv[1 + inhibits], NULL, 0));
    uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    xcb_void_cookie_t grab =
        xcb_grab_key_checked(c, 1, screen->root, mods, key, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    /* Waits for the server's verdict, so "ready" is not printed before the grab is in place. */
    xcb_generic_error_t* error = xcb_request_check(c, grab);
    /* The key test is needed even when the server accepts the grab, because key code 0 in a grab
       request means any key. */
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
        /* The top bit only marks events that another client sent with SendEvent, so it is masked
           off before comparing. */
        const uint8_t type = event->response_type & 0x7f;
        /* Extension event numbers are given out by the server at run time, hence the offset from
           first_event. */
        if (type == randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
            /* Covers already on screen stay as they are; the new rectangles count from the next
               blackout on. */
            monitorCount = readMonitors(c, screen->root, monitors);
        } else if (type == XCB_KEY_PRESS) {
            if (coverCount > 0) {
                /* Goes by coverCount and not monitorCount, which may have changed since the
                   windows were made. */
                for (int i = 0; i < coverCount; ++i) {
                    xcb_destroy_window(c, covers[i]);
                }
                coverCount = 0;
                xcb_flush(c);
                if (inhibits) {
                    release(&held);
                }
            } else {
                if (inhibits) {
                    inhibit(&held);
                }
                /* The values must stand in the order of their mask bits: the background pixel
                   first, then override-redirect. With the latter set, the window manager does not
                   step in between the map request and the window showing. */
                uint32_t values[] = {screen->black_pixel, 1};
                for (int i = 0; i < monitorCount; ++i) {
                    xcb_window_t w = xcb_generate_id(c);
                    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, monitors[i].x, monitors[i].y,
                                      monitors[i].width, monitors[i].height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
                    xcb_map_window(c, w);
                    covers[coverCount++] = w;
                }
                /* xcb only queues the requests above; this sends them together. */
                xcb_flush(c);
            }
        }
        free(event);
    }
    xcb_disconnect(c);
    return 0;
}
