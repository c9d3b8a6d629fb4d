/*
 * Tells whether a system tray is running and lets a caller hear when that changes. A tray shows
 * itself by owning a per-screen selection, so one function asks for the owner and another has
 * XFixes report owner changes. The response type from watchSystemTrayManager is what
 * isSystemTrayManagerChange compares events with; that match does not tell the new state, which
 * systemTrayManagerPresent can then query.
 */
#include "platform/x11/X11SystemTray.h"

#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace lumerest::x11 {

namespace {

// Screen 1 gives _NET_SYSTEM_TRAY_S1. A missing reply and an unknown name both come out as
// XCB_ATOM_NONE, so callers have one value to test.
xcb_atom_t trayAtom(xcb_connection_t* connection, int screenNumber, bool onlyIfExists)
{
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, onlyIfExists ? 1 : 0,
                                              static_cast<std::uint16_t>(name.size()), name.c_str()),
                              nullptr),
        &std::free);
    return atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

} // namespace

std::optional<std::uint8_t> watchSystemTrayManager(xcb_connection_t* connection, int screenNumber)
{
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        return std::nullopt;
    }
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (extension == nullptr || extension->present == 0) {
        return std::nullopt;
    }
    const std::unique_ptr<xcb_xfixes_query_version_reply_t, decltype(&std::free)> version(
        xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 1, 0), nullptr),
        &std::free);
    // Creates the atom if needed, so the watch can be set up before any tray has run.
    const xcb_atom_t atom = trayAtom(connection, screenNumber, false);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Steps to the wanted screen's root. With one screen and number 1, the single step leaves rem
    // at 0, which the check below turns into an empty result.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (!version || atom == XCB_ATOM_NONE || screens.rem == 0) {
        return std::nullopt;
    }
    // A tray can also end by losing its window or its connection, without anyone setting a new
    // owner.
    const std::uint32_t mask = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                               XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                               XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;
    const xcb_void_cookie_t selected =
        xcb_xfixes_select_selection_input_checked(connection, screens.data->root, atom, mask);
    if (xcb_generic_error_t* error = xcb_request_check(connection, selected)) {
        std::free(error);
        return std::nullopt;
    }
    // The server assigns first_event at run time, so the type holds for this connection's server
    // only.
    return static_cast<std::uint8_t>(extension->first_event + XCB_XFIXES_SELECTION_NOTIFY);
}

bool isSystemTrayManagerChange(const xcb_generic_event_t* event, std::uint8_t responseType)
{
    return event != nullptr && (event->response_type & 0x7f) == responseType;
}

bool systemTrayManagerPresent(xcb_connection_t* connection, int screenNumber)
{
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        return false;
    }
    // Only-if-exists: no tray ever ran on this server when the atom is unknown.
    const xcb_atom_t atom = trayAtom(connection, screenNumber, true);
    if (atom == XCB_ATOM_NONE) {
        return false;
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

int defaultScreenNumber()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) {
        return 0;
    }
    // Parsing allocates the host string on success, so it is freed although only the screen is
    // wanted.
    std::free(host);
    return screen;
}

} // namespace lumerest::x11
