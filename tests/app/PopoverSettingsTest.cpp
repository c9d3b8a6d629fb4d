// The popover's settings menu, keep-awake and login cards, help and height, and its texts with
// a Linux desktop's words.

#include "Lumerest/PopoverStyle.h"
#include "tests/app/PopoverFixture.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace lumerest::testing {
namespace {

using platform::LoginItemStatus;
using ::testing::ElementsAre;

// Flattens the menu into its titles, with "---" for a separator, so that a single comparison
// covers texts, order and grouping.
std::vector<std::string> menuLines(const view::Element& root)
{
    std::vector<std::string> lines;
    for (const auto& item : q::as<view::PopUpMenu>(q::findMenu(root)).items) {
        lines.push_back(item.kind == view::MenuItem::Kind::separator ? "---" : item.title);
    }
    return lines;
}

// The keep-awake card shows one of these two tooltips, depending on whether any screen is hidden.
const char* const nothingHiddenTip =
    "Prevent idle system and display sleep. Use blackout to hide your screens while staying awake.";
const char* const hiddenTip = "Blackout keeps your Mac awake. Restore screens to change this setting.";

// ---- Settings menu -------------------------------------------------------------------------

TEST_F(PopoverTest, SettingsMenuShowsTheShortcutsAndRunsAboutAndQuit)
{
    openWithTwoDisplays();
    auto root = tree();
    EXPECT_THAT(menuLines(root), ElementsAre("Blackout: ⌃⌥⌘B", "Restore: Command + Escape",
                                             "Backup: Control + Option + Command + N", "---",
                                             "About Lumerest", "Quit Lumerest"));
    const auto& menu = q::findMenu(root);
    EXPECT_EQ(menu.modifiers().accessibilityLabel, "Settings");
    EXPECT_EQ(menu.modifiers().help, "Settings");
    // The index counts the separator too: three shortcut lines are 0 to 2, the separator is 3,
    // About is 4 and Quit is 5.
    EXPECT_EQ(q::as<view::PopUpMenu>(menu).items[5].keyEquivalent,
              (view::KeyEquivalent{"q", platform::keyflag::command}));
    // The shortcut lines only inform. Choosing one throws, whereas the entries that do something
    // return true.
    EXPECT_THROW(static_cast<void>(q::chooseMenuItem(root, "Blackout: ⌃⌥⌘B")), std::runtime_error);

    ASSERT_TRUE(q::chooseMenuItem(root, "About Lumerest"));
    // The order matters here: the About panel is requested first, then the application is brought
    // forward.
    EXPECT_THAT(application.log().entries(), ElementsAre("application.showAbout", "application.activate"));
    ASSERT_TRUE(q::chooseMenuItem(root, "Quit Lumerest"));
    // The log was not cleared in between, so the two entries from About still come first.
    EXPECT_THAT(application.log().entries(),
                ElementsAre("application.showAbout", "application.activate", "application.terminate"));

    // An empty result means that the new shortcut was accepted.
    ASSERT_FALSE(model->setBlackoutShortcut(BlackoutShortcut(40, controlOptionCommand, "K")).has_value());
    // A tree is a snapshot of the moment it was built, so the new shortcut shows only in a fresh
    // one.
    root = tree();
    EXPECT_EQ(menuLines(root).front(), "Blackout: ⌃⌥⌘K");
}

// ---- Keep-awake card -----------------------------------------------------------------------

TEST_F(PopoverTest, KeepAwakeCardFollowsTheSessionAndIsForcedOnWhileSomethingIsHidden)
{
    openWithTwoDisplays();
    // Builds a new tree on each call, so every step is checked against the state the model has by
    // then. The tooltip may sit on any element.
    const auto check = [&](bool on, bool enabled, const char* subtitle, const char* tip) {
        const auto root = tree();
        const auto& toggle = q::findSwitch(root, "Keep Mac awake");
        EXPECT_EQ(q::as<view::Switch>(toggle).isOn, on);
        EXPECT_EQ(q::isEnabled(root, toggle), enabled);
        EXPECT_TRUE(q::containsText(root, subtitle)) << subtitle;
        EXPECT_FALSE(
            q::findAll(root, [&](const view::Element& e) { return e.modifiers().help == tip; }).empty());
    };
    {
        SCOPED_TRACE("nothing hidden, off");
        check(false, true, "Keep working through a screen break", nothingHiddenTip);
    }
    // Switched through the view and read back from the model, which shows that the two are
    // connected.
    ASSERT_TRUE(q::setSwitch(tree(), "Keep Mac awake", true));
    EXPECT_TRUE(model->session().get().keepsAwake());
    {
        SCOPED_TRACE("on");
        check(true, true, "Your Mac and displays stay awake", nothingHiddenTip);
    }
    // Turned off by hand first, so that the "on" seen next can come only from the hidden screen.
    ASSERT_TRUE(q::setSwitch(tree(), "Keep Mac awake", false));
    model->toggleDisplay(externalID);
    {
        SCOPED_TRACE("hidden");
        check(true, false, "On automatically while screens are hidden", hiddenTip);
    }
    // The switch is disabled while a screen is hidden, so the attempt is refused and returns
    // false.
    EXPECT_FALSE(q::setSwitch(tree(), "Keep Mac awake", false));
    ASSERT_TRUE(q::press(tree(), "Restore all screens"));
    {
        SCOPED_TRACE("restored");
        // Restoring ends the forced state and falls back to what was chosen before, which was off.
        check(false, true, "Keep working through a screen break", nothingHiddenTip);
    }
}

TEST_F(PopoverTest, KeepAwakeWorksWithoutTheRestoreShortcut)
{
    connectTwo();
    // The backup key must be taken before open(), because open() starts the model. Without that
    // key blackout is unavailable, but keeping awake hides nothing and stays possible.
    sim.hotKeyEventManager().holdElsewhere(keycode::n, controlOptionCommand);
    open();
    const auto root = tree();
    EXPECT_TRUE(q::isEnabled(root, q::findSwitch(root, "Keep Mac awake")));
    ASSERT_TRUE(q::setSwitch(root, "Keep Mac awake", true));
    EXPECT_TRUE(model->session().get().keepsAwake());
}

// ---- Launch-at-login card ------------------------------------------------------------------

TEST_F(PopoverTest, LoginCardOffersApprovalOnlyWhileTheSystemAsksForIt)
{
    openWithTwoDisplays();
    auto root = tree();
    EXPECT_TRUE(q::containsText(root, "Start Lumerest when you sign in to your Mac"));
    EXPECT_FALSE(q::hasButton(root, "Approve in System Settings…"));

    // Sets the status that registering will lead to, so it has to come before the switch is turned
    // on.
    sim.loginItems().setStatusAfterRegistering(LoginItemStatus::requiresApproval);
    ASSERT_TRUE(q::setSwitch(root, "Open at login", true));
    root = tree();
    // The switch already reads as on while the approval is still outstanding; the subtitle and the
    // button tell the rest.
    EXPECT_TRUE(q::isOn(root, "Open at login"));
    EXPECT_TRUE(q::containsText(root, "Allow Lumerest in System Settings"));
    // Empties the timeline, so that the check below covers the button press alone.
    takeTimeline();
    ASSERT_TRUE(q::press(root, "Approve in System Settings…"));
    EXPECT_EQ(sim.loginItems().settingsOpenings(), 1U);
    // The button only opens the system's settings; the model does not change until it is
    // refreshed.
    EXPECT_THAT(takeTimeline(), ::testing::IsEmpty());

    sim.loginItems().setStatus(LoginItemStatus::enabled);
    // The line above changes the simulated system only. The model learns of the approval when it
    // is told to read the status again.
    model->refreshLaunchAtLogin();
    root = tree();
    EXPECT_FALSE(q::hasButton(root, "Approve in System Settings…"));
    EXPECT_TRUE(q::containsText(root, "Start Lumerest when you sign in to your Mac"));
}

// ---- Help ----------------------------------------------------------------------------------

TEST_F(PopoverTest, HelpButtonEndsARecordingBeforeTheCardOpens)
{
    openWithTwoDisplays();
    model->beginRecordingBlackoutShortcut();
    // While a new shortcut is being recorded, the current one is not held.
    ASSERT_FALSE(shortcutHeld(BlackoutShortcut::standard()));
    auto root = tree();
    EXPECT_EQ(q::findButton(root, "How Lumerest works").modifiers().accessibilityValue, "Collapsed");
    ASSERT_TRUE(q::press(root, "How Lumerest works"));
    // One press has to do both: end the recording, which takes the shortcut back, and open the
    // card.
    EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
    EXPECT_TRUE(shortcutHeld(BlackoutShortcut::standard()));
    EXPECT_TRUE(popover->showingHelp());

    root = tree();
    const auto& help = q::findButton(root, "Hide guide");
    EXPECT_EQ(help.modifiers().accessibilityValue, "Expanded");
    // With the recording over, nothing in the tree may go on capturing keys.
    EXPECT_EQ(q::findKeyCapture(root), nullptr);
    // Every help row in its order, each text exactly as written.
    struct Row {
        const char* title;
        const char* text;
    };
    const Row rows[] = {
        {"Give your screens a rest", "Blackout covers a screen while keeping your Mac awake. Use its switch, "
                                     "or hide all screens at once."},
        {"Bring everything back",
         "Press ⌘Esc. If another app uses it, the backup is ⌃⌥⌘N. Mouse movement won’t reveal your screens."},
        {"What to expect",
         "Blackout hides content; it doesn’t lock your Mac. Backlight dimming depends on your "
         "display. Sleep and locking still follow macOS rules."},
    };
    const std::vector<std::string> texts = q::texts(root);
    auto at = texts.begin();
    // Each search starts where the last row ended, so a title that comes too early is not found
    // and the test stops. The text must follow directly after its title.
    for (const Row& row : rows) {
        at = std::find(at, texts.end(), row.title);
        ASSERT_NE(at, texts.end()) << row.title;
        ASSERT_NE(++at, texts.end()) << row.title;
        EXPECT_EQ(*at, row.text) << row.title;
    }
    // The restore key cap, as written and as read out.
    EXPECT_TRUE(q::containsText(root, "⌘Esc"));
    // The label carries the words to be read out, while the visible text keeps the symbols.
    EXPECT_EQ(q::textOf(q::findByAccessibilityLabel(root, "Command Escape restores every screen")), "⌘Esc");

    // The card stays open across model changes, and closes again.
    model->toggleDisplay(externalID);
    root = tree();
    ASSERT_TRUE(q::press(root, "Hide guide"));
    EXPECT_FALSE(q::containsText(tree(), "What to expect"));
}

// ---- Height --------------------------------------------------------------------------------

TEST_F(PopoverTest, ScrollHeightIsTheContentUpToWhatTheScreenLeaves)
{
    struct Case {
        std::optional<double> visibleHeight; // empty: no screen
        std::optional<double> measured;      // empty: nothing measured yet
        double height;
    };
    // The content height counts up to the visible height less 64, and that limit is never below
    // 240. With 900 visible, 1200 is cut to 836; with 250 visible, the limit of 186 is raised to
    // 240. Without a screen the limit is 736, as for a height of 800. Unmeasured content counts as
    // 500, and 399.2 rounds up to 400.
    const Case cases[] = {
        {900, 400, 400},
        {900, 1200, 836},
        {250, 400, 240},
        {900, std::nullopt, 500},
        {std::nullopt, std::nullopt, 500},
        {std::nullopt, 1000, 736},
        {900, 399.2, 400},
    };
    for (const Case& c : cases) {
        // In the trace, -1 stands for an empty value.
        SCOPED_TRACE(c.visibleHeight.value_or(-1));
        SCOPED_TRACE(c.measured.value_or(-1));
        // The popover is built on the model, so it goes first. Both must be gone before the
        // screens change, so that each case starts afresh.
        popover.reset();
        model.reset();
        for (const auto key : sim.windowServer().screenOrder()) {
            sim.windowServer().disconnectScreen(key);
        }
        if (c.visibleHeight) {
            // The full frame stays 1080 high, so a result of 836 can come only from the visible
            // frame.
            connectNamed(1, "Screen", false, platform::Rect{0, 0, 1440, *c.visibleHeight});
        }
        open();
        if (c.measured) {
            const auto root = tree();
            ASSERT_TRUE(root.children().at(0).modifiers().onHeight);
            // Reports the height the way a host does after layout, through the callback on the
            // scroll view's content.
            root.children().at(0).modifiers().onHeight(*c.measured);
        }
        // The measured height shows in the next tree, not in the one that reported it.
        EXPECT_EQ(q::as<view::ScrollView>(tree()).height, c.height);
    }
}

TEST_F(PopoverTest, MeasuredHeightsRoundUpAndNonPositiveOnesAreIgnored)
{
    openWithTwoDisplays();
    // The value used until a first measurement arrives.
    EXPECT_EQ(popover->contentHeight(), 500);
    popover->measureContent(399.2);
    EXPECT_EQ(popover->contentHeight(), 400);
    popover->measureContent(0);
    // Neither 0 nor -12 is a usable height, so the last good value, 400, stays in place.
    popover->measureContent(-12);
    EXPECT_EQ(popover->contentHeight(), 400);
    popover->measureContent(612);
    EXPECT_EQ(popover->contentHeight(), 612);
}

// ---- Linux words ---------------------------------------------------------------------------

TEST_F(PopoverTest, TextsWithMacWordsUseTheDesktopsWords)
{
    // The words are exchanged before open(), so the model and the popover are both created with
    // them.
    sim.setWords(platform::PlatformWords::linuxDesktop());
    openWithTwoDisplays();
    // A hidden screen and an outstanding approval bring up the texts that name the machine, the
    // keys and the settings app.
    model->toggleDisplay(externalID);
    sim.loginItems().setStatusAfterRegistering(LoginItemStatus::requiresApproval);
    model->setLaunchAtLogin(true);
    const auto root = tree();
    EXPECT_EQ(popover->statusText(), "1 of 2 screens hidden · Super+Esc restores all");
    // The same word appears in both its forms: capitalised at the start of a sentence here, and in
    // lower case in the switch title below.
    EXPECT_TRUE(q::containsText(root, "Screens resting. Computer awake."));
    EXPECT_TRUE(q::containsText(root, "Keep computer awake"));
    EXPECT_TRUE(q::containsText(root, "Allow Lumerest in your desktop’s settings"));
    EXPECT_TRUE(q::hasButton(root, "Approve in your desktop’s settings…"));
    // The menu writes the blackout shortcut in the short form, but spells out the restore and
    // backup keys with spaces around the plus signs.
    EXPECT_THAT(menuLines(root),
                ::testing::ElementsAreArray(std::vector<std::string>{
                    "Blackout: Ctrl+Alt+Super+B", "Restore: Super + Escape", "Backup: Ctrl + Alt + Super + N",
                    "---", "About Lumerest", "Quit Lumerest"}));
    EXPECT_TRUE(q::containsText(root, "Super+Esc"));
    EXPECT_EQ(q::findByAccessibilityLabel(root, "Change blackout shortcut").modifiers().accessibilityValue,
              "Ctrl+Alt+Super+B");
}

} // namespace
} // namespace lumerest::testing

namespace lumerest::testing {
namespace {

// ---- Hosting -------------------------------------------------------------------------------

TEST_F(PopoverTest, TheMenuBarsContentIsOnePopoverThatLivesWithIt)
{
    connectTwo();
    makeModel();
    model->start();
    // The services are bound once here; the model and the callback are supplied when the content
    // is made.
    const auto maker = MenuPopover::contentMaker(MenuPopover::Services::of(desktop, resources, application));
    int closings = 0;
    auto content = maker(model, [&] { ++closings; });
    ASSERT_TRUE(content.body && content.subscribeToRebuilds && content.popoverDidClose);
    int rebuilds = 0;
    // The token has to be kept, because destroying it would end the subscription and no rebuild
    // would be counted.
    const auto token = content.subscribeToRebuilds([&] { ++rebuilds; });

    ASSERT_TRUE(q::press(content.body(), "How Lumerest works"));
    // Rebuilds are announced from the main loop, so the count stays at 0 until pending work has
    // run.
    sim.mainLoop().runPending();
    EXPECT_EQ(rebuilds, 1);
    // The same popover answers every call: its view state is kept.
    EXPECT_TRUE(q::hasButton(content.body(), "Hide guide"));

    ASSERT_TRUE(q::press(content.body(), "Blackout all screens"));
    // The callback given to the maker is the one that runs before a blackout, which lets the host
    // close its popup.
    EXPECT_EQ(closings, 1);
    model->restoreAll();

    model->beginRecordingBlackoutShortcut();
    // Closing must end a recording, or the shortcut would stay released with no popover left to
    // finish it in.
    content.popoverDidClose();
    EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
}

} // namespace
} // namespace lumerest::testing
