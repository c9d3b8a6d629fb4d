/*
 * Asks the X server whether a client owns the tray selection of a screen, and finds the default
 * screen number from the display name. An error or a missing reply counts as no tray.
 */
#include "platform/x11/X11SystemTray.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace lumerest::x11 {

bool systemTrayManagerPresent(xcb_connection_t* connection, int screenNumber)
{
    if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
        return false;
    }
    // Each screen has its own selection: screen 1 gives _NET_SYSTEM_TRAY_S1.
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr),
        &std::free);
    // Only-if-exists: no tray ever ran on this server when the atom is unknown.
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return false;
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
        &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

int defaultScreenNumber()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    // A null name makes xcb read $DISPLAY; zero means it could not be parsed.
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) {
        return 0;
    }
    // The parser allocates the host string and leaves it to the caller to free.
    std::free(host);
    return screen;
}

} // namespace lumerest::x11
