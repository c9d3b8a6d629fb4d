#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace lumerest::x11 {

// Whether an XEmbed system tray runs on `screenNumber` of `connection`'s display: some client
// owns the selection _NET_SYSTEM_TRAY_S<screenNumber>. False when the server does not answer.
[[nodiscard]] bool systemTrayManagerPresent(xcb_connection_t* connection, int screenNumber);

// Asks the server for an XFixes event whenever the owner of _NET_SYSTEM_TRAY_S<screenNumber>
// changes (a tray starts or ends), so no one needs to ask again and again. The response type
// those events arrive with; empty without XFixes or an answer.
[[nodiscard]] std::optional<std::uint8_t> watchSystemTrayManager(xcb_connection_t* connection, int screenNumber);

// Whether `event` is such an owner change, by the response type watchSystemTrayManager gave.
[[nodiscard]] bool isSystemTrayManagerChange(const xcb_generic_event_t* event, std::uint8_t responseType);

// The screen number $DISPLAY names (":0.1" is 1), 0 when it names none or cannot be read.
[[nodiscard]] int defaultScreenNumber();

} // namespace lumerest::x11
