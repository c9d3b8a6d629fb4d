/*
 * Decides how the program reaches the desktop. probeDesktop() gathers the facts from the
 * environment, the compositor and the session bus; chooseBackend() turns them into a backend or a
 * sentence for the user without asking anything itself. chooseWaylandKeys() does the same for the
 * source of global keys. The remaining functions read the desktop's name and word the notice about
 * shortcuts without keys.
 */
#include "platform/linux/BackendChoice.h"

#include "platform/gnome/ShellExtensionClient.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace lumerest::linuxdesktop {

namespace {

// A running extension answers at once; this only bounds a shell that is stuck.
constexpr std::chrono::milliseconds gnomeExtensionCheckLimit{1500};

// Unset and empty variables both give an empty string. The null test is needed because a
// std::string must not be built from a null pointer.
std::string fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

// The cases run from best to worst, and later ones rely on the earlier returns, so their order
// matters.
std::variant<BackendChoice, std::string> chooseBackend(const DesktopFacts& facts)
{
    const bool wayland = !facts.waylandDisplay.empty();
    const bool x11 = !facts.x11Display.empty();
    // Comes before the layer shell, so a session with both uses the extension.
    if (wayland && facts.waylandAnswers && facts.gnomeExtension) {
        return BackendChoice{Backend::gnome, std::nullopt, std::nullopt};
    }
    if (wayland && facts.waylandAnswers && facts.layerShell) {
        return BackendChoice{Backend::wayland, std::nullopt, std::nullopt};
    }
    if (!wayland && !x11) {
        return std::string(
            "Lumerest needs a desktop session: neither WAYLAND_DISPLAY (a Wayland compositor) nor "
            "DISPLAY (an X display) is set.");
    }
    // WAYLAND_DISPLAY is set from here on, because the case without either display has returned.
    // What remains is to say why Wayland alone is not enough.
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
        return BackendChoice{Backend::x11, std::nullopt, std::nullopt};
    }
    // Both displays are set here and neither native backend fits. Only this case carries a refusal
    // of full blackouts; a GNOME session whose compositor did not answer gets the general notice
    // below.
    if (facts.waylandAnswers && facts.gnomeShell) {
        return BackendChoice{Backend::x11, std::string(gnomeWithoutExtension),
                             std::string(gnomeFullBlackoutRefused)};
    }
    const std::string why = facts.waylandAnswers
                                ? "This Wayland compositor offers no layer shell (zwlr_layer_shell_v1)"
                                : "Lumerest can’t connect to the Wayland compositor " + facts.waylandDisplay;
    return BackendChoice{
        Backend::x11,
        why +
            ", so Lumerest runs through Xwayland: its keys work only while an X11 window has the focus, and "
            "the compositor’s panels may stay above the covers. Bind keys to “lumerest blackout” and "
            "“lumerest restore” in your desktop’s settings instead.",
        std::nullopt};
}

WaylandKeys chooseWaylandKeys(const KeyFacts& facts)
{
    // The portal wins even where sway's socket exists. Version 0, meaning no portal, falls below
    // the lowest version of 1.
    if (facts.portalVersion >= lowestPortalVersion) {
        return WaylandKeys::portal;
    }
    return facts.swaySocket ? WaylandKeys::swayIpc : WaylandKeys::coversOnly;
}

// Compares whole entries, case included: "GNOME-Classic" does not name "GNOME". In "ubuntu:GNOME"
// the first round compares characters 0 to 5, the second starts at 7 and matches.
bool namesDesktop(const std::string& currentDesktop, std::string_view desktop)
{
    std::string::size_type start = 0;
    while (start <= currentDesktop.size()) {
        // Without a further colon find() gives npos; clamping it to the size lets the next start
        // pass the end and stop the loop, where npos + 1 would wrap to 0 and begin again.
        const auto end = std::min(currentDesktop.find(':', start), currentDesktop.size());
        if (std::string_view(currentDesktop).substr(start, end - start) == desktop) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool mayStartPortal(const std::string& currentDesktop)
{
    return namesDesktop(currentDesktop, "KDE");
}

std::string unboundShortcutsNotice(const std::vector<std::string>& descriptions,
                                   const std::string& currentDesktop, const platform::PlatformWords& words)
{
    std::string named;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (i > 0) {
            // Three descriptions become “A”, “B” and “C”; two are joined by "and" alone.
            named += i + 1 == descriptions.size() ? " and " : ", ";
        }
        named += "“" + descriptions[i] + "”";
    }
    // The portal rule doubles as the test for KDE here, so allowing another desktop there would
    // also change this text.
    const bool plasma = mayStartPortal(currentDesktop);
    return std::string(plasma ? "KDE Plasma" : "The desktop") +
           " took Lumerest’s shortcuts but gave them no keys, so Lumerest hears no shortcut until they have "
           "keys (while every screen is blacked out, " +
           words.restoreKeys() + " and " + words.backupKeys() + " still restore). Give keys to " + named +
           (plasma ? " under Lumerest in System Settings → Shortcuts."
                   : " in your desktop’s shortcut settings.");
}

// The order matters: the question to the extension depends on the compositor's answer and the
// desktop's name, both found first.
DesktopFacts probeDesktop()
{
    DesktopFacts facts;
    facts.waylandDisplay = fromEnvironment("WAYLAND_DISPLAY");
    facts.x11Display = fromEnvironment("DISPLAY");
    // Without a Wayland display nothing is asked, and both flags keep their false.
    if (!facts.waylandDisplay.empty()) {
        const WaylandProbe probe = probeWayland(facts.waylandDisplay.c_str());
        facts.waylandAnswers = probe.answers;
        facts.layerShell = probe.layerShell;
    }
    facts.gnomeShell = namesDesktop(fromEnvironment("XDG_CURRENT_DESKTOP"), "GNOME");
    // Asked only on GNOME with a compositor that answered, so other sessions never spend the wait
    // of up to 1.5 seconds on the bus call.
    if (facts.gnomeShell && facts.waylandAnswers) {
        facts.gnomeExtension = gnome::ShellExtensionClient::answers(gnomeExtensionCheckLimit);
    }
    return facts;
}

} // namespace lumerest::linuxdesktop
