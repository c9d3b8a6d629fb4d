// The popover's status, bulk button and display list, on the real model.

#include "Lumerest/PopoverStyle.h"
#include "tests/app/PopoverFixture.h"

#include <gmock/gmock.h>

namespace lumerest::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- Status line ---------------------------------------------------------------------------

struct StatusCase {
    const char* name;
    // This many displays are connected with ids 1 to `displays`, so the loop over `hidden` can
    // toggle the same ids.
    int displays;
    // The backup key is control-option-command-N. With it held by another app nothing can be
    // blacked out, while a held Command-Escape only changes the wording of the status.
    bool backupKeyTaken;
    int hidden; // -1: all
    const char* status;
    const char* symbol;
    // Command-Escape held by another app: only the backup key brings the screens back.
    bool restoreKeyTaken = false;
};

// gtest builds a new fixture for each row, so the model and popover of one row are not carried
// into the next.
class StatusLine : public PopoverTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusLine, FirstRuleThatAppliesWins)
{
    const StatusCase& c = GetParam();
    for (int i = 1; i <= c.displays; ++i) {
        connectNamed(static_cast<DisplayID>(i), "Screen " + std::to_string(i));
    }
    if (c.backupKeyTaken) {
        // Both keys are taken before `open()`, because that is where the model starts and has to
        // find them already held.
        sim.hotKeyEventManager().holdElsewhere(keycode::n, controlOptionCommand);
    }
    if (c.restoreKeyTaken) {
        sim.hotKeyEventManager().holdElsewhere(keycode::escape, modifier::cmdKey);
    }
    open();
    // For -1 the blackout goes through `blackoutAll()` and the loop below runs zero times.
    // Positive counts go through `toggleDisplay()` instead, so EveryOneHiddenSingly shows that two
    // single toggles on two displays read the same as one bulk blackout.
    if (c.hidden < 0) {
        model->blackoutAll();
    }
    for (int i = 1; i <= c.hidden; ++i) {
        model->toggleDisplay(static_cast<DisplayID>(i));
    }

    const auto root = tree();
    // The text is checked both from `statusText()` and in the built tree, so the accessor and the
    // line on screen cannot drift apart.
    EXPECT_EQ(popover->statusText(), c.status);
    EXPECT_TRUE(q::containsText(root, c.status));
    EXPECT_FALSE(q::findAll(root, [&](const view::Element& e) {
                     const auto* s = e.as<view::Symbol>();
                     return s != nullptr && s->name == c.symbol;
                 }).empty());
}

// The rows pin the priority of the rules. With no display and the backup key taken, the missing
// display wins; with two displays and the same key taken, the restore warning wins over "All
// screens visible". A taken Command-Escape swaps ⌘Esc for ⌃⌥⌘N in the hidden texts and leaves the
// visible one alone. The names become part of the test names, so they must be unique and hold no
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Rules, StatusLine,
    ::testing::Values(
        StatusCase{"NoDisplay", 0, false, 0, "No screens found. Reconnect a display to get started.",
                   "display"},
        StatusCase{"NoDisplayWithoutBackupKey", 0, true, 0,
                   "No screens found. Reconnect a display to get started.", "display"},
        StatusCase{"BackupKeyTaken", 2, true, 0,
                   "Blackout needs a working restore shortcut. See details below.", "display"},
        StatusCase{"NothingHidden", 3, false, 0, "All screens visible. Blackout keeps your Mac awake.",
                   "display"},
        StatusCase{"AllHidden", 3, false, -1, "All screens hidden · ⌘Esc to bring them back", "moon.fill"},
        StatusCase{"EveryOneHiddenSingly", 2, false, 2, "All screens hidden · ⌘Esc to bring them back",
                   "moon.fill"},
        StatusCase{"OneOfThree", 3, false, 1, "1 of 3 screens hidden · ⌘Esc restores all", "moon.fill"},
        StatusCase{"TwoOfThree", 3, false, 2, "2 of 3 screens hidden · ⌘Esc restores all", "moon.fill"},
        StatusCase{"AllHiddenRestoreKeyTaken", 2, false, -1, "All screens hidden · ⌃⌥⌘N to bring them back",
                   "moon.fill", true},
        StatusCase{"OneOfTwoRestoreKeyTaken", 2, false, 1, "1 of 2 screens hidden · ⌃⌥⌘N restores all",
                   "moon.fill", true},
        StatusCase{"NothingHiddenRestoreKeyTaken", 2, false, 0,
                   "All screens visible. Blackout keeps your Mac awake.", "display", true}),
    [](const ::testing::TestParamInfo<StatusCase>& param) { return std::string(param.param.name); });

// ---- Header --------------------------------------------------------------------------------

TEST_F(PopoverTest, HeaderSubtitleFollowsTheSessionAndTheMascotIsLookedUpOnce)
{
    // Placed before the popover exists, because the path is looked up a single time and a later
    // placement could be missed.
    resources.place("mascot", "png", "/share/mascot.png");
    openWithTwoDisplays();
    auto root = tree();
    EXPECT_TRUE(q::containsText(root, "A little rest for your screens."));
    // `findAll` returns pointers into the tree, so `root` must stay as it is until the last use of
    // `images`; it is reassigned only after that.
    const auto images = q::findAll(root, [](const view::Element& e) { return e.is<view::Image>(); });
    ASSERT_EQ(images.size(), 1U);
    EXPECT_EQ(q::as<view::Image>(*images[0]).path, "/share/mascot.png");
    EXPECT_EQ(q::as<view::Image>(*images[0]).fitWidth, 46);
    // The picture is decoration, so screen readers are told to skip it.
    EXPECT_TRUE(images[0]->modifiers().accessibilityHidden);

    model->blackoutAll();
    root = tree();
    EXPECT_TRUE(q::containsText(root, "Screens resting. Mac awake."));
    // Two trees have been built by now, yet there was one lookup: the result is kept across
    // rebuilds.
    EXPECT_EQ(resources.lookups(), 1U);
}

TEST_F(PopoverTest, WithoutAMascotTheHeaderHasNoImage)
{
    openWithTwoDisplays();
    const auto root = tree();
    // A missing resource leaves the image element out altogether, rather than giving one with an
    // empty path, and the title still stands.
    EXPECT_THAT(q::findAll(root, [](const view::Element& e) { return e.is<view::Image>(); }), IsEmpty());
    EXPECT_TRUE(q::containsText(root, "Lumerest"));
}

// ---- Bulk button ---------------------------------------------------------------------------

TEST_F(PopoverTest, BulkButtonBlacksOutAfterBeforeBlackoutAndRestoresWithoutIt)
{
    openWithTwoDisplays();
    auto root = tree();
    const auto& bulk = q::findButton(root, "Blackout all screens");
    EXPECT_EQ(bulk.modifiers().help, "Hide every screen and keep the Mac awake.");
    ASSERT_TRUE(q::press(root, "Blackout all screens"));
    // `ElementsAre` also checks the order, so the callback has to run before the session changes.
    // `take()` empties the timeline as well, which lets the check after the restore see the
    // restore alone.
    EXPECT_THAT(take({"beforeBlackout", "session"}), ElementsAre("beforeBlackout", "session: 1,2 (all)"));

    root = tree();
    EXPECT_EQ(q::findButton(root, "Restore all screens").modifiers().help,
              "Reveal every screen and restore saved brightness.");
    ASSERT_TRUE(q::press(root, "Restore all screens"));
    EXPECT_THAT(take({"beforeBlackout", "session"}), ElementsAre("session: none"));
}

TEST_F(PopoverTest, BulkButtonActsOnWhatIsHiddenAtTheClickNotWhatTheTreeShowed)
{
    openWithTwoDisplays();
    // Built while nothing is hidden, so its button keeps the blackout title even after the model
    // has moved on.
    const auto stale = tree();
    model->blackoutAll();
    // Throws away the entries of the direct `blackoutAll()`, leaving only what the press causes.
    takeTimeline();
    ASSERT_TRUE(q::press(stale, "Blackout all screens"));
    // Both screens were hidden at the click, so the press restored them and skipped the callback.
    // An action that remembered the state from when the tree was built would have given
    // "beforeBlackout" here.
    EXPECT_THAT(take({"beforeBlackout", "session"}), ElementsAre("session: none"));
}

TEST_F(PopoverTest, WithoutTheRestoreShortcutNothingCanBeBlackedOut)
{
    connectTwo();
    // Only this key decides whether a blackout is allowed; the status rows with Command-Escape
    // taken still hide their screens.
    sim.hotKeyEventManager().holdElsewhere(keycode::n, controlOptionCommand);
    open();
    const auto root = tree();
    EXPECT_FALSE(q::isEnabled(root, q::findButton(root, "Blackout all screens")));
    EXPECT_FALSE(q::isEnabled(root, q::findSwitch(root, "Blackout Built-in display")));
    EXPECT_FALSE(q::isEnabled(root, q::findSwitch(root, "Blackout Dell U2720Q")));
    // A press on a disabled button reports false, and the empty timeline below shows that its
    // action did not run either.
    EXPECT_FALSE(q::press(root, "Blackout all screens"));
    EXPECT_THAT(take({"beforeBlackout", "session"}), IsEmpty());
}

// ---- Display list --------------------------------------------------------------------------

TEST_F(PopoverTest, NoDisplayShowsTheEmptyStateWhoseButtonRefreshesTheList)
{
    open();
    auto root = tree();
    EXPECT_TRUE(q::containsText(root, "No screens found"));
    EXPECT_TRUE(q::containsText(root, "Connect a display, then refresh the list."));
    EXPECT_FALSE(q::isEnabled(root, q::findButton(root, "Blackout all screens")));

    connectNamed(7, "LG UltraFine");
    // The press goes through the tree built while nothing was connected; the new row is then
    // looked for in a tree built afterwards.
    ASSERT_TRUE(q::press(root, "Refresh displays"));
    root = tree();
    EXPECT_FALSE(q::hasButton(root, "Refresh displays"));
    EXPECT_TRUE(q::hasIdentity(root, "display-7"));
    EXPECT_TRUE(q::isEnabled(root, q::findButton(root, "Blackout all screens")));
}

TEST_F(PopoverTest, DisplayTitlesIconsAndTooltips)
{
    struct Case {
        const char* name;
        const char* title;
        const char* symbol;
        DisplayID id;
        bool builtIn;
    };
    // The title rules, by example: a leading "DELL " with its space becomes "Dell ", so
    // "DELLU2720Q" and "dell u2720q" stay as they are. "Sidecar" counts anywhere in the name and
    // in any letter case. The built-in flag beats the name, so "DELL Panel" is still "Built-in
    // display". The ids must differ, because rows are found by id.
    const Case cases[] = {
        {"DELL U2720Q", "Dell U2720Q", "display", 1, false},
        {"Dell U2720Q", "Dell U2720Q", "display", 2, false},
        {"dell u2720q", "dell u2720q", "display", 3, false},
        {"DELLU2720Q", "DELLU2720Q", "display", 4, false},
        {"Sidecar Display (AirPlay)", "iPad", "ipad", 5, false},
        {"my SIDECAR", "iPad", "ipad", 6, false},
        {"DELL Panel", "Built-in display", "display", 7, true},
    };
    for (const Case& c : cases) {
        connectNamed(c.id, c.name, c.builtIn);
    }
    open();
    const auto root = tree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& row = q::findByIdentity(root, "display-" + std::to_string(c.id));
        // The whole list of texts is compared, so an extra label in the row would fail too.
        EXPECT_EQ(q::texts(row), (std::vector<std::string>{c.title, "Visible"}));
        // Searched within the row, since several displays share a title: ids 1 and 2 are both
        // "Dell U2720Q", and 5 and 6 are both "iPad".
        const auto& toggle = q::findSwitch(row, std::string("Blackout ") + c.title);
        // The tooltip keeps the name as the system reports it, which is the only way to tell apart
        // two displays with the same title.
        EXPECT_EQ(toggle.modifiers().help, c.name);
        const auto symbols = q::findAll(row, [](const view::Element& e) { return e.is<view::Symbol>(); });
        ASSERT_FALSE(symbols.empty());
        EXPECT_EQ(q::as<view::Symbol>(*symbols[0]).name, c.symbol);
    }
}

TEST_F(PopoverTest, AHiddenDisplayShowsItsStateBadgeAndSwitch)
{
    openWithTwoDisplays();
    model->toggleDisplay(externalID);
    const auto root = tree();
    const auto& hidden = q::findByIdentity(root, "display-" + std::to_string(externalID));
    const auto& visible = q::findByIdentity(root, "display-" + std::to_string(builtInID));
    EXPECT_TRUE(q::containsText(hidden, "Blacked out"));
    EXPECT_TRUE(q::containsText(visible, "Visible"));
    EXPECT_TRUE(q::isOn(hidden, "Blackout Dell U2720Q"));
    EXPECT_FALSE(q::isOn(visible, "Blackout Built-in display"));
    // Counts the badge per row; the status line has a moon of its own, so a count over the whole
    // tree would be too high.
    const auto moons = [](const view::Element& row) {
        return q::findAll(row,
                          [](const view::Element& e) {
                              const auto* s = e.as<view::Symbol>();
                              return s != nullptr && s->name == "moon.fill";
                          })
            .size();
    };
    EXPECT_EQ(moons(hidden), 1U);
    EXPECT_EQ(moons(visible), 0U);
    // The first symbol in a row is the display's icon and the badge comes after it, so this checks
    // that the icon itself is dimmed.
    const view::Element* icon =
        q::findAll(hidden, [](const view::Element& e) { return e.is<view::Symbol>(); }).front();
    EXPECT_EQ(q::effectiveForeground(root, *icon), PopoverStyle::secondaryText);
}

TEST_F(PopoverTest, FourDisplaysArePlainAndAFifthMakesAScrollingListOf256Points)
{
    for (DisplayID id = 1; id <= 4; ++id) {
        connectNamed(id, "Screen " + std::to_string(id));
    }
    open();
    // Gives the height of the scroll view that holds the rows, or nothing for a plain list. It
    // goes through the bordered card because the root of the popover is a scroll view too, and
    // looking for the first one would find that.
    const auto listScroll = [](const view::Element& root) -> std::optional<double> {
        const auto cards = q::findAll(root, [](const view::Element& e) {
            const auto* c = e.as<view::Card>();
            return c != nullptr && c->style == view::CardStyle::bordered;
        });
        if (cards.empty() || cards[0]->children().empty()) {
            return std::nullopt;
        }
        const auto* scroll = cards[0]->children()[0].as<view::ScrollView>();
        return scroll != nullptr ? scroll->height : std::nullopt;
    };
    auto root = tree();
    EXPECT_EQ(listScroll(root), std::nullopt);
    const auto dividers = q::findAll(root, [](const view::Element& e) { return e.is<view::Divider>(); });
    // Three between the rows (indented 58), one above the shortcut editor.
    ASSERT_EQ(dividers.size(), 4U);
    EXPECT_EQ(q::as<view::Divider>(*dividers[0]).leadingIndent, 58);

    connectNamed(5, "Screen 5");
    // Called on the model directly, because the "Refresh displays" button is there only while the
    // list is empty.
    model->refreshDisplays();
    root = tree();
    EXPECT_EQ(listScroll(root), 256);
}

// ---- Display switches ----------------------------------------------------------------------

TEST_F(PopoverTest, SwitchOnRunsBeforeBlackoutFirstAndOffDoesNot)
{
    openWithTwoDisplays();
    ASSERT_TRUE(q::setSwitch(tree(), "Blackout Dell U2720Q", true));
    // "session: 2" lists the hidden ids, so only the external display went dark.
    EXPECT_THAT(take({"beforeBlackout", "session"}), ElementsAre("beforeBlackout", "session: 2"));
    ASSERT_TRUE(q::setSwitch(tree(), "Blackout Dell U2720Q", false));
    EXPECT_THAT(take({"beforeBlackout", "session"}), ElementsAre("session: none"));
}

TEST_F(PopoverTest, ASwitchSetToTheValueItHasDoesNothing)
{
    openWithTwoDisplays();
    const auto visible = tree();
    // `setSwitch` returns true because the switch was found and set, not because something
    // changed. The handler compares the wanted value with the session, so asking a visible display
    // to be visible has no effect.
    ASSERT_TRUE(q::setSwitch(visible, "Blackout Dell U2720Q", false));
    EXPECT_THAT(take({"beforeBlackout", "session"}), IsEmpty());

    model->toggleDisplay(externalID);
    takeTimeline();
    // Even from a tree built before the display was hidden.
    ASSERT_TRUE(q::setSwitch(visible, "Blackout Dell U2720Q", true));
    // A handler that simply toggled would have restored the display and left "session: none" here.
    EXPECT_THAT(take({"beforeBlackout", "session"}), IsEmpty());
}

TEST_F(PopoverTest, AHiddenDisplaysSwitchStaysEnabledAndTheVisibleOnesFollowCanBlackout)
{
    openWithTwoDisplays();
    model->toggleDisplay(externalID);
    auto root = tree();
    // This switch has to stay usable because it is the way to bring that one display back. The
    // disabled side for visible displays is covered where the backup key is taken.
    EXPECT_TRUE(q::isEnabled(root, q::findSwitch(root, "Blackout Dell U2720Q")));
    EXPECT_TRUE(q::isEnabled(root, q::findSwitch(root, "Blackout Built-in display")));
    EXPECT_TRUE(q::isEnabled(root, q::findButton(root, "Restore all screens")));
}

TEST_F(PopoverTest, ClosingThePopupBeforeBlackoutMayDestroyTheTreeWhoseActionRuns)
{
    connectTwo();
    makeModel();
    model->start();
    // The only owner of the tree whose action is running. The callback empties it in the middle of
    // the press, so the action must not touch its element, or anything stored in it, once
    // `beforeBlackout` returns.
    std::optional<view::Element> shown;
    // As a host does that drops its widgets, and the tree with them, when the popup closes.
    popover = std::make_unique<MenuPopover>(
        model, [&] { shown.reset(); }, MenuPopover::Services::of(desktop, resources, application));
    shown = popover->body();
    ASSERT_TRUE(q::press(*shown, "Blackout all screens"));
    // The blackout went through although the button that asked for it was already gone.
    EXPECT_EQ(model->session().get().blackedOutDisplays().size(), 2U);
    model->restoreAll();

    // The first press emptied `shown`, so the switch needs a new tree, and the restore above makes
    // its display visible again so that switching on means something.
    shown = popover->body();
    ASSERT_TRUE(q::setSwitch(*shown, "Blackout Dell U2720Q", true));
    EXPECT_TRUE(model->session().get().blackedOutDisplays().contains(externalID));
}

// ---- Rebuilds ------------------------------------------------------------------------------

TEST_F(PopoverTest, ChangesAreAnnouncedOnceInALaterTurnWhenTheModelHasStoredThem)
{
    openWithTwoDisplays();
    std::vector<std::string> seen;
    const auto token = popover->subscribeToRebuilds([&] { seen.push_back(popover->statusText()); });
    model->toggleDisplay(externalID);
    model->setKeepsAwake(true);
    // Nothing is announced while the model is still changing. A listener called at this point
    // could read a state that is only half stored.
    EXPECT_THAT(seen, IsEmpty());
    sim.mainLoop().runPending();
    // Two changes gave one call, and the text read inside it already counts the hidden display: 1
    // of 2.
    EXPECT_THAT(seen, ElementsAre("1 of 2 screens hidden · ⌘Esc restores all"));
}

TEST_F(PopoverTest, TheRootIsThePopoversWidthOnTheWindowBackgroundInBodyText)
{
    openWithTwoDisplays();
    const auto root = tree();
    ASSERT_TRUE(root.is<view::ScrollView>());
    ASSERT_TRUE(root.modifiers().frame.has_value());
    EXPECT_EQ(root.modifiers().frame->width, PopoverStyle::popoverWidth);
    ASSERT_TRUE(root.modifiers().background.has_value());
    EXPECT_EQ(root.modifiers().background->color, PopoverStyle::windowBackground);
    // The colour has to reach under the safe area as well, or the edges of the popover would show
    // something else.
    EXPECT_TRUE(root.modifiers().background->ignoresSafeArea);
    EXPECT_EQ(q::effectiveFont(root, q::findText(root, "Your screens")), PopoverStyle::captionStrongFont);
    EXPECT_EQ(q::effectiveFont(root, q::findText(root, "Visible")), PopoverStyle::captionFont);
    EXPECT_EQ(q::effectiveFont(root, q::findText(root, "Dell U2720Q")), PopoverStyle::bodyFont);
}

} // namespace
} // namespace lumerest::testing
