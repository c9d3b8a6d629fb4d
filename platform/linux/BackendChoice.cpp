/*
 * Picks between the native Wayland and the X11 backend and, on Wayland, where global keys come
 * from. probeDesktop gathers the facts from the environment and the compositor; chooseBackend
 * turns them into a backend, with a notice where something is lost, or into an error sentence. The
 * key and portal decisions work only on the values passed in, so their results depend on nothing
 * else.
 */
#include "platform/linux/BackendChoice.h"

#include <algorithm>
#include <cstdlib>

namespace lumerest::linuxdesktop {

namespace {

std::string fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

std::variant<BackendChoice, std::string> chooseBackend(const DesktopFacts& facts)
{
    const bool wayland = !facts.waylandDisplay.empty();
    const bool x11 = !facts.x11Display.empty();
    // Native Wayland needs all three facts and wins even when DISPLAY is set too, as it is under a
    // compositor that runs Xwayland.
    if (wayland && facts.waylandAnswers && facts.layerShell) {
        return BackendChoice{Backend::wayland, std::nullopt};
    }
    if (!wayland && !x11) {
        return std::string(
            "Lumerest needs a desktop session: neither WAYLAND_DISPLAY (a Wayland compositor) nor "
            "DISPLAY (an X display) is set.");
    }
    // The test above has ruled out that both are unset, so waylandDisplay has a name to show here.
    if (!x11) {
        if (!facts.waylandAnswers) {
            return "Lumerest can’t connect to the Wayland compositor " + facts.waylandDisplay +
                   ", and no X display (DISPLAY) is set.";
        }
        return std::string(
            "This Wayland compositor offers no layer shell (zwlr_layer_shell_v1) for Lumerest’s "
            "covers, and no X display (DISPLAY) is set to run through Xwayland instead.");
    }
    if (!wayland) {
        return BackendChoice{Backend::x11, std::nullopt};
    }
    // Both displays are set but Wayland can't be used; the notice tells which of the two
    // conditions failed.
    const std::string why = facts.waylandAnswers
                                ? "This Wayland compositor offers no layer shell (zwlr_layer_shell_v1)"
                                : "Lumerest can’t connect to the Wayland compositor " + facts.waylandDisplay;
    return BackendChoice{
        Backend::x11,
        why +
            ", so Lumerest runs through Xwayland: its keys work only while an X11 window has the focus, and "
            "the compositor’s panels may stay above the covers. Bind keys to “lumerest blackout” and "
            "“lumerest restore” in your desktop’s settings instead."};
}

WaylandKeys chooseWaylandKeys(const KeyFacts& facts)
{
    // A version of 0, no portal, fails this test because the lowest version is 1.
    if (facts.portalVersion >= lowestPortalVersion) {
        return WaylandKeys::portal;
    }
    return facts.swaySocket ? WaylandKeys::swayIpc : WaylandKeys::coversOnly;
}

bool mayStartPortal(const std::string& currentDesktop)
{
    std::string::size_type start = 0;
    // Whole entries are compared: "ubuntu:KDE" is tried at 0 to 6, then matches at 7 to 10. The
    // last entry has its end clamped to the size, so start becomes size + 1 and the loop stops
    // before compare could throw for a position past the end.
    while (start <= currentDesktop.size()) {
        const auto end = std::min(currentDesktop.find(':', start), currentDesktop.size());
        if (currentDesktop.compare(start, end - start, "KDE") == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

DesktopFacts probeDesktop()
{
    DesktopFacts facts;
    facts.waylandDisplay = fromEnvironment("WAYLAND_DISPLAY");
    facts.x11Display = fromEnvironment("DISPLAY");
    if (!facts.waylandDisplay.empty()) {
        const WaylandProbe probe = probeWayland(facts.waylandDisplay.c_str());
        facts.waylandAnswers = probe.answers;
        facts.layerShell = probe.layerShell;
    }
    return facts;
}

} // namespace lumerest::linuxdesktop
