// vinput: keyboard and pointer input for the test desktop, as if from real devices.
//
// A zwp_virtual_keyboard_v1 with the standard evdev keymap (pc105, us) and a
// zwlr_virtual_pointer_v1. Tools such as wtype upload a keymap of their own, so clients that
// match keys by the system keymap (bindings, X11 grabs under Xwayland) miss them; this one sends
// the codes a physical keyboard would.
//
// Commands come as arguments (one command) or, with none, one per line on stdin, each answered
// with a line once the compositor has handled it (a round trip):
//   key K[+K...]       press in the given order, release in reverse; K is an evdev code, a
//                      modifier (ctrl, alt, shift, super, altgr) or a keysym name (b, Escape)
//                      -> "ok T" with T the CLOCK_MONOTONIC nanoseconds just before the presses
//                      were sent
//   type TEXT          type the text (US layout; in it \n is Return, \t Tab and \\ a backslash)
//   move X Y W H       pointer to (X, Y) of a W x H extent (the output layout's bounding box)
//   click [BUTTON]     press and release a button (left, right, middle or an evdev code)
//   scroll STEPS       vertical scroll by STEPS wheel clicks (negative: up)
// Prints "ready" on stdin mode start, "error: ..." for a bad command (and goes on).
#define _GNU_SOURCE
#include <errno.h>
#include <inttypes.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

struct vinput {
    struct wl_display* display;
    struct wl_seat* seat;
    struct zwp_virtual_keyboard_manager_v1* keyboard_manager;
    struct zwlr_virtual_pointer_manager_v1* pointer_manager;
    struct zwp_virtual_keyboard_v1* keyboard;
    struct zwlr_virtual_pointer_v1* pointer;
    struct xkb_context* xkb;
    struct xkb_keymap* keymap;
    struct xkb_state* state;
    xkb_mod_mask_t sent_mods[4];
};

static uint64_t now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static uint32_t now_ms(void)
{
    return (uint32_t)(now_ns() / 1000000u);
}

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version)
{
    struct vinput* v = data;
    (void)version;
    if (strcmp(interface, wl_seat_interface.name) == 0 && v->seat == NULL) {
        v->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        v->keyboard_manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
    } else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        v->pointer_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
    }
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static int upload_keymap(struct vinput* v)
{
    struct xkb_rule_names names = {.rules = "evdev", .model = "pc105", .layout = "us"};
    v->xkb = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    v->keymap = v->xkb ? xkb_keymap_new_from_names(v->xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    if (v->keymap == NULL) {
        fprintf(stderr, "vinput: cannot compile the evdev/pc105/us keymap (xkb-data missing?)\n");
        return -1;
    }
    v->state = xkb_state_new(v->keymap);
    char* text = xkb_keymap_get_as_string(v->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    size_t size = strlen(text) + 1;
    int fd = memfd_create("vinput-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != (ssize_t)size) {
        fprintf(stderr, "vinput: cannot write the keymap: %s\n", strerror(errno));
        free(text);
        return -1;
    }
    free(text);
    zwp_virtual_keyboard_v1_keymap(v->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    close(fd);
    return 0;
}

static void send_key(struct vinput* v, uint32_t code, bool down)
{
    zwp_virtual_keyboard_v1_key(v->keyboard, now_ms(), code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    xkb_state_update_key(v->state, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    xkb_mod_mask_t mods[4] = {
        xkb_state_serialize_mods(v->state, XKB_STATE_MODS_DEPRESSED),
        xkb_state_serialize_mods(v->state, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(v->state, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(v->state, XKB_STATE_LAYOUT_EFFECTIVE),
    };
    // A real keyboard's modifier state follows its keys; clients read it from wl_keyboard.modifiers.
    if (memcmp(mods, v->sent_mods, sizeof mods) != 0) {
        zwp_virtual_keyboard_v1_modifiers(v->keyboard, mods[0], mods[1], mods[2], mods[3]);
        memcpy(v->sent_mods, mods, sizeof mods);
    }
}

// The evdev code and shift level of the first key producing `sym` at level 0 or 1 of layout 0.
static bool find_keysym(const struct vinput* v, xkb_keysym_t sym, uint32_t* code, bool* shifted)
{
    for (xkb_keycode_t kc = xkb_keymap_min_keycode(v->keymap); kc <= xkb_keymap_max_keycode(v->keymap);
         ++kc) {
        xkb_level_index_t levels = xkb_keymap_num_levels_for_key(v->keymap, kc, 0);
        for (xkb_level_index_t level = 0; level < levels && level < 2; ++level) {
            const xkb_keysym_t* syms = NULL;
            int n = xkb_keymap_key_get_syms_by_level(v->keymap, kc, 0, level, &syms);
            for (int i = 0; i < n; ++i) {
                if (syms[i] == sym && kc >= 8) {
                    *code = kc - 8;
                    *shifted = level == 1;
                    return true;
                }
            }
        }
    }
    return false;
}

static bool parse_key(const struct vinput* v, const char* name, uint32_t* code)
{
    static const struct {
        const char* name;
        uint32_t code;
    } aliases[] = {
        {"ctrl", KEY_LEFTCTRL},  {"control", KEY_LEFTCTRL}, {"alt", KEY_LEFTALT},   {"shift", KEY_LEFTSHIFT},
        {"super", KEY_LEFTMETA}, {"meta", KEY_LEFTMETA},    {"logo", KEY_LEFTMETA}, {"altgr", KEY_RIGHTALT},
        {"esc", KEY_ESC},        {"enter", KEY_ENTER},
    };
    for (size_t i = 0; i < sizeof aliases / sizeof aliases[0]; ++i) {
        if (strcasecmp(name, aliases[i].name) == 0) {
            *code = aliases[i].code;
            return true;
        }
    }
    char* end = NULL;
    unsigned long number = strtoul(name, &end, 10);
    if (*name != '\0' && *end == '\0' && number > 0 && number < KEY_MAX) {
        *code = (uint32_t)number;
        return true;
    }
    bool shifted = false;
    xkb_keysym_t sym = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
    if (sym == XKB_KEY_NoSymbol) {
        sym = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
    }
    return sym != XKB_KEY_NoSymbol && find_keysym(v, sym, code, &shifted);
}

static void roundtrip(struct vinput* v)
{
    if (wl_display_roundtrip(v->display) < 0) {
        fprintf(stderr, "vinput: lost the compositor: %s\n", strerror(errno));
        exit(1);
    }
}

static int cmd_key(struct vinput* v, char* combo)
{
    uint32_t codes[16];
    size_t count = 0;
    for (char* part = strtok(combo, "+"); part != NULL; part = strtok(NULL, "+")) {
        if (count == sizeof codes / sizeof codes[0] || !parse_key(v, part, &codes[count])) {
            printf("error: no key \"%s\"\n", part);
            return -1;
        }
        ++count;
    }
    if (count == 0) {
        printf("error: key needs a combination\n");
        return -1;
    }
    for (size_t i = 0; i < count; ++i) {
        send_key(v, codes[i], true);
    }
    // Read before the presses leave: a clock read after the flush may come late if this process
    // is preempted, and a latency measured from it could even come out negative.
    uint64_t pressed = now_ns();
    wl_display_flush(v->display);
    for (size_t i = count; i-- > 0;) {
        send_key(v, codes[i], false);
    }
    roundtrip(v);
    printf("ok %" PRIu64 "\n", pressed);
    return 0;
}

// Types `text`, or with `dry_run` only checks that every character can be typed.
static int type_pass(struct vinput* v, const char* text, bool dry_run)
{
    const char* p = text;
    while (*p != '\0') {
        uint32_t cp;
        const unsigned char c = (unsigned char)*p;
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = len == 1 ? c : (uint32_t)(c & (0x3F >> (len - 1)));
        for (int i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                printf("error: the text is not UTF-8\n");
                return -1;
            }
            cp = (cp << 6) | ((unsigned char)p[i] & 0x3Fu);
        }
        p += len;
        if (cp == '\\' && (*p == 'n' || *p == 't' || *p == '\\')) {
            cp = *p == 'n' ? '\n' : *p == 't' ? '\t' : '\\';
            ++p;
        }
        xkb_keysym_t sym = cp == '\n' ? XKB_KEY_Return : cp == '\t' ? XKB_KEY_Tab : xkb_utf32_to_keysym(cp);
        uint32_t code;
        bool shifted;
        if (!find_keysym(v, sym, &code, &shifted)) {
            printf("error: U+%04" PRIX32 " is not on the US keyboard\n", cp);
            return -1;
        }
        if (dry_run) {
            continue;
        }
        if (shifted) {
            send_key(v, KEY_LEFTSHIFT, true);
        }
        send_key(v, code, true);
        send_key(v, code, false);
        if (shifted) {
            send_key(v, KEY_LEFTSHIFT, false);
        }
    }
    return 0;
}

// Nothing is typed when any character cannot be.
static int cmd_type(struct vinput* v, const char* text)
{
    if (type_pass(v, text, true) != 0 || type_pass(v, text, false) != 0) {
        return -1;
    }
    roundtrip(v);
    printf("ok\n");
    return 0;
}

static bool parse_button(const char* name, uint32_t* button)
{
    if (name == NULL || strcmp(name, "left") == 0 || strcmp(name, "1") == 0) {
        *button = BTN_LEFT;
    } else if (strcmp(name, "middle") == 0 || strcmp(name, "2") == 0) {
        *button = BTN_MIDDLE;
    } else if (strcmp(name, "right") == 0 || strcmp(name, "3") == 0) {
        *button = BTN_RIGHT;
    } else {
        char* end = NULL;
        unsigned long code = strtoul(name, &end, 10);
        if (*end != '\0' || code < BTN_MISC || code > KEY_MAX) {
            return false;
        }
        *button = (uint32_t)code;
    }
    return true;
}

static int run_command(struct vinput* v, char* line)
{
    char* save = NULL;
    char* verb = strtok_r(line, " ", &save);
    if (verb == NULL) {
        printf("error: empty command\n");
        return -1;
    }
    if (strcmp(verb, "key") == 0) {
        char* combo = strtok_r(NULL, " ", &save);
        return cmd_key(v, combo ? combo : (char[]){""});
    }
    if (strcmp(verb, "type") == 0) {
        return cmd_type(v, save ? save : "");
    }
    if (strcmp(verb, "move") == 0) {
        unsigned x, y, w, h;
        if (save == NULL || sscanf(save, "%u %u %u %u", &x, &y, &w, &h) != 4 || w == 0 || h == 0 || x > w ||
            y > h) {
            printf("error: move X Y WIDTH HEIGHT, with X <= WIDTH and Y <= HEIGHT\n");
            return -1;
        }
        zwlr_virtual_pointer_v1_motion_absolute(v->pointer, now_ms(), x, y, w, h);
        zwlr_virtual_pointer_v1_frame(v->pointer);
        roundtrip(v);
        printf("ok\n");
        return 0;
    }
    if (strcmp(verb, "click") == 0) {
        uint32_t button;
        if (!parse_button(strtok_r(NULL, " ", &save), &button)) {
            printf("error: click [left|middle|right|CODE]\n");
            return -1;
        }
        zwlr_virtual_pointer_v1_button(v->pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(v->pointer);
        zwlr_virtual_pointer_v1_button(v->pointer, now_ms(), button, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(v->pointer);
        roundtrip(v);
        printf("ok\n");
        return 0;
    }
    if (strcmp(verb, "scroll") == 0) {
        int steps;
        if (save == NULL || sscanf(save, "%d", &steps) != 1) {
            printf("error: scroll STEPS\n");
            return -1;
        }
        // One wheel click is 15 units on the vertical axis, as libinput reports it.
        zwlr_virtual_pointer_v1_axis(v->pointer, now_ms(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                     wl_fixed_from_int(15 * steps));
        zwlr_virtual_pointer_v1_frame(v->pointer);
        roundtrip(v);
        printf("ok\n");
        return 0;
    }
    printf("error: unknown command \"%s\" (key, type, move, click, scroll)\n", verb);
    return -1;
}

int main(int argc, char** argv)
{
    struct vinput v = {0};
    v.display = wl_display_connect(NULL);
    if (v.display == NULL) {
        fprintf(stderr, "vinput: cannot connect to the Wayland display (WAYLAND_DISPLAY=%s)\n",
                getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(v.display);
    wl_registry_add_listener(registry, &registry_listener, &v);
    roundtrip(&v);
    if (v.seat == NULL || v.keyboard_manager == NULL || v.pointer_manager == NULL) {
        fprintf(stderr, "vinput: the compositor lacks %s\n",
                v.seat == NULL               ? "a seat"
                : v.keyboard_manager == NULL ? "zwp_virtual_keyboard_manager_v1"
                                             : "zwlr_virtual_pointer_manager_v1");
        return 1;
    }
    v.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(v.keyboard_manager, v.seat);
    v.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(v.pointer_manager, v.seat);
    if (upload_keymap(&v) != 0) {
        return 1;
    }
    roundtrip(&v);
    setvbuf(stdout, NULL, _IOLBF, 0);

    if (argc > 1) {
        char line[4096] = "";
        for (int i = 1; i < argc; ++i) {
            if (strlen(line) + strlen(argv[i]) + 2 > sizeof line) {
                fprintf(stderr, "vinput: command too long\n");
                return 2;
            }
            if (i > 1) {
                strcat(line, " ");
            }
            strcat(line, argv[i]);
        }
        return run_command(&v, line) == 0 ? 0 : 2;
    }
    printf("ready\n");
    char* line = NULL;
    size_t capacity = 0;
    ssize_t length;
    while ((length = getline(&line, &capacity, stdin)) > 0) {
        if (line[length - 1] == '\n') {
            line[length - 1] = '\0';
        }
        run_command(&v, line);
    }
    free(line);
    zwp_virtual_keyboard_v1_destroy(v.keyboard);
    wl_display_roundtrip(v.display);
    // The rest goes with the connection; the proxies are freed here (no request is sent).
    void* proxies[] = {v.pointer, v.pointer_manager, v.keyboard_manager, v.seat, registry};
    for (size_t i = 0; i < sizeof proxies / sizeof proxies[0]; ++i) {
        wl_proxy_destroy(proxies[i]);
    }
    xkb_state_unref(v.state);
    xkb_keymap_unref(v.keymap);
    xkb_context_unref(v.xkb);
    wl_display_disconnect(v.display);
    return 0;
}
