#include "platform/linux/BackendChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lumerest::linuxdesktop {
namespace {

struct ChoiceCase {
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores, or GoogleTest rejects it.
    const char* name;
    DesktopFacts facts;
    // Empty: a refusal is expected.
    std::optional<Backend> backend;
    // Words the notice (or the refusal) must hold; empty: no notice.
    std::string mentions;
};

class BackendChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(BackendChoiceTest, ChoosesAndSaysWhy)
{
    const ChoiceCase& c = GetParam();
    const auto chosen = chooseBackend(c.facts);
    if (!c.backend) {
        // Fatal, because std::get on the wrong alternative would throw in the next check.
        ASSERT_TRUE(std::holds_alternative<std::string>(chosen));
        EXPECT_NE(std::get<std::string>(chosen).find(c.mentions), std::string::npos)
            << std::get<std::string>(chosen);
        return;
    }
    // The streamed text is evaluated only when the assertion fails, so a chosen backend never
    // reaches this std::get for a string.
    ASSERT_TRUE(std::holds_alternative<BackendChoice>(chosen)) << std::get<std::string>(chosen);
    const auto& choice = std::get<BackendChoice>(chosen);
    EXPECT_EQ(choice.backend, *c.backend);
    if (c.mentions.empty()) {
        // An expected silence means no notice at all; a notice holding an empty string would fail.
        EXPECT_EQ(choice.notice, std::nullopt);
    } else {
        ASSERT_TRUE(choice.notice);
        EXPECT_NE(choice.notice->find(c.mentions), std::string::npos) << *choice.notice;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, BackendChoiceTest,
    testing::Values(
        ChoiceCase{"sway", {"wayland-1", true, true, ":0"}, Backend::wayland, ""},
        ChoiceCase{"swayWithoutXwayland", {"wayland-1", true, true, ""}, Backend::wayland, ""},
        ChoiceCase{"plainX11", {"", false, false, ":0"}, Backend::x11, ""},
        // GNOME: a compositor without the layer shell, Xwayland beside it.
        ChoiceCase{"gnome", {"wayland-0", true, false, ":0"}, Backend::x11, "zwlr_layer_shell_v1"},
        ChoiceCase{"gnomeNotice", {"wayland-0", true, false, ":0"}, Backend::x11, "only while an X11 window"},
        ChoiceCase{"deadCompositor", {"wayland-9", false, false, ":0"}, Backend::x11, "wayland-9"},
        // GNOME Shell with Lumerest's extension answering, with and without Xwayland.
        ChoiceCase{"gnomeExtension", {"wayland-0", true, false, ":0", true, true}, Backend::gnome, ""},
        ChoiceCase{"gnomeExtensionNoX", {"wayland-0", true, false, "", true, true}, Backend::gnome, ""},
        // Without it: Xwayland, and the notice says how to get the extension.
        ChoiceCase{"gnomeWithoutExtension",
                   {"wayland-0", true, false, ":0", true, false},
                   Backend::x11,
                   "lumerest --install-gnome-extension"},
        ChoiceCase{"gnomeWithoutExtensionSaysWhatWorks",
                   {"wayland-0", true, false, ":0", true, false},
                   Backend::x11,
                   "only while an X11 window has the focus"},
        // An answer from an extension is no use without the compositor it runs in.
        ChoiceCase{
            "gnomeDeadCompositor", {"wayland-9", false, false, ":0", true, true}, Backend::x11, "wayland-9"},
        ChoiceCase{"noLayerShellNoX", {"wayland-0", true, false, ""}, std::nullopt, "zwlr_layer_shell_v1"},
        ChoiceCase{"deadCompositorNoX", {"wayland-9", false, false, ""}, std::nullopt, "wayland-9"},
        ChoiceCase{"nothing", {"", false, false, ""}, std::nullopt, "neither WAYLAND_DISPLAY"},
        ChoiceCase{"nothingNamesBoth", {"", false, false, ""}, std::nullopt, "nor DISPLAY"}),
    [](const testing::TestParamInfo<ChoiceCase>& param) { return std::string(param.param.name); });

// Only GNOME through Xwayland refuses a blackout of every display: there, nothing ends it from
// the keyboard once a Wayland window has the focus. Plain Xwayland elsewhere keeps it (the keys
// work while an X11 window has the focus, as the notice says).
TEST(BackendChoiceRefusalTest, OnlyGnomeWithoutItsExtensionRefusesAFullBlackout)
{
    const struct {
        const char* name;
        DesktopFacts facts;
        bool refuses;
    } cases[] = {
        {"gnomeWithoutExtension", {"wayland-0", true, false, ":0", true, false}, true},
        {"gnomeExtension", {"wayland-0", true, false, ":0", true, true}, false},
        {"sway", {"wayland-1", true, true, ":0"}, false},
        {"plainX11", {"", false, false, ":0", true, false}, false},
        {"weston", {"wayland-0", true, false, ":0"}, false},
    };
    for (const auto& c : cases) {
        const auto chosen = chooseBackend(c.facts);
        ASSERT_TRUE(std::holds_alternative<BackendChoice>(chosen)) << c.name;
        const auto& refusal = std::get<BackendChoice>(chosen).fullBlackoutRefusal;
        EXPECT_EQ(refusal.has_value(), c.refuses) << c.name;
        if (refusal) {
            EXPECT_NE(refusal->find("lumerest --install-gnome-extension"), std::string::npos) << *refusal;
        }
    }
}

struct KeysCase {
    const char* name;
    KeyFacts facts;
    WaylandKeys keys;
};

class WaylandKeysTest : public testing::TestWithParam<KeysCase> {};

TEST_P(WaylandKeysTest, PortalFirstThenSwayThenTheCovers)
{
    EXPECT_EQ(chooseWaylandKeys(GetParam().facts), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(Desktops, WaylandKeysTest,
                         testing::Values(
                             // KDE Plasma: the portal, no sway.
                             KeysCase{"kde", {1, false}, WaylandKeys::portal},
                             // A portal beside sway is asked first.
                             KeysCase{"portalBesideSway", {1, true}, WaylandKeys::portal},
                             // A later interface version keeps the methods we call.
                             KeysCase{"laterPortalVersion", {2, false}, WaylandKeys::portal},
                             // Version 0: the property missing, or a portal without the interface.
                             KeysCase{"swayWithoutPortal", {0, true}, WaylandKeys::swayIpc},
                             KeysCase{"neither", {0, false}, WaylandKeys::coversOnly}),
                         [](const testing::TestParamInfo<KeysCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(NamesDesktop, OnlyAWholeEntryOfTheList)
{
    const std::pair<const char*, bool> cases[] = {
        {"GNOME", true}, {"ubuntu:GNOME", true}, {"GNOME-Classic:GNOME", true}, {"GNOME-Flashback", false},
        {"", false},
    };
    for (const auto& [desktop, names] : cases) {
        EXPECT_EQ(namesDesktop(desktop, "GNOME"), names) << desktop;
    }
}

TEST(MayStartPortal, OnlyWhereTheDesktopIsKde)
{
    // The name has to match a whole entry of the colon-separated list, wherever it stands:
    // "X-Generic:KDE" and "KDE:X-Other" pass, while "NOTKDE" and "KDEX" merely contain the letters
    // and fail.
    const std::pair<const char*, bool> cases[] = {
        {"KDE", true},         {"sway", false},   {"ubuntu:GNOME", false}, {"X-Generic:KDE", true},
        {"KDE:X-Other", true}, {"NOTKDE", false}, {"KDEX", false},         {"", false},
    };
    for (const auto& [desktop, may] : cases) {
        EXPECT_EQ(mayStartPortal(desktop), may) << desktop;
    }
}

// A portal that kept the shortcuts without keys is no other app in the way: the notice says so,
// names each shortcut, and sends a Plasma user to the page where the portal put them.
TEST(UnboundShortcutsNotice, NamesTheShortcutsAndWhereToGiveThemKeys)
{
    const auto& words = platform::PlatformWords::linuxDesktop();
    const std::vector<std::string> three{"Restore every display (backup shortcut)", "Black out every display",
                                         "Restore every display"};
    EXPECT_EQ(
        unboundShortcutsNotice(three, "KDE", words),
        "KDE Plasma took Lumerest’s shortcuts but gave them no keys, so Lumerest hears no shortcut until "
        "they have keys (while every screen is blacked out, Super+Esc and Ctrl+Alt+Super+N still "
        "restore). Give keys to “Restore every display (backup shortcut)”, “Black out every display” and "
        "“Restore every display” under Lumerest in System Settings → Shortcuts.");
    const std::string elsewhere = unboundShortcutsNotice({"Black out every display"}, "Hyprland", words);
    EXPECT_EQ(elsewhere.substr(0, 15), "The desktop too");
    EXPECT_NE(elsewhere.find("Give keys to “Black out every display” in your desktop’s shortcut settings."),
              std::string::npos)
        << elsewhere;
    EXPECT_EQ(elsewhere.find("System Settings"), std::string::npos);
}

} // namespace
} // namespace lumerest::linuxdesktop
