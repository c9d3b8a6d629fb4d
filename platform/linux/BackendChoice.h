#pragma once

#include "platform/DisplayServer.h"
#include "platform/HotKeyEventManager.h"
#include "platform/MainLoop.h"
#include "platform/PlatformWords.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumerest::linuxdesktop {

// Which display-server backend the program runs on, decided before the toolkit starts.
enum class Backend { wayland, x11, gnome };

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
    // $XDG_CURRENT_DESKTOP names GNOME.
    bool gnomeShell = false;
    // Lumerest's GNOME Shell extension answers on the session bus.
    bool gnomeExtension = false;
};

// The notice on GNOME on Wayland without Lumerest's shell extension.
inline constexpr std::string_view gnomeWithoutExtension =
    "GNOME Shell lets Lumerest draw above its top bar and hear its keys only through Lumerest’s GNOME Shell "
    "extension, which is not enabled, so Lumerest runs through Xwayland. What works there: blacking out "
    "some of the displays from Lumerest, the brightness and keep-awake; its keys work only while an X11 "
    "window has the focus, and it won’t black out every display, since nothing could end that blackout "
    "from the keyboard. To enable the extension, run “lumerest --install-gnome-extension”, then log out "
    "and back in.";

// Why a blackout of every display is refused there: under Xwayland, mutter gives the keyboard to
// the Wayland window with the focus, and no X11 grab or cover takes it back.
inline constexpr std::string_view gnomeFullBlackoutRefused =
    "Lumerest won’t black out every display here: without Lumerest’s GNOME Shell extension its restore "
    "keys can’t reach it once a Wayland window has the focus, so nothing could end the blackout from the "
    "keyboard. Black out some of the displays instead, or enable the extension: run "
    "“lumerest --install-gnome-extension”, then log out and back in.";

struct BackendChoice {
    Backend backend = Backend::x11;
    // What will not work on the chosen backend here, for the user; empty when nothing is missing.
    std::optional<std::string> notice;
    // Why no blackout may cover every display on it here; empty where one may.
    std::optional<std::string> fullBlackoutRefusal;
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

// Whether `currentDesktop` ($XDG_CURRENT_DESKTOP, a colon-separated list) names `desktop`.
[[nodiscard]] bool namesDesktop(const std::string& currentDesktop, std::string_view desktop);

// Where the native Wayland backend's global keys come from, best first.
enum class WaylandKeys {
    // The desktop portal's GlobalShortcuts (KDE Plasma).
    portal,
    // Bindings added through sway's IPC.
    swayIpc,
    // None: only the covers' keyboard, with a notice.
    coversOnly,
};

// The GlobalShortcuts interface versions our portal client speaks: the first one, and any later
// one (later versions only add methods).
inline constexpr std::uint32_t lowestPortalVersion = 1;

// What the session offers for global keys.
struct KeyFacts {
    // The GlobalShortcuts version the running portal offers; 0 for none.
    std::uint32_t portalVersion = 0;
    // $SWAYSOCK is set and not empty.
    bool swaySocket = false;
};

[[nodiscard]] WaylandKeys chooseWaylandKeys(const KeyFacts& facts);

// Whether a portal that is not running may be started to ask it: only where the desktop is
// KDE, whose portal starts at once; elsewhere starting one can wait for a missing portal
// backend for half a minute. `currentDesktop` is $XDG_CURRENT_DESKTOP (a colon-separated list).
[[nodiscard]] bool mayStartPortal(const std::string& currentDesktop);

// What the user is told when the desktop portal holds Lumerest's shortcuts (`descriptions`, as
// the desktop lists them) without keys, and where to give them keys: KDE Plasma's System
// Settings where `currentDesktop` names KDE, else the desktop's shortcut settings.
[[nodiscard]] std::string unboundShortcutsNotice(const std::vector<std::string>& descriptions,
                                                 const std::string& currentDesktop,
                                                 const platform::PlatformWords& words);

// The Wayland backend on `loop`, or why it could not be opened (never, without the backend).
// `hotKeys`, when given, is used instead of sway's IPC, with the covers' keyboard beside it.
[[nodiscard]] std::variant<std::unique_ptr<platform::DisplayServer>, std::string>
openWaylandBackend(platform::MainLoop& loop, std::unique_ptr<platform::HotKeyEventManager> hotKeys);

// The compositor's idle inhibitor for a session that runs through Xwayland, over a Wayland
// connection of its own at $WAYLAND_DISPLAY, read on `loop`.
struct CompositorIdle {
    // Null where the compositor offers none (or cannot be reached).
    std::unique_ptr<platform::DisplayIdleInhibitor> inhibitor;
    // Why there is none, as a clause for the user.
    std::string missing;
};
[[nodiscard]] CompositorIdle openCompositorIdle(platform::MainLoop& loop);
// The output sway puts a new window on (its focused one, asked over $SWAYSOCK); empty away from
// sway, without an answer, or without the backend.
[[nodiscard]] std::string swayNewWindowOutput();

} // namespace lumerest::linuxdesktop
