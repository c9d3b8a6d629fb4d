#pragma once

#include "platform/DisplayServer.h"
#include "platform/MainLoop.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace lumerest::linuxdesktop {

// Which display-server backend the program runs on, decided before the toolkit starts.
enum class Backend { wayland, x11 };

// What the session offers, as found in the environment and by asking the compositor.
struct DesktopFacts {
    // $WAYLAND_DISPLAY, empty when unset.
    std::string waylandDisplay;
    // The compositor answered on it.
    bool waylandAnswers = false;
    // It offers zwlr_layer_shell_v1.
    bool layerShell = false;
    // $DISPLAY, empty when unset.
    std::string x11Display;
};

struct BackendChoice {
    Backend backend = Backend::x11;
    // What will not work on the chosen backend here, for the user; empty when nothing is missing.
    std::optional<std::string> notice;
};

// The backend for `facts`, or the sentence that says why there is none.
[[nodiscard]] std::variant<BackendChoice, std::string> chooseBackend(const DesktopFacts& facts);

// The facts of this session: the environment, and the compositor asked once.
[[nodiscard]] DesktopFacts probeDesktop();

// Asks the compositor at `display` whether it answers and offers the layer shell; both false
// where the program was built without the Wayland backend.
struct WaylandProbe {
    bool answers = false;
    bool layerShell = false;
};
[[nodiscard]] WaylandProbe probeWayland(const char* display);

// The Wayland backend on `loop`, or why it could not be opened (never, without the backend).
[[nodiscard]] std::variant<std::unique_ptr<platform::DisplayServer>, std::string>
openWaylandBackend(platform::MainLoop& loop);

} // namespace lumerest::linuxdesktop
