/*
 * Drives a display controller against a simulated window server and checks which screens end up
 * under a black cover. A test connects screens, calls apply() with the identifiers to black out,
 * and reads the outcome from the server's record of panels. The fixture's helpers share one
 * server, one controller and three screen keys, and tie covers to screens by comparing frames. A
 * changed screen layout shows in the covers only after another apply(), so the tests call it again
 * after each such change. The closing tests check the simulated server's own notifications and
 * main screen, then the accessibility label.
 */
#include "Lumerest/DisplayController.h"

#include "Lumerest/BlackoutView.h"
#include "platform/sim/SimWindowServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lumerest {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of DisplayInfo. Without it a failed comparison of display lists could show only raw bytes.
static void PrintTo(const DisplayInfo& d, std::ostream* os)
{
    *os << "{" << d.id << ", \"" << d.name << "\", " << (d.isBuiltIn ? "built-in" : "external") << "}";
}

namespace platform {
// Rect belongs to this nested namespace, so its printer must be here too for the lookup to find
// it.
static void PrintTo(const Rect& r, std::ostream* os)
{
    *os << "{" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << "}";
}
} // namespace platform

namespace {

using platform::Rect;
using sim::SimScreen;
using sim::SimWindowServer;
using PanelSerial = SimWindowServer::PanelSerial;
using ScreenKey = SimWindowServer::ScreenKey;

// The text is compared word for word. The fixture's controller gets no callback for the working
// keys, and its label then names both key combinations.
constexpr const char* coverLabel = "Blacked-out display. Press Command Escape, or Control Option "
                                   "Command N, to restore all displays.";

// Three screens side by side: an external one left of the built-in panel, one more on the right.
SimScreen builtIn()
{
    // The leading number is the identifier that tests pass to apply(), which is separate from the
    // ScreenKey the server hands out on connecting.
    return {1, "Built-in Retina Display", {0, 0, 1512, 982}, true, {}};
}
SimScreen dell()
{
    // The frames touch without overlapping: the built-in panel spans x from 0 to 1512, and this
    // one goes on from 1512 to 4072.
    return {2, "DELL U2720Q", {1512, 0, 2560, 1440}, false, {}};
}
SimScreen lg()
{
    // The negative origin puts this screen left of zero, from -1920 to 0, so covers are also
    // tested at negative coordinates.
    return {3, "LG HDR 4K", {-1920, 0, 1920, 1080}, false, {}};
}

// Works in the shared desktop coordinates, so the origin must be added: {1512, 0, 2560, 1440}
// gives (2792, 720).
platform::Point centreOf(const Rect& r)
{
    return {r.x + r.width / 2, r.y + r.height / 2};
}

class DisplayControllerTest : public testing::Test {
protected:
    ScreenKey connect(const SimScreen& screen) { return server.connectScreen(screen); }

    // The order of these calls becomes the screen order, which the raising and main-screen tests
    // depend on. Tests call it themselves, so one can first connect another screen or look at the
    // empty server.
    void connectAll()
    {
        builtInKey = connect(builtIn());
        dellKey = connect(dell());
        lgKey = connect(lg());
    }

    // The on-screen cover whose frame is exactly the screen's frame.
    [[nodiscard]] std::optional<PanelSerial> coverOf(ScreenKey key) const
    {
        // Only an exact match of all four numbers counts, so a cover left at an old frame after a
        // screen change is not found. Should two panels have the same frame, the first one listed
        // is returned.
        for (PanelSerial serial : server.covers()) {
            if (server.panel(serial).frame == server.screen(key).frame) {
                return serial;
            }
        }
        return std::nullopt;
    }

    // The identified displays whose whole screen a cover fills; fails when any cover is
    // elsewhere.
    [[nodiscard]] DisplaySet covered() const
    {
        // Two results are gathered: the identifiers to return, and a count of all covered screens.
        // A covered screen without an identifier raises only the count, so it does not show in the
        // returned set.
        DisplaySet ids;
        std::size_t fitting = 0;
        for (ScreenKey key : server.screenOrder()) {
            if (coverOf(key)) {
                ++fitting;
                if (const auto id = server.screen(key).identifier) {
                    ids.insert(*id);
                }
            }
        }
        // Catches stray and doubled covers: two covers on one screen give a count of 1 against 2
        // panels. The check is non-fatal because GoogleTest's ASSERT macros cannot be used in a
        // function that returns a value.
        EXPECT_EQ(fitting, server.covers().size()) << "a cover does not fit any screen";
        return ids;
    }

    // Must be declared before the controller. Members are destroyed in reverse order, and the
    // controller closes its remaining covers on this server when it goes away.
    SimWindowServer server;
    DisplayController controller{server, platform::PlatformWords::mac()};
    // The keys stay zero until connectAll() fills them. A test that disconnects a screen and
    // connects it again must store the new key.
    ScreenKey builtInKey = 0;
    ScreenKey dellKey = 0;
    ScreenKey lgKey = 0;
};

// ---- the display list ----

struct ListCase {
    std::string name;
    // Connected in this order, which is also the order the expected list has to follow.
    std::vector<SimScreen> screens;
    std::vector<DisplayInfo> expected;
};

void PrintTo(const ListCase& c, std::ostream* os)
{
    *os << c.name;
}

// Does not build on the fixture above, because each case brings its own set of screens and needs
// an empty server.
class DisplayList : public testing::TestWithParam<ListCase> {};

TEST_P(DisplayList, FollowsTheScreensInOrder)
{
    SimWindowServer server;
    for (const SimScreen& screen : GetParam().screens) {
        server.connectScreen(screen);
    }
    // The list can be had through a controller or from the server alone, and both ways must agree.
    const DisplayController controller(server, platform::PlatformWords::mac());
    EXPECT_EQ(controller.connectedDisplays(), GetParam().expected);
    EXPECT_EQ(DisplayController::connectedDisplays(server), GetParam().expected);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Screens, DisplayList,
    testing::Values(
        ListCase{"NoScreens", {}, {}},
        ListCase{"SystemOrderNotSorted",
                 {lg(), builtIn(), dell()},
                 {{3, "LG HDR 4K", false}, {1, "Built-in Retina Display", true}, {2, "DELL U2720Q", false}}},
        ListCase{"ScreenWithoutIdentifierLeftOut",
                 {dell(), {std::nullopt, "AirPlay Display", {0, 2000, 1920, 1080}, false, {}}, builtIn()},
                 {{2, "DELL U2720Q", false}, {1, "Built-in Retina Display", true}}},
        ListCase{"NameKeptExactly",
                 {{7, "Anna’s Studio Display ✦", {0, 0, 5120, 2880}, false, {}}},
                 {{7, "Anna’s Studio Display ✦", false}}},
        // Mirrored screens may report one display twice; the list reports what the system says.
        ListCase{"NoDeduplication",
                 {builtIn(), {1, "Built-in Retina Display", {0, 0, 1512, 982}, true, {}}},
                 {{1, "Built-in Retina Display", true}, {1, "Built-in Retina Display", true}}}),
    [](const testing::TestParamInfo<ListCase>& c) { return c.param.name; });

// ---- what a cover is ----

TEST_F(DisplayControllerTest, CoverIsAnOpaqueBlackScreenSaverLevelPanelOnEverySpace)
{
    connectAll();
    controller.apply({2});

    // Fatal on purpose: front() on an empty list would be undefined behaviour.
    ASSERT_EQ(server.covers().size(), 1U);
    const auto& cover = server.panel(server.covers().front());
    EXPECT_EQ(cover.frame, dell().frame);

    const auto& s = cover.settings;
    EXPECT_EQ(s.contentRect, dell().frame);
    // The casts pin the raw numbers rather than the enumerator names, so a changed enumerator
    // value fails here even if the code still compiles.
    EXPECT_EQ(static_cast<std::uint32_t>(s.styleMask), 128U);
    EXPECT_EQ(static_cast<std::uint32_t>(s.backing), 2U);
    EXPECT_FALSE(s.defer);
    EXPECT_EQ(s.backgroundColor, platform::Color::black);
    EXPECT_TRUE(s.opaque);
    EXPECT_FALSE(s.hasShadow);
    EXPECT_FALSE(s.releasedWhenClosed);
    EXPECT_FALSE(s.hidesOnDeactivate);
    EXPECT_EQ(static_cast<std::int32_t>(s.animationBehavior), 2);
    EXPECT_EQ(static_cast<std::int32_t>(s.level), 1000);
    EXPECT_EQ(static_cast<std::uint32_t>(s.collectionBehavior), 337U);
    EXPECT_FALSE(s.ignoresMouseEvents);
    EXPECT_EQ(s.accessibilityLabel, coverLabel);
}

TEST_F(DisplayControllerTest, CoverShowsBlackWithoutPointerAndSwallowsClicks)
{
    connectAll();
    controller.apply({2});
    ASSERT_EQ(server.covers().size(), 1U);
    const PanelSerial serial = server.covers().front();
    const auto& cover = server.panel(serial);

    // The cast gives null when the content is some other kind of view, and the assertion stops the
    // test before the pointer is used.
    const auto* view = dynamic_cast<const BlackoutView*>(cover.content);
    ASSERT_NE(view, nullptr);
    // The view's frame is relative to its panel, so it starts at 0, 0 although the panel itself
    // starts at x = 1512.
    EXPECT_EQ(view->frame(), (Rect{0, 0, dell().frame.width, dell().frame.height}));

    // Exactly one fill over the whole panel is expected; a second fill or a smaller rectangle
    // would make the vectors differ.
    const std::vector<SimWindowServer::Fill> wholeBlack{{{0, 0, dell().frame.width, dell().frame.height},
                                                         platform::Color::black,
                                                         platform::CompositingOperation::sourceOver}};
    EXPECT_EQ(cover.lastDisplay, wholeBlack);

    // The centre alone would not reveal a cursor area that is too small, so a point one unit in
    // from the corner is tried as well. Over the uncovered built-in screen no cursor is set.
    EXPECT_EQ(server.cursorAt(centreOf(dell().frame)), view->invisibleCursor());
    EXPECT_EQ(server.cursorAt({dell().frame.x + 1, dell().frame.y + 1}), view->invisibleCursor());
    EXPECT_EQ(server.cursorAt(centreOf(builtIn().frame)), std::nullopt);

    // Two things show that the click ends here: the cover reports it as handled, and nothing is
    // recorded as passed on.
    EXPECT_EQ(server.deliverEvent(serial, platform::EventType::leftMouseDown),
              platform::EventDisposition::handled);
    EXPECT_TRUE(cover.passedOn.empty());
}

// ---- covers following apply() ----

struct Step {
    // The two sets differ when a requested identifier has no connected screen: asking for {1, 99}
    // is expected to cover {1}.
    DisplaySet requested;
    DisplaySet expected;
};

struct ApplyCase {
    std::string name;
    // The steps run on one controller, so each starts from the covers the step before left behind.
    std::vector<Step> steps;
};

void PrintTo(const ApplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class CoversFollowApply : public DisplayControllerTest, public testing::WithParamInterface<ApplyCase> {};

TEST_P(CoversFollowApply, ExactlyTheRequestedConnectedDisplaysAreCovered)
{
    connectAll();
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        controller.apply(step.requested);
        EXPECT_EQ(covered(), step.expected) << "after step " << i;
    }
}

// Each inner pair reads as requested, then expected. In SwapCoveredDisplays, going from {1} to {2,
// 3} has to remove one cover and add two within a single apply().
INSTANTIATE_TEST_SUITE_P(
    Sequences, CoversFollowApply,
    testing::Values(ApplyCase{"AllThenSomeThenNone", {{{1, 2, 3}, {1, 2, 3}}, {{3}, {3}}, {{}, {}}}},
                    ApplyCase{"GrowOneByOne", {{{2}, {2}}, {{1, 2}, {1, 2}}, {{1, 2, 3}, {1, 2, 3}}}},
                    ApplyCase{"SwapCoveredDisplays", {{{1}, {1}}, {{2, 3}, {2, 3}}, {{1}, {1}}}},
                    ApplyCase{"UnknownIdentifierIgnored", {{{99}, {}}, {{1, 99}, {1}}, {{99}, {}}}},
                    ApplyCase{"EmptyFirstDoesNothing", {{{}, {}}, {{}, {}}}}),
    [](const testing::TestParamInfo<ApplyCase>& c) { return c.param.name; });

// ---- reuse, closing and re-creation ----

TEST_F(DisplayControllerTest, ReapplyingReusesPanelsAndReframesThemToTheCurrentScreens)
{
    connectAll();
    controller.apply({1, 2});
    const auto first = coverOf(builtInKey);
    const auto second = coverOf(dellKey);
    ASSERT_TRUE(first && second);

    // A resolution change on one screen and a move of the other.
    const Rect dellScaled{1512, 0, 1920, 1080};
    // Only the origin changes here, while the Dell screen keeps its origin and changes size, so
    // moving and resizing are tested apart.
    const Rect builtInMoved{-1512, 300, 1512, 982};
    server.setScreenFrame(dellKey, dellScaled);
    server.setScreenFrame(builtInKey, builtInMoved);
    controller.apply({1, 2});

    // Still the two panels from the first apply(), with none closed, so the covers were moved and
    // not replaced.
    EXPECT_EQ(server.panelsCreated(), 2U);
    EXPECT_EQ(server.panelsClosed(), 0U);
    EXPECT_EQ(coverOf(dellKey), second);
    EXPECT_EQ(coverOf(builtInKey), first);

    const auto& dellCover = server.panel(*second);
    // One raise for each of the two apply() calls, also for a panel that is reused.
    EXPECT_EQ(dellCover.raiseCount, 2U);
    EXPECT_EQ(server.panel(*first).raiseCount, 2U);
    // Each re-frame redraws at once, also for the cover that only moved and kept its size.
    EXPECT_EQ(dellCover.redraws, 2U);
    EXPECT_EQ(server.panel(*first).redraws, 2U);
    // The content follows the new size, black and without pointer all over.
    ASSERT_NE(dellCover.content, nullptr);
    EXPECT_EQ(dellCover.content->bounds(), (Rect{0, 0, 1920, 1080}));
    ASSERT_EQ(dellCover.lastDisplay.size(), 1U);
    EXPECT_EQ(dellCover.lastDisplay.front().rect, (Rect{0, 0, 1920, 1080}));
    // A single area of the new size shows that the area for 2560 x 1440 was replaced and not added
    // to.
    ASSERT_EQ(dellCover.cursorAreas.size(), 1U);
    EXPECT_EQ(dellCover.cursorAreas.front().rect, (Rect{0, 0, 1920, 1080}));
}

TEST_F(DisplayControllerTest, CoversAreRaisedInScreenOrderAboveOrdinaryWindows)
{
    connectAll();
    platform::PanelSettings plain;
    plain.contentRect = {0, 0, 400, 300};
    // The first panel created on this server gets serial 1, which is why the expected lists below
    // begin with a literal 1.
    auto ordinary = server.createPanel(plain, nullptr);
    ordinary->orderFrontRegardless();

    controller.apply({1, 2, 3});
    // The list runs from the lowest panel to the topmost and includes the ordinary one. Covers are
    // raised in screen order, so the last screen's cover ends on top.
    EXPECT_EQ(server.covers(),
              (std::vector<PanelSerial>{1, *coverOf(builtInKey), *coverOf(dellKey), *coverOf(lgKey)}));

    server.arrangeScreens({lgKey, dellKey, builtInKey});
    // A window raised after the covers still stays below them.
    ordinary->orderFrontRegardless();
    controller.apply({1, 2, 3});
    EXPECT_EQ(server.covers(),
              (std::vector<PanelSerial>{1, *coverOf(lgKey), *coverOf(dellKey), *coverOf(builtInKey)}));
    EXPECT_EQ(server.panelAt(centreOf(builtIn().frame)), coverOf(builtInKey));
}

TEST_F(DisplayControllerTest, UncoveredDisplayLosesItsPanelAndGetsAFreshOneLater)
{
    connectAll();
    controller.apply({1, 2});
    const PanelSerial builtInCover = *coverOf(builtInKey);
    const PanelSerial dellCover = *coverOf(dellKey);

    controller.apply({2});
    const auto& gone = server.panel(builtInCover);
    // The server keeps its record of a panel after release, so the test can still check that it
    // was closed once and not called afterwards.
    EXPECT_EQ(gone.closeCalls, 1U);
    EXPECT_TRUE(gone.released);
    EXPECT_EQ(gone.callsAfterRelease, 0U);
    EXPECT_EQ(server.panel(dellCover).closeCalls, 0U);
    EXPECT_EQ(coverOf(dellKey), dellCover);

    controller.apply({1, 2});
    const auto again = coverOf(builtInKey);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, builtInCover);
    // Two panels from the first apply() plus one new cover for the built-in screen; the Dell cover
    // lasted through all three calls.
    EXPECT_EQ(server.panelsCreated(), 3U);
    EXPECT_EQ(coverOf(dellKey), dellCover);
}

TEST_F(DisplayControllerTest, DisconnectedDisplayStillRequestedLosesItsPanelUntilItReturns)
{
    connectAll();
    controller.apply({1, 2});
    const PanelSerial dellCover = *coverOf(dellKey);

    server.disconnectScreen(dellKey);
    // Nothing happens until the next apply; then the cover goes even though 2 is still asked for.
    EXPECT_TRUE(server.panel(dellCover).onScreen);
    controller.apply({1, 2});
    EXPECT_TRUE(server.panel(dellCover).released);
    EXPECT_EQ(covered(), (DisplaySet{1}));

    const Rect elsewhere{0, 982, 2560, 1440};
    // The identifier is the same but the connection is new, so the key is stored again before
    // coverOf() can look the screen up.
    dellKey = connect({2, "DELL U2720Q", elsewhere, false, {}});
    controller.apply({1, 2});
    EXPECT_EQ(covered(), (DisplaySet{1, 2}));
    const auto returned = coverOf(dellKey);
    ASSERT_TRUE(returned);
    EXPECT_NE(*returned, dellCover);
    EXPECT_EQ(server.panel(*returned).frame, elsewhere);
}

TEST_F(DisplayControllerTest, ScreenWithoutIdentifierIsNeverCoveredNotEvenAsDisplayZero)
{
    const SimScreen anonymous{std::nullopt, "Sidecar Display", {0, 982, 1366, 1024}, false, {}};
    const ScreenKey anonymousKey = connect(anonymous);
    connectAll();

    // Zero is requested on purpose: if a missing identifier were read as 0, the anonymous screen
    // would be covered.
    controller.apply({0, 1, 2, 3});
    EXPECT_EQ(covered(), (DisplaySet{1, 2, 3}));
    EXPECT_EQ(coverOf(anonymousKey), std::nullopt);
    EXPECT_EQ(server.panelAt(centreOf(anonymous.frame)), std::nullopt);
}

// ---- removing everything ----

TEST_F(DisplayControllerTest, RemoveAllClosesAndReleasesEveryCoverAndLaterCoversAreNew)
{
    connectAll();
    // With no covers yet, removing must be harmless and must not create a panel.
    controller.removeAll();
    EXPECT_EQ(server.panelsCreated(), 0U);

    controller.apply({1, 2, 3});
    controller.removeAll();
    EXPECT_TRUE(server.covers().empty());
    EXPECT_EQ(server.panelsClosed(), 3U);
    EXPECT_EQ(server.panelsReleased(), 3U);

    controller.removeAll();
    EXPECT_EQ(server.panelsClosed(), 3U);

    controller.apply({3});
    EXPECT_EQ(covered(), (DisplaySet{3}));
    // Serials 1 to 3 went to the removed covers, so serial 4 proves that a new panel was made.
    EXPECT_EQ(coverOf(lgKey), PanelSerial{4});
}

TEST_F(DisplayControllerTest, ControllerGoingAwayTakesItsCoversWithIt)
{
    connectAll();
    {
        // A second controller on the same server, kept in its own block so that its destructor
        // runs before the checks. The fixture's controller has no covers here, so the counts
        // belong to this one.
        DisplayController other(server, platform::PlatformWords::mac());
        other.apply({1, 3});
        ASSERT_EQ(server.covers().size(), 2U);
    }
    EXPECT_TRUE(server.covers().empty());
    EXPECT_EQ(server.panelsClosed(), 2U);
    EXPECT_EQ(server.panelsReleased(), 2U);
}

// ---- the simulated screens the other flows rely on ----

// The screen-parameters notification is posted from the observer, so every kind of change must
// reach it, after the change is visible.
TEST_F(DisplayControllerTest, EveryScreenChangeReachesTheObserverAfterItHappened)
{
    std::vector<std::vector<platform::Screen>> seen;
    // Each notification stores the screens as the server reports them at that moment, so a notice
    // sent before the change took effect would record the old state.
    server.setChangeObserver([this, &seen] { seen.push_back(server.screens()); });

    connectAll();
    server.setScreenFrame(dellKey, {1512, 0, 1920, 1080});
    server.arrangeScreens({dellKey, builtInKey, lgKey});
    server.disconnectScreen(lgKey);
    const ScreenKey anonymous = connect({std::nullopt, "Sidecar Display", {0, 982, 1366, 1024}, false, {}});

    // Seven changes: three connections, then one new frame, one rearrangement, one disconnection
    // and one more connection. The index into the list is therefore the number of the change,
    // counted from 0.
    ASSERT_EQ(seen.size(), 7U);
    EXPECT_EQ(seen[2].size(), 3U);
    EXPECT_EQ(seen[3][1].frame, (Rect{1512, 0, 1920, 1080}));
    EXPECT_EQ(seen[4][0].identifier, std::optional<DisplayID>{2});
    EXPECT_EQ(seen[5].size(), 2U);
    EXPECT_EQ(seen[6].back().identifier, std::nullopt);

    // An empty observer ends the notifications, so the disconnection after it leaves the count at
    // 7.
    server.setChangeObserver({});
    server.disconnectScreen(anonymous);
    EXPECT_EQ(seen.size(), 7U);
}

TEST_F(DisplayControllerTest, MainScreenVisibleFrameIsTheChosenOrFirstScreens)
{
    EXPECT_EQ(server.mainScreenVisibleFrame(), std::nullopt);
    connectAll();
    // With no main screen chosen the first connected one is used, and with no visible frame set
    // its whole frame is returned.
    EXPECT_EQ(server.mainScreenVisibleFrame(), builtIn().frame);

    // Leaves 70 units free at one end and 37 at the other, since 70 + 875 = 945 of 982.
    const Rect withoutMenuBarAndDock{0, 70, 1512, 875};
    server.setVisibleFrame(builtInKey, withoutMenuBarAndDock);
    EXPECT_EQ(server.mainScreenVisibleFrame(), withoutMenuBarAndDock);

    server.setMainScreen(dellKey);
    EXPECT_EQ(server.mainScreenVisibleFrame(), dell().frame);
    server.disconnectScreen(dellKey);
    // When the chosen main screen is gone the first screen counts again, and the visible frame set
    // for it earlier still holds.
    EXPECT_EQ(server.mainScreenVisibleFrame(), withoutMenuBarAndDock);
}

// The label names only the restore keys that reach us on this desktop, in the platform's words.
TEST(DisplayControllerLabel, NamesOnlyTheRestoreKeysThatWork)
{
    struct Case {
        WorkingRestoreKeys keys;
        const platform::PlatformWords* words;
        const char* label;
    };
    // The first flag stands for the Escape combination, the second for the one with N. With
    // neither working, the label points to the command instead of a key.
    const Case cases[] = {
        {{true, true},
         &platform::PlatformWords::linuxDesktop(),
         "Blacked-out display. Press Super Escape, or Ctrl Alt Super N, to restore all displays."},
        {{false, true},
         &platform::PlatformWords::linuxDesktop(),
         "Blacked-out display. Press Ctrl Alt Super N to restore all displays."},
        {{true, false},
         &platform::PlatformWords::mac(),
         "Blacked-out display. Press Command Escape to restore all displays."},
        {{false, false},
         &platform::PlatformWords::linuxDesktop(),
         "Blacked-out display. Run “lumerest restore” to restore all displays."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SimWindowServer server;
        const ScreenKey key = server.connectScreen(dell());
        // The callback refers to the loop's case, which outlives the controller made in the same
        // iteration.
        DisplayController controller{server, *c.words, [&] { return c.keys; }};
        controller.apply({*server.screen(key).identifier});
        ASSERT_EQ(server.covers().size(), 1U);
        EXPECT_EQ(server.panel(server.covers().front()).settings.accessibilityLabel, c.label);
    }
}

} // namespace
} // namespace lumerest
