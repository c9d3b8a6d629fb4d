#pragma once

#include <xcb/xcb.h>

namespace lumerest::x11 {

// Whether an XEmbed system tray runs on `screenNumber` of `connection`'s display: some client
// owns the selection _NET_SYSTEM_TRAY_S<screenNumber>. False when the server does not answer.
[[nodiscard]] bool systemTrayManagerPresent(xcb_connection_t* connection, int screenNumber);

// The screen number $DISPLAY names (":0.1" is 1), 0 when it names none or cannot be read.
[[nodiscard]] int defaultScreenNumber();

} // namespace lumerest::x11
