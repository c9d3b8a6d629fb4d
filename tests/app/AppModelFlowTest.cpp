// The model's session flows on the simulated desktop: start-up, blackout, toggle, keep-awake,
// restore, display changes, notifications and shut-down, with what observers see at each step.

#include "Lumerest/AttentionNotice.h"
#include "tests/app/ModelFixture.h"

#include <gmock/gmock.h>

namespace lumerest::testing {
namespace {

using platform::Notification;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs one AppModel against simulated desktop services and compares what it did, in order, with an
// expected timeline. A timeline entry reads "what happened | world", where the world is the state
// at that moment: power assertions held, whether Command-Escape is registered, and which displays
// have covers. "session: 2 | assertions 2, escape off, covers none" therefore shows power taken,
// but no key or cover yet. Reading the timeline with takeTimeline() also empties it, so a bare
// call drops set-up entries before the step under test. Screen changes and notifications wait in
// the simulated main loop until runPending().
constexpr const char* systemAssertion = "PreventUserIdleSystemSleep";
constexpr const char* displayAssertion = "PreventUserIdleDisplaySleep";
// Injected as a failure status. The message prints it as a signed decimal, so the text expected
// from it contains "(-536870212)".
constexpr platform::PowerStatus ioError = -536870212;

// Builds the whole expected message around the injected status, so a test fails if the model
// reports a different status or different advice. A take that fails suggests trying again, while a
// failed release suggests quitting.
std::string creationFailedText(platform::PowerStatus status)
{
    return "Couldn’t keep your Mac awake (" + std::to_string(status) + "). Try again before starting a nap.";
}

std::string releaseFailedText(platform::PowerStatus status)
{
    return "Couldn’t release the keep-awake request (" + std::to_string(status) +
           "). Quit Lumerest to release it.";
}

constexpr const char* backupKeyTakenText =
    "The backup restore shortcut (⌃⌥⌘N) couldn’t be registered. Another app may be using it. "
    "Blackout is disabled until you relaunch Lumerest with that shortcut available.";
// Unlike the backup key's text, this one does not say blackout is disabled: losing the blackout
// key costs a way to start a blackout, not the way back from one.
constexpr const char* blackoutKeyTakenText =
    "The blackout shortcut couldn’t be registered. Another app may be using it. Click the "
    "blackout shortcut keys at the bottom of Lumerest to choose another combination.";

// The texts the model published as its error message, in order.
std::vector<std::string> errorsIn(const std::vector<std::string>& entries)
{
    const std::string prefix = "errorMessage: ";
    std::vector<std::string> errors;
    for (const auto& entry : entries) {
        // rfind with start position 0 can match only at the very beginning, so this is a prefix
        // test that does not search the rest of the entry.
        if (entry.rfind(prefix, 0) == 0) {
            // Cuts out the text between the prefix and the first separator. For "errorMessage: No
            // | world" the prefix is 14 characters and the separator is found at 16, so 2
            // characters remain: "No". A message that itself contained " | " would be cut at that
            // point. A cleared message comes back as the text "none".
            errors.push_back(entry.substr(prefix.size(), entry.find(" | ") - prefix.size()));
        }
    }
    return errors;
}

// ---- creation and start-up -----------------------------------------------------------------

using StartUp = ModelTest;

// Two screens are connected, yet the model lists none and cannot black out until start() has run.
// Creation makes no power, hot-key or panel calls and subscribes to no sleep notice, so a model
// can be built without side effects on these services.
TEST_F(StartUp, CreationTouchesNothingOnTheDesktop)
{
    connectTwo();
    makeModel();

    EXPECT_THAT(takeTimeline(), IsEmpty());
    EXPECT_THAT(sim.powerManager().calls(), IsEmpty());
    EXPECT_THAT(sim.hotKeyEventManager().calls(), IsEmpty());
    EXPECT_EQ(sim.windowServer().panelsCreated(), 0U);
    EXPECT_EQ(sim.notificationCenter().subscriberCount(Notification::willSleep), 0U);
    EXPECT_EQ(model->session().get(), NapSession());
    EXPECT_THAT(model->displays().get(), IsEmpty());
    EXPECT_FALSE(model->canBlackout());
}

// Backlight levels left over from an earlier run are restored before the displays are read.
// Reading the displays then publishes the session and applies it once more, which is why
// "external.apply none" appears twice. Login state and the two availability flags follow.
TEST_F(StartUp, RestoresPendingLevelsReadsDisplaysAndTakesTheHotKeysInOrder)
{
    connectTwo();
    // A login item waiting for approval counts as switched on, so this one status gives both
    // "launchAtLogin: true" and "loginNeedsApproval: true" in the timeline.
    sim.loginItems().setStatus(platform::LoginItemStatus::requiresApproval);
    makeModel();

    model->start();

    EXPECT_THAT(takeTimeline(),
                ElementsAre("builtIn.restore | assertions 0, escape off, covers none",
                            "external.apply none | assertions 0, escape off, covers none",
                            "displays: 1,2 | assertions 0, escape off, covers none",
                            "session: none | assertions 0, escape off, covers none",
                            "builtIn.apply none | assertions 0, escape off, covers none",
                            "external.apply none | assertions 0, escape off, covers none",
                            "launchAtLogin: true | assertions 0, escape off, covers none",
                            "loginNeedsApproval: true | assertions 0, escape off, covers none",
                            "shortcutAvailable: true | assertions 0, escape off, covers none",
                            "blackoutShortcutAvailable: true | assertions 0, escape off, covers none"));
    // Nothing to keep awake: the power manager is not even asked.
    EXPECT_THAT(sim.powerManager().calls(), IsEmpty());
    // The backup restore key and the blackout key are taken at start and kept. Command-Escape is
    // held during a blackout and not here.
    EXPECT_TRUE(backupKeyHeld());
    EXPECT_TRUE(shortcutHeld(BlackoutShortcut::standard()));
    EXPECT_FALSE(restoreKeyHeld());
    EXPECT_TRUE(sim.hotKeyEventManager().isHandlerInstalled());
    EXPECT_EQ(model->displays().get(), (std::vector<DisplayInfo>{{builtInID, "Built-in Display", true},
                                                                 {externalID, "DELL U2720Q", false}}));
    EXPECT_TRUE(model->canBlackout());
    EXPECT_FALSE(model->errorMessage().get());
    // Exactly one subscription for each of these kinds: none would leave the model deaf to the
    // event, and a second would make it react twice.
    for (const auto kind : {Notification::screenParametersChanged, Notification::applicationBecameActive,
                            Notification::willSleep, Notification::sessionResignedActive}) {
        EXPECT_EQ(sim.notificationCenter().subscriberCount(kind), 1U);
    }
}

TEST_F(StartUp, ChangeObserversHearEveryPublishedAssignmentJustBeforeIt)
{
    connectTwo();
    makeModel();
    // Pushed straight into the entries instead of through timeline.add, which would append the
    // world. The bare word is what the exact comparison with "change" below relies on.
    auto token = model->subscribeToChanges([this] { timeline.entries.push_back("change"); });

    model->start();
    model->blackoutAll();

    // Published entries ("name: value | ...") each come right after one change notice; the
    // backlight calls ("builtIn.apply ... | ...") carry no colon and get none.
    const auto entries = takeTimeline();
    std::size_t notices = 0;
    std::size_t published = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] == "change") {
            ++notices;
        } else if (entries[i].find(':') != std::string::npos) {
            ++published;
            // Stops the test before entries[i - 1] is read at index 0, where the unsigned
            // subtraction would wrap round to a huge index.
            ASSERT_GT(i, 0U);
            EXPECT_EQ(entries[i - 1], "change") << entries[i];
        }
    }
    // Without this check an empty timeline would pass, since zero notices equal zero published
    // entries.
    EXPECT_GT(published, 0U);
    // The loop proves that a published entry has a notice right before it. Equal counts add the
    // other direction: no notice is sent without an assignment following it.
    EXPECT_EQ(notices, published);
}

// Both hot keys can be had here, so the empty display list alone makes canBlackout() false. The
// direct call and the hot-key handler are then turned away silently: no error message, no session
// entry and no power call.
TEST_F(StartUp, WithoutDisplaysNothingCanBeBlackedOut)
{
    makeModel();
    model->start();
    clearLogs();

    model->blackoutAll();
    model->handleBlackoutHotKey();

    EXPECT_THAT(model->displays().get(), IsEmpty());
    EXPECT_FALSE(model->canBlackout());
    EXPECT_THAT(takeTimeline(), IsEmpty());
    EXPECT_THAT(sim.powerManager().calls(), IsEmpty());
}

TEST_F(StartUp, PendingRestorationMessagesFromAnEarlierRunAreShown)
{
    connectTwo();
    makeModel();
    // The fake built-in backlight has one list of messages for restoring and another for applying.
    // The external one has a single list, because its restoration is an apply with an empty set.
    // They are filled before start(), where the pending restoration happens.
    builtIn->restoreMessages = {"Built-in brightness couldn’t be restored."};
    external->messages = {"External brightness couldn’t be restored."};

    model->start();

    // The later message replaces the earlier one.
    EXPECT_THAT(errorsIn(takeTimeline()), ElementsAre("Built-in brightness couldn’t be restored.",
                                                      "External brightness couldn’t be restored."));
    EXPECT_EQ(model->errorMessage().get(), "External brightness couldn’t be restored.");
}

// A limitation is published through the same error message as a failure, but it does not disable
// anything by itself: canBlackout() stays true.
TEST_F(StartUp, TheDesktopsLimitationIsShownUnlessAFailureReplacesIt)
{
    connectTwo();
    sim.setLimitation("Lumerest can’t add global keys here.");
    makeModel();
    model->start();
    EXPECT_EQ(model->errorMessage().get(), "Lumerest can’t add global keys here.");
    EXPECT_TRUE(model->canBlackout());

    // The backup key failing matters more than a limitation.
    sim.hotKeyEventManager().failNextRegistration(platform::eventStatus::eventHotKeyExistsErr);
    model->shutdown();
    model->start();
    // value_or turns a missing message into an empty string. The search then finds nothing and the
    // expectation fails normally, where reading an empty optional would not be allowed.
    EXPECT_NE(model->errorMessage().get().value_or("").find("couldn’t be registered"), std::string::npos);
}

// ---- blackout, toggle, keep-awake and restore ------------------------------------------------

using SessionFlow = ModelTest;

// The order keeps a way back at hand: power is taken first because it can fail and must then stop
// the blackout, the session is published next, and the restore key is registered before a cover
// hides anything. Both backlight calls already see covers on 1 and 2.
TEST_F(SessionFlow, BlackoutAllTakesPowerFirstThenPublishesThenCoversThenDims)
{
    startWithTwoDisplays();
    // Power and hot-key calls are left out of the timeline unless asked for. Switching them on
    // after the start keeps the start's own registrations out of the expected list.
    desktop.logsPower = true;
    desktop.logsHotKeys = true;

    model->blackoutAll();

    // Command-Escape is held before the first cover goes up.
    EXPECT_THAT(
        takeTimeline(),
        ElementsAre("power.create PreventUserIdleSystemSleep | assertions 1, escape off, covers none",
                    "power.create PreventUserIdleDisplaySleep | assertions 2, escape off, covers none",
                    "session: 1,2 (all) | assertions 2, escape off, covers none",
                    "hotKey.register 53/0x100 | assertions 2, escape on, covers none",
                    "builtIn.apply 1,2 | assertions 2, escape on, covers 1,2",
                    "external.apply 1,2 | assertions 2, escape on, covers 1,2"));
    EXPECT_TRUE(sim.powerManager().isHeld(systemAssertion));
    EXPECT_TRUE(sim.powerManager().isHeld(displayAssertion));
}

// Repeating a blackout publishes the session and applies the backlights again, but takes no second
// pair of assertions and registers no key. The unchanged panel count shows that the existing
// covers are reused instead of rebuilt.
TEST_F(SessionFlow, BlackoutAllAgainChangesNothingButReappliesTheSameSet)
{
    startWithTwoDisplays();
    model->blackoutAll();
    const auto panels = sim.windowServer().panelsCreated();
    clearLogs();

    model->blackoutAll();

    EXPECT_THAT(takeTimeline(), ElementsAre("session: 1,2 (all) | assertions 2, escape on, covers 1,2",
                                            "builtIn.apply 1,2 | assertions 2, escape on, covers 1,2",
                                            "external.apply 1,2 | assertions 2, escape on, covers 1,2"));
    EXPECT_THAT(sim.powerManager().calls(), IsEmpty());
    EXPECT_THAT(sim.hotKeyEventManager().calls(), IsEmpty());
    EXPECT_EQ(sim.windowServer().panelsCreated(), panels);
}

// Toggling the last display back releases power before publishing: the session entry already shows
// 0 assertions while the cover on 2 is still up. restoreAll() works the other way round, with
// covers first and power last, so the two paths differ when a release fails.
TEST_F(SessionFlow, ToggleOnAndOffAgainReleasesPowerAndTheRestoreKey)
{
    startWithTwoDisplays();

    model->toggleDisplay(externalID);
    EXPECT_THAT(takeTimeline(), ElementsAre("session: 2 | assertions 2, escape off, covers none",
                                            "builtIn.apply 2 | assertions 2, escape on, covers 2",
                                            "external.apply 2 | assertions 2, escape on, covers 2"));

    model->toggleDisplay(externalID);
    EXPECT_THAT(takeTimeline(), ElementsAre("session: none | assertions 0, escape on, covers 2",
                                            "builtIn.apply none | assertions 0, escape off, covers none",
                                            "external.apply none | assertions 0, escape off, covers none"));
}

// The "(all)" mark disappears along with display 1. From here the session is a fixed choice of
// displays, so one connected later would not be added to it.
TEST_F(SessionFlow, ToggleAfterBlackoutAllStopsFollowingAllDisplays)
{
    startWithTwoDisplays();
    model->blackoutAll();
    takeTimeline();

    model->toggleDisplay(builtInID);

    EXPECT_THAT(takeTimeline(), ElementsAre("session: 2 | assertions 2, escape on, covers 1,2",
                                            "builtIn.apply 2 | assertions 2, escape on, covers 2",
                                            "external.apply 2 | assertions 2, escape on, covers 2"));
}

// Where the keys arrive only through a cover holding the keyboard (a compositor that gives no
// global keys), a blackout that leaves a screen uncovered would have no way back.
TEST_F(SessionFlow, WithKeysOnlyThroughTheCoversOnlyWholeBlackoutsAreAllowed)
{
    // The words decide how keys are spelled, here Ctrl+Alt+Super+N in place of the Mac symbols.
    // Both settings are made before the start, so the model has them from its first step.
    sim.setWords(platform::PlatformWords::linuxDesktop());
    sim.hotKeyEventManager().setReachesPastCovers(false);
    startWithTwoDisplays();
    const std::string refusal = "The backup restore shortcut (Ctrl+Alt+Super+N) works here only while every display "
                                "is blacked out, so Lumerest can’t black out some of them. Black out every display "
                                "instead.";

    model->toggleDisplay(externalID);
    EXPECT_THAT(takeTimeline(), ElementsAre("errorMessage: " + refusal + " | assertions 0, escape off, covers none"));
    EXPECT_TRUE(model->session().get().blackedOutDisplays().empty());
    EXPECT_THAT(sim.powerManager().calls(), IsEmpty());

    // Every display, one by one or at once, is allowed; uncovering one of them is not.
    model->blackoutAll();
    EXPECT_EQ(model->session().get().blackedOutDisplays(), (DisplaySet{builtInID, externalID}));
    takeTimeline();
    // Uncovering display 1 would leave a blackout of display 2 alone, which is the partial state
    // refused above. The session and both covers stay, and the message is the one visible effect.
    model->toggleDisplay(builtInID);
    EXPECT_THAT(takeTimeline(), ElementsAre("errorMessage: " + refusal + " | assertions 2, escape on, covers 1,2"));
    EXPECT_EQ(model->session().get().blackedOutDisplays(), (DisplaySet{builtInID, externalID}));

    // Back to nothing covered is always allowed.
    model->restoreAll();
    EXPECT_TRUE(model->session().get().blackedOutDisplays().empty());
}

// Where nothing could end a blackout of every display from the keyboard (GNOME through Xwayland),
// the key, the popover and a toggle that would cover the last display are refused with the reason.
TEST_F(SessionFlow, WhereNoKeyEndsAFullBlackoutOnlySomeDisplaysGoBlack)
{
    const std::string refusal = "No key could end a blackout of every display here.";
    // The reverse of the previous rule: here a partial blackout is allowed and a complete one is
    // refused, with the reason supplied by the desktop.
    sim.setFullBlackoutRefusal(refusal);
    startWithTwoDisplays();
    const std::string refused = "errorMessage: " + refusal + " | assertions 0, escape off, covers none";

    model->blackoutAll();
    EXPECT_THAT(takeTimeline(), ElementsAre(refused));
    // The same text is published a second time although it is already showing, so a repeated press
    // still gets an answer.
    model->handleBlackoutHotKey();
    EXPECT_THAT(takeTimeline(), ElementsAre(refused));
    // The refusal is classed as a limitation of the desktop and not as a failure of the operation.
    // No power call was made, so it was decided before the first step of a blackout.
    EXPECT_EQ(model->errorKind(), platform::NoticeKind::desktopLimitation);
    EXPECT_THAT(sim.powerManager().calls(), IsEmpty());

    model->toggleDisplay(externalID);
    EXPECT_EQ(model->session().get().blackedOutDisplays(), (DisplaySet{externalID}));
    takeTimeline();
    // With display 2 already black, adding display 1 would complete the set of two, so this toggle
    // counts as a full blackout and is refused. The earlier choice stays in force.
    model->toggleDisplay(builtInID);
    EXPECT_THAT(takeTimeline(), ElementsAre("errorMessage: " + refusal + " | assertions 2, escape on, covers 2"));
    EXPECT_EQ(model->session().get().blackedOutDisplays(), (DisplaySet{externalID}));
    model->restoreAll();
    EXPECT_TRUE(model->session().get().blackedOutDisplays().empty());
}

// 77 is not among the connected identifiers 1 and 2. A stale identifier is ignored without a
// message, and it is turned away before power is asked for.
TEST_F(SessionFlow, ToggleOfADisplayThatIsNotListedDoesNothing)
{
    startWithTwoDisplays();

    model->toggleDisplay(77);

    EXPECT_THAT(takeTimeline(), IsEmpty());
    EXPECT_THAT(sim.powerManager().calls(), IsEmpty());
}

// Keep-awake and a blackout need the same two assertions and share them. Switching keep-awake on
// makes two creation calls. The blackout adds none, and restoring releases none because keep-awake
// still needs them, so the total stays at 2.
TEST_F(SessionFlow, KeepAwakeAloneHoldsPowerButNotTheRestoreKey)
{
    startWithTwoDisplays();

    model->setKeepsAwake(true);
    model->blackoutAll();
    model->restoreAll();

    EXPECT_THAT(takeTimeline(),
                ElementsAre("session: none awake | assertions 2, escape off, covers none",
                            "builtIn.apply none | assertions 2, escape off, covers none",
                            "external.apply none | assertions 2, escape off, covers none",
                            "session: 1,2 (all) awake | assertions 2, escape off, covers none",
                            "builtIn.apply 1,2 | assertions 2, escape on, covers 1,2",
                            "external.apply 1,2 | assertions 2, escape on, covers 1,2",
                            "session: none awake | assertions 2, escape on, covers none",
                            "builtIn.restore | assertions 2, escape off, covers none",
                            "external.apply none | assertions 2, escape off, covers none"));
    // Only the first take reached the power manager.
    EXPECT_EQ(sim.powerManager().calls().size(), 2U);
    EXPECT_EQ(sim.powerManager().held().size(), 2U);

    // With no blackout left, keep-awake was the last reason to hold the assertions, so switching
    // it off releases both.
    model->setKeepsAwake(false);
    EXPECT_THAT(sim.powerManager().held(), IsEmpty());
}

// The screens come back before power is touched. A release can fail, and in this order such a
// failure cannot keep a cover on a screen.
TEST_F(SessionFlow, RestoreAllTakesCoversOffFirstAndPowerLast)
{
    startWithTwoDisplays();
    model->blackoutAll();
    takeTimeline();
    desktop.logsPower = true;

    model->restoreAll();

    EXPECT_THAT(takeTimeline(), ElementsAre("session: none | assertions 2, escape on, covers none",
                                            "builtIn.restore | assertions 2, escape off, covers none",
                                            "external.apply none | assertions 2, escape off, covers none",
                                            "power.release | assertions 1, escape off, covers none",
                                            "power.release | assertions 0, escape off, covers none"));
}

// Restoring is not skipped when nothing is blacked out. The backlights are asked again, which lets
// the same call serve as a retry after a failed restoration. No assertion is held, so no release
// is attempted.
TEST_F(SessionFlow, RestoreAllAtRestPublishesAgainAndAsksNoPower)
{
    startWithTwoDisplays();

    model->restoreAll();

    EXPECT_THAT(takeTimeline(), ElementsAre("session: none | assertions 0, escape off, covers none",
                                            "builtIn.restore | assertions 0, escape off, covers none",
                                            "external.apply none | assertions 0, escape off, covers none"));
    EXPECT_THAT(sim.powerManager().calls(), IsEmpty());
}

TEST_F(SessionFlow, KeepAwakeWorksWithoutTheBackupRestoreKey)
{
    connectTwo();
    // Another holder of the backup key makes the model's registration fail, which disables
    // blackout. Keep-awake covers no screen and needs no way back, so it must not depend on that
    // key.
    sim.hotKeyEventManager().holdElsewhere(keycode::n, controlOptionCommand);
    makeModel();
    model->start();

    model->setKeepsAwake(true);

    EXPECT_TRUE(model->session().get().keepsAwake());
    EXPECT_EQ(sim.powerManager().held().size(), 2U);
}

// ---- hot keys --------------------------------------------------------------------------------

using HotKeys = ModelTest;

// The two rows run on one model, so the second starts from the state the first key left behind. It
// also shows that a blackout can be started again after a restore by key.
TEST_F(HotKeys, BothRestoreKeysBringEveryDisplayBack)
{
    startWithTwoDisplays();
    struct Case {
        const char* name;
        std::uint32_t keyCode;
        std::uint32_t modifiers;
    };
    for (const Case& c : {Case{"Command-Escape", keycode::escape, modifier::cmdKey},
                          Case{"Control-Option-Command-N", keycode::n, controlOptionCommand}}) {
        SCOPED_TRACE(c.name);
        model->blackoutAll();
        takeTimeline();

        EXPECT_EQ(sim.hotKeyEventManager().press(c.keyCode, c.modifiers),
                  sim::SimHotKeyEventManager::Press::handled);

        EXPECT_THAT(takeTimeline(),
                    ElementsAre("session: none | assertions 2, escape on, covers none",
                                "builtIn.restore | assertions 2, escape off, covers none",
                                "external.apply none | assertions 2, escape off, covers none"));
        // Power calls are not logged here, so the timeline ends with 2 assertions still held. The
        // world read afterwards shows that they were released after the last entry.
        EXPECT_EQ(world(), "assertions 0, escape off, covers none");
    }
}

// The key is registered for the length of a blackout. At rest the press finds no registration of
// the model's and changes nothing.
TEST_F(HotKeys, CommandEscapeIsNotOursOutsideABlackout)
{
    startWithTwoDisplays();

    EXPECT_EQ(sim.hotKeyEventManager().press(keycode::escape, modifier::cmdKey),
              sim::SimHotKeyEventManager::Press::notOurs);
    EXPECT_THAT(takeTimeline(), IsEmpty());
}

// The action runs before anything is taken or covered: its entry shows 0 assertions and no covers.
// Whatever the action closes is therefore gone before the first cover appears.
TEST_F(HotKeys, BlackoutKeyRunsTheBeforeActionThenBlacksOutEverything)
{
    startWithTwoDisplays();
    model->setBeforeShortcutBlackout([this] { timeline.add("popover closed"); });

    sim.hotKeyEventManager().press(keycode::b, controlOptionCommand);

    EXPECT_THAT(takeTimeline(), ElementsAre("popover closed | assertions 0, escape off, covers none",
                                            "session: 1,2 (all) | assertions 2, escape off, covers none",
                                            "builtIn.apply 1,2 | assertions 2, escape on, covers 1,2",
                                            "external.apply 1,2 | assertions 2, escape on, covers 1,2"));
}

// When the blackout cannot happen, the before-action must not run either. Otherwise the key would
// close the popover and then do nothing.
TEST_F(HotKeys, BlackoutKeyDoesNothingWhenNothingCanBeBlackedOut)
{
    startWithTwoDisplays();
    model->setBeforeShortcutBlackout([this] { timeline.add("popover closed"); });
    sim.windowServer().disconnectScreen(builtInScreen);
    sim.windowServer().disconnectScreen(externalScreen);
    // Delivers the queued screen changes. Until this turn runs, the model would still list both
    // displays and would accept the key.
    sim.mainLoop().runPending();
    takeTimeline();

    sim.hotKeyEventManager().press(keycode::b, controlOptionCommand);

    EXPECT_THAT(takeTimeline(), IsEmpty());
}

// ---- display changes -------------------------------------------------------------------------

using DisplayChanges = ModelTest;

// A display change is handled as list, session, covers, backlights. The first two entries still
// show the old covers, since these change when the new set is applied. The "(all)" mark brings
// display 2 back in without another request.
TEST_F(DisplayChanges, ABlackoutOfAllFollowsADisplayThatLeavesAndComesBack)
{
    startWithTwoDisplays();
    model->blackoutAll();
    takeTimeline();

    sim.windowServer().disconnectScreen(externalScreen);
    // Reported in a later turn of the main loop, not while the screen goes away.
    EXPECT_THAT(takeTimeline(), IsEmpty());
    sim.mainLoop().runPending();
    EXPECT_THAT(takeTimeline(), ElementsAre("displays: 1 | assertions 2, escape on, covers 1,2",
                                            "session: 1 (all) | assertions 2, escape on, covers 1,2",
                                            "builtIn.apply 1 | assertions 2, escape on, covers 1",
                                            "external.apply 1 | assertions 2, escape on, covers 1"));

    // Connecting gives a new screen handle even for the same display identifier, so the stored one
    // is replaced.
    externalScreen = connect(externalID);
    sim.mainLoop().runPending();
    EXPECT_THAT(takeTimeline(), ElementsAre("displays: 1,2 | assertions 2, escape on, covers 1",
                                            "session: 1,2 (all) | assertions 2, escape on, covers 1",
                                            "builtIn.apply 1,2 | assertions 2, escape on, covers 1,2",
                                            "external.apply 1,2 | assertions 2, escape on, covers 1,2"));
}

// Two single toggles cover both displays but do not make a blackout of all. When display 2 leaves,
// the set shrinks from {1, 2} to {1}. Its return and the arrival of display 3 lengthen the display
// list to 1,2,3 and leave the set at {1}.
TEST_F(DisplayChanges, ChosenDisplaysOnlyDropOutAndNeverJoin)
{
    startWithTwoDisplays();
    model->toggleDisplay(builtInID);
    model->toggleDisplay(externalID);
    takeTimeline();

    sim.windowServer().disconnectScreen(externalScreen);
    sim.mainLoop().runPending();
    EXPECT_EQ(model->session().get().blackedOutDisplays(), DisplaySet{builtInID});

    externalScreen = connect(externalID);
    connect(3);
    sim.mainLoop().runPending();
    EXPECT_EQ(model->session().get().blackedOutDisplays(), DisplaySet{builtInID});
    EXPECT_EQ(coveredDisplays(), DisplaySet{builtInID});
    EXPECT_EQ(describe(model->displays().get()), "1,2,3");
}

// The identifier stays the same while the frame changes, so neither the display list nor the
// session set differs. The covers must still be placed again, or the moved screen would show
// uncovered.
TEST_F(DisplayChanges, ACoverFollowsItsScreenWhenTheScreenMoves)
{
    startWithTwoDisplays();
    model->blackoutAll();

    const platform::Rect moved{-2560, 0, 2560, 1440};
    sim.windowServer().setScreenFrame(externalScreen, moved);
    sim.mainLoop().runPending();

    // The expected position has to be updated by hand before coveredDisplays() is asked. The new
    // frame starts at -2560 and is 2560 wide, so it ends at 0.
    frames[externalID] = moved;
    EXPECT_EQ(coveredDisplays(), (DisplaySet{builtInID, externalID}));
}

// Three screens are connected, but without an identifier the third can be neither chosen nor
// remembered in a session. The blackout of all therefore means the two listed displays, and two
// covers are made.
TEST_F(DisplayChanges, AScreenWithoutIdentifierIsNeitherListedNorCovered)
{
    connectTwo();
    sim.windowServer().connectScreen({std::nullopt, "Projector", {9000, 0, 800, 600}, false, {}});
    makeModel();
    model->start();

    model->blackoutAll();

    EXPECT_EQ(describe(model->displays().get()), "1,2");
    EXPECT_EQ(sim.windowServer().covers().size(), 2U);
}

// ---- failures --------------------------------------------------------------------------------

using Failures = ModelTest;

// Power is the first step of a blackout, so a failure there ends it with the message alone: no
// session published, no panel created.
TEST_F(Failures, AFailedTakeLeavesTheSessionUnpublishedAndNothingCovered)
{
    startWithTwoDisplays();
    struct Case {
        const char* failing;
        platform::PowerStatus status;
        // A display assertion that fails rolls back the system assertion taken just before.
        std::size_t powerCalls;
    };
    // When the first creation fails, that is the single call. When the second fails there are
    // three: create system, create display, release system. Either way 0 assertions are left.
    for (const Case& c : {Case{systemAssertion, ioError, 1}, Case{displayAssertion, -536870206, 3}}) {
        SCOPED_TRACE(c.failing);
        sim.powerManager().failNextCreation(c.status, c.failing);

        model->blackoutAll();

        EXPECT_THAT(takeTimeline(), ElementsAre("errorMessage: " + creationFailedText(c.status) +
                                                " | assertions 0, escape off, covers none"));
        EXPECT_EQ(model->session().get(), NapSession());
        EXPECT_EQ(sim.powerManager().calls().size(), c.powerCalls);
        EXPECT_EQ(sim.windowServer().panelsCreated(), 0U);
        // Resets the recorded power calls so that the next row counts from zero.
        clearLogs();
    }
}

// The change in a row is its own opposite, so calling it three times does it, tries to undo it
// against a refused release, and undoes it. The release comes before publishing on these paths,
// which is how a refusal can still stop the change.
TEST_F(Failures, AFailedReleaseStopsTheChangeAndLeavesEverythingAsItWas)
{
    startWithTwoDisplays();
    struct Case {
        const char* name;
        std::function<void(AppModel&)> change;
        const char* unchangedSession;
        const char* unchangedWorld;
    };
    const Case cases[] = {
        {"the last blacked-out display toggled back", [](AppModel& m) { m.toggleDisplay(externalID); }, "2",
         "assertions 1, escape on, covers 2"},
        {"keep-awake switched off", [](AppModel& m) { m.setKeepsAwake(!m.session().get().keepsAwake()); },
         "none awake", "assertions 1, escape off, covers none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(*model);
        takeTimeline();
        // The refusal names the display assertion. The system one is released all the same, so the
        // world shows 1 assertion held while the session stays as before.
        sim.powerManager().failNextRelease(-5, displayAssertion);

        c.change(*model);

        // Not published; Command-Escape, covers and backlights stay as they were.
        EXPECT_THAT(takeTimeline(),
                    ElementsAre("errorMessage: " + releaseFailedText(-5) + " | " + c.unchangedWorld));
        EXPECT_EQ(describe(model->session().get()), c.unchangedSession);

        // Trying again goes through.
        c.change(*model);
        // The failure was used up by the previous attempt. The retry has one assertion left to
        // release and then publishes the empty session.
        EXPECT_EQ(describe(model->session().get()), "none");
        EXPECT_EQ(world(), "assertions 0, escape off, covers none");
        takeTimeline();
    }
}

// A backlight message is published right after the step that produced it, and the steps after it
// still run. The built-in failure does not stop the external display from being restored, nor
// power from being released at the end.
TEST_F(Failures, ABacklightRestorationThatFailsDuringRestoreAllIsShown)
{
    startWithTwoDisplays();
    model->blackoutAll();
    builtIn->restoreMessages = {"The built-in display’s brightness couldn’t be restored."};
    external->messages = {"DELL U2720Q’s brightness couldn’t be restored."};
    takeTimeline();

    model->restoreAll();

    EXPECT_THAT(takeTimeline(),
                ElementsAre("session: none | assertions 2, escape on, covers none",
                            "builtIn.restore | assertions 2, escape off, covers none",
                            "errorMessage: The built-in display’s brightness couldn’t be restored. | "
                            "assertions 2, escape off, covers none",
                            "external.apply none | assertions 2, escape off, covers none",
                            "errorMessage: DELL U2720Q’s brightness couldn’t be restored. | assertions 2, "
                            "escape off, covers none"));
    EXPECT_EQ(world(), "assertions 0, escape off, covers none");

    // The notice's retry succeeds this time; the text stays until it is dismissed.
    model->restoreAll();
    EXPECT_EQ(model->errorMessage().get(), "DELL U2720Q’s brightness couldn’t be restored.");
}

// The backup key is the way back that the model insists on. Without it the blackout key is not
// kept either: no hot key stays registered and no handler stays installed, so the blackout flag is
// false although nobody else holds that key.
TEST_F(Failures, TheBackupRestoreKeyHeldElsewhereDisablesBlackoutForTheWholeRun)
{
    connectTwo();
    sim.hotKeyEventManager().holdElsewhere(keycode::n, controlOptionCommand);
    makeModel();

    model->start();

    EXPECT_EQ(model->errorMessage().get(), backupKeyTakenText);
    EXPECT_FALSE(model->shortcutAvailable().get());
    EXPECT_FALSE(model->blackoutShortcutAvailable().get());
    EXPECT_FALSE(model->canBlackout());
    EXPECT_TRUE(sim.hotKeyEventManager().registeredHotKeys().empty());
    EXPECT_FALSE(sim.hotKeyEventManager().isHandlerInstalled());

    // Freeing the combination later does not help before a relaunch.
    sim.hotKeyEventManager().releaseElsewhere(keycode::n, controlOptionCommand);
    clearLogs();
    // All three ways of starting a blackout are tried. They are refused without a new message,
    // since the one from the start already says that a relaunch is needed.
    model->blackoutAll();
    model->toggleDisplay(builtInID);
    model->handleBlackoutHotKey();
    EXPECT_THAT(takeTimeline(), IsEmpty());
    EXPECT_EQ(sim.windowServer().panelsCreated(), 0U);
}

// shortcutAvailable follows the backup restore key and blackoutShortcutAvailable the key that
// starts a blackout. Just the second is lost here, so a blackout begun by a direct call still
// works and Command-Escape ends it.
TEST_F(Failures, TheBlackoutKeyHeldElsewhereLeavesBlackoutAndRestoreWorking)
{
    connectTwo();
    sim.hotKeyEventManager().holdElsewhere(keycode::b, controlOptionCommand);
    makeModel();

    model->start();

    EXPECT_EQ(model->errorMessage().get(), blackoutKeyTakenText);
    EXPECT_TRUE(model->shortcutAvailable().get());
    EXPECT_FALSE(model->blackoutShortcutAvailable().get());

    model->blackoutAll();
    EXPECT_EQ(coveredDisplays(), (DisplaySet{builtInID, externalID}));
    sim.hotKeyEventManager().press(keycode::escape, modifier::cmdKey);
    EXPECT_EQ(world(), "assertions 0, escape off, covers none");
}

// The desktop grants the blackout key but takes its presses first (another client's grab of
// Command with any modifiers, or a window manager that keeps Command).
struct SwallowCase {
    // Becomes the last part of the generated test name, so it must be made of letters, digits or
    // underscores.
    const char* label;
    platform::HotKeyReach reach;
    // The full message expected for this reach, compared character by character.
    const char* text;
};

constexpr const char* bothKeysLabel =
    "Blacked-out display. Press Command Escape, or Control Option Command N, to restore all displays.";

// Joins the model fixture with the parameter interface, so that a TEST_P body can use the
// fixture's helpers and GetParam() together.
class SwallowedHotKeys : public ModelTest, public ::testing::WithParamInterface<SwallowCase> {};

TEST_P(SwallowedHotKeys, TheBlackoutKeyStaysRegisteredTheNoticeSaysWhyAndTheRestoreKeysWorkPastGrabs)
{
    auto& keys = sim.hotKeyEventManager();
    // Both parts of a pair must have the same types throughout the list, or the compiler could not
    // deduce the list's element type. That is why cmdKey is converted to std::uint32_t explicitly.
    for (const auto& [keyCode, modifiers] : {std::pair{keycode::b, controlOptionCommand},
                                             std::pair{keycode::escape, std::uint32_t{modifier::cmdKey}},
                                             std::pair{keycode::n, controlOptionCommand}}) {
        keys.swallowElsewhere(keyCode, modifiers, GetParam().reach);
    }
    // The grabs are in place before the start, because the warning is already expected as soon as
    // the model has started.
    startWithTwoDisplays();

    EXPECT_EQ(model->errorMessage().get(), GetParam().text);
    // The notice's title is worked out from the message text, so rewording the warning can change
    // the title shown with it.
    EXPECT_EQ(AttentionNotice::read(*model->errorMessage().get(), sim.words()).title,
              "Shortcut needs attention");
    EXPECT_TRUE(model->blackoutShortcutAvailable().get()) << "a granted key is kept";
    EXPECT_EQ(keys.press(keycode::b, controlOptionCommand), sim::SimHotKeyEventManager::Press::swallowed);

    // From the popover: during the blackout both restore keys are heard past the grabs, so the
    // covers name both.
    model->blackoutAll();
    // The two are Command-Escape and the backup key. The blackout key is not among them, since a
    // blackout is already running.
    EXPECT_EQ(keys.heardPastGrabs().size(), 2U);
    for (const auto serial : sim.windowServer().covers()) {
        EXPECT_EQ(sim.windowServer().panel(serial).settings.accessibilityLabel, bothKeysLabel);
    }
    // The same combination that is swallowed at rest is handled here. The restore that follows
    // also ends the listening past grabs, as the empty list below confirms.
    EXPECT_EQ(keys.press(keycode::escape, modifier::cmdKey), sim::SimHotKeyEventManager::Press::handled);
    EXPECT_EQ(world(), "assertions 0, escape off, covers none");
    EXPECT_TRUE(keys.heardPastGrabs().empty());
    model->blackoutAll();
    EXPECT_EQ(keys.press(keycode::n, controlOptionCommand), sim::SimHotKeyEventManager::Press::handled);
    EXPECT_EQ(world(), "assertions 0, escape off, covers none");
    // Outside a blackout nothing is heard past grabs.
    EXPECT_EQ(keys.press(keycode::n, controlOptionCommand), sim::SimHotKeyEventManager::Press::swallowed);
}

// On GNOME through Xwayland mutter keeps Super, and the desktop's notice says so already along
// with what works and how to do better; the shortcut's own warning must not hide it. A shortcut
// that could not be registered at all still replaces it.
TEST_F(Failures, AShortcutWarningLeavesTheDesktopsLimitationShown)
{
    auto& keys = sim.hotKeyEventManager();
    keys.swallowElsewhere(keycode::b, controlOptionCommand, platform::HotKeyReach::takenByWindowManager);
    sim.setLimitation("Lumerest runs through Xwayland; its keys work only while an X11 window has the focus.");
    startWithTwoDisplays();
    EXPECT_EQ(model->errorMessage().get(),
              "Lumerest runs through Xwayland; its keys work only while an X11 window has the focus.");
    EXPECT_EQ(model->errorKind(), platform::NoticeKind::desktopLimitation);
    // Available means that the registration was granted, not that presses arrive, so the flag
    // stays true despite the window manager.
    EXPECT_TRUE(model->blackoutShortcutAvailable().get());
}

// Command-Escape is registered but its presses are lost here, so a cover that named it would send
// the user to a dead key. The label drops it and names the backup key, which the press below shows
// to be working.
TEST_F(Failures, CoversNameOnlyTheRestoreKeysThatArriveWhereNoneCanBeHeardPastGrabs)
{
    auto& keys = sim.hotKeyEventManager();
    keys.setCanHearPastGrabs(false);
    keys.swallowElsewhere(keycode::escape, modifier::cmdKey, platform::HotKeyReach::takenByWindowManager);
    startWithTwoDisplays();
    model->blackoutAll();
    // Without this stop, a blackout that made no covers would skip the loop and leave the labels
    // unchecked.
    ASSERT_EQ(sim.windowServer().covers().size(), 2U);
    for (const auto serial : sim.windowServer().covers()) {
        EXPECT_EQ(sim.windowServer().panel(serial).settings.accessibilityLabel,
                  "Blacked-out display. Press Control Option Command N to restore all displays.");
    }
    EXPECT_EQ(keys.press(keycode::n, controlOptionCommand), sim::SimHotKeyEventManager::Press::handled);
    EXPECT_EQ(world(), "assertions 0, escape off, covers none");
}

// The two reasons need different wording. With another app's grab the shortcut never arrives,
// while with a window manager it may fail when ⌘ is pressed first. The label from the case turns
// up at the end of the test name, as in ".../AnotherGrab".
INSTANTIATE_TEST_SUITE_P(
    Reasons, SwallowedHotKeys,
    ::testing::Values(
        SwallowCase{
            "AnotherGrab", platform::HotKeyReach::takenByAnotherGrab,
            "The blackout shortcut was registered, but another app on this Mac takes every press of ⌘ first, "
            "so the shortcut never reaches Lumerest. Click the blackout shortcut keys at the bottom of "
            "Lumerest to choose a combination without ⌘."},
        SwallowCase{
            "WindowManager", platform::HotKeyReach::takenByWindowManager,
            "The blackout shortcut was registered, but this desktop’s window manager keeps ⌘ for itself, so "
            "the shortcut may not reach Lumerest when ⌘ is the first key you press. Click the blackout "
            "shortcut keys "
            "at the bottom of Lumerest to choose a combination without ⌘."}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// There is one message slot for the model, so a newer failure overwrites an older one. In a single
// blackout the built-in message is published first and the external one second, which leaves the
// external text showing.
TEST_F(Failures, EachFailureReplacesThePreviousMessageAndOnlyDismissalClearsIt)
{
    startWithTwoDisplays();
    builtIn->applyMessages = {"The built-in display couldn’t be dimmed."};
    external->messages = {"DELL U2720Q didn’t answer."};

    model->blackoutAll();
    // Covers are applied regardless; within one pass the external message is the one left.
    EXPECT_THAT(takeTimeline(),
                ElementsAre("session: 1,2 (all) | assertions 2, escape off, covers none",
                            "builtIn.apply 1,2 | assertions 2, escape on, covers 1,2",
                            "errorMessage: The built-in display couldn’t be dimmed. | assertions 2, "
                            "escape on, covers 1,2",
                            "external.apply 1,2 | assertions 2, escape on, covers 1,2",
                            "errorMessage: DELL U2720Q didn’t answer. | assertions 2, escape on, "
                            "covers 1,2"));

    // Later successes leave the message alone.
    model->restoreAll();
    model->blackoutAll();
    model->restoreAll();
    EXPECT_EQ(model->errorMessage().get(), "DELL U2720Q didn’t answer.");

    // Given without an assertion name, the failure applies to whichever creation comes next. The
    // restore just before matters: with assertions still held, keep-awake would have nothing to
    // create and could not fail.
    sim.powerManager().failNextCreation(ioError);
    model->setKeepsAwake(true);
    EXPECT_EQ(model->errorMessage().get(), creationFailedText(ioError));

    takeTimeline();
    model->dismissErrorMessage();
    // The world shows 0 assertions because the keep-awake request above was refused. Dismissal
    // clears the text and changes nothing else.
    EXPECT_THAT(takeTimeline(), ElementsAre("errorMessage: none | assertions 0, escape off, covers none"));
}

// In restoreAll() the session is already published as empty when power is released, so a refusal
// is reported but does not bring the blackout back. A toggle with the same failure keeps its old
// session.
TEST_F(Failures, AReleaseFailureIsReportedAfterTheCoversAreGone)
{
    startWithTwoDisplays();
    struct Case {
        const char* name;
        std::optional<platform::PowerStatus> displayFailure;
        std::optional<platform::PowerStatus> systemFailure;
        platform::PowerStatus reported;
        std::size_t stillHeld;
    };
    // Both releases are attempted even if one is refused. A single refusal leaves 1 assertion and
    // reports its own status. With -3 for the display and -4 for the system, both stay held and -4
    // is reported.
    const Case cases[] = {
        {"display release refused", -1, std::nullopt, -1, 1},
        {"system release refused", std::nullopt, -2, -2, 1},
        {"both refused: the system status wins", -3, -4, -4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->blackoutAll();
        takeTimeline();
        if (c.displayFailure) {
            sim.powerManager().failNextRelease(*c.displayFailure, displayAssertion);
        }
        if (c.systemFailure) {
            sim.powerManager().failNextRelease(*c.systemFailure, systemAssertion);
        }

        model->restoreAll();

        const std::string held = std::to_string(c.stillHeld);
        EXPECT_THAT(takeTimeline(), ElementsAre("session: none | assertions 2, escape on, covers none",
                                                "builtIn.restore | assertions 2, escape off, covers none",
                                                "external.apply none | assertions 2, escape off, covers none",
                                                "errorMessage: " + releaseFailedText(c.reported) +
                                                    " | assertions " + held + ", escape off, covers none"));

        // The retry releases what is left and keeps the message until it is dismissed.
        model->restoreAll();
        // The injected refusals were for one release each, so this second call succeeds. It also
        // brings the next row back to a start with nothing held.
        EXPECT_THAT(sim.powerManager().held(), IsEmpty());
        EXPECT_EQ(model->errorMessage().get(), releaseFailedText(c.reported));
    }
}

// ---- notifications ---------------------------------------------------------------------------

using Notifications = ModelTest;

// Posting a notification changes nothing by itself, and the reaction comes when the main loop
// runs. The first entry is enough to tell which handler answered: a display refresh, a login-item
// refresh or a restore.
TEST_F(Notifications, EachReachesItsHandlerOnlyInALaterTurn)
{
    startWithTwoDisplays();
    struct Case {
        Notification kind;
        const char* name;
        const char* firstReaction;
    };
    const Case cases[] = {
        {Notification::screenParametersChanged, "screen parameters changed",
         "displays: 1,2 | assertions 2, escape on, covers 1,2"},
        {Notification::applicationBecameActive, "application became active",
         "launchAtLogin: true | assertions 2, escape on, covers 1,2"},
        {Notification::willSleep, "will sleep", "session: none | assertions 2, escape on, covers none"},
        {Notification::sessionResignedActive, "session resigned active",
         "session: none | assertions 2, escape on, covers none"},
    };
    // Set after the start, so the "launchAtLogin: true" entry can come only from reading the
    // status again when the application becomes active.
    sim.loginItems().setStatus(platform::LoginItemStatus::enabled);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sleep and session resignation end the blackout, so it is set up again for each row.
        // After the first two rows it is still running and this call just reapplies it.
        model->blackoutAll();
        takeTimeline();

        sim.notificationCenter().post(c.kind);
        EXPECT_THAT(takeTimeline(), IsEmpty());

        sim.mainLoop().runPending();
        const auto reactions = takeTimeline();
        // Stops here when nothing was recorded, because front() on an empty vector is undefined.
        ASSERT_FALSE(reactions.empty());
        EXPECT_EQ(reactions.front(), c.firstReaction);
    }
}

TEST_F(Notifications, NoneIsHeardBeforeStartOrAfterShutdown)
{
    connectTwo();
    makeModel();
    sim.notificationCenter().post(Notification::screenParametersChanged);
    // Nothing is queued, which shows that the model had no subscription yet. A mere lack of
    // reaction could also have meant that it was queued and ignored.
    EXPECT_EQ(sim.mainLoop().pendingCount(), 0U);

    model->start();
    model->shutdown();
    takeTimeline();
    for (const auto kind : {Notification::screenParametersChanged, Notification::applicationBecameActive,
                            Notification::willSleep, Notification::sessionResignedActive}) {
        EXPECT_EQ(sim.notificationCenter().subscriberCount(kind), 0U);
        sim.notificationCenter().post(kind);
    }
    sim.mainLoop().runPending();
    EXPECT_THAT(takeTimeline(), IsEmpty());
}

// The queued work outlives the model: a screen change and a sleep notice are waiting when the last
// owner lets go. Running them must not touch the model. Keep-awake gives it assertions to hold, so
// a late restore would show up as power calls.
TEST_F(Notifications, OnesQueuedForAModelThatIsGoneDoNothing)
{
    startWithTwoDisplays();
    model->setKeepsAwake(true);
    sim.windowServer().disconnectScreen(externalScreen);
    sim.notificationCenter().post(Notification::willSleep);
    ASSERT_GT(sim.mainLoop().pendingCount(), 0U);

    // A weak reference observes the model without owning it, so it expires at reset() unless
    // something else still holds a shared owner.
    const std::weak_ptr<AppModel> gone = model;
    model.reset();
    // Neither the registrar's actions nor the notification handlers keep the model alive.
    EXPECT_TRUE(gone.expired());
    // Drops the calls made while the model was being destroyed, so the checks below see only what
    // the queued work causes.
    clearLogs();

    sim.mainLoop().runPending();
    EXPECT_THAT(sim.powerManager().calls(), IsEmpty());
    EXPECT_THAT(sim.hotKeyEventManager().calls(), IsEmpty());
    // Destroying the model gave up its registrations as well, even though shutdown() was not
    // called.
    EXPECT_EQ(sim.hotKeyEventManager().press(keycode::n, controlOptionCommand),
              sim::SimHotKeyEventManager::Press::notOurs);
}

// ---- shut-down -------------------------------------------------------------------------------

using ShutDown = ModelTest;

// Covers and backlights are undone while Command-Escape is still held, then the keys go, then
// power. The availability flags are published as false before that, so observers learn that
// blackout is off while the covers are still up.
TEST_F(ShutDown, UndoesABlackoutInOrderAndLeavesTheSessionAsItWas)
{
    startWithTwoDisplays();
    model->blackoutAll();
    takeTimeline();
    desktop.logsPower = true;

    model->shutdown();

    // The hot keys go before the assertions.
    EXPECT_THAT(takeTimeline(),
                ElementsAre("isRecordingBlackoutShortcut: false | assertions 2, escape on, covers 1,2",
                            "shortcutAvailable: false | assertions 2, escape on, covers 1,2",
                            "blackoutShortcutAvailable: false | assertions 2, escape on, covers 1,2",
                            "builtIn.restore | assertions 2, escape on, covers none",
                            "external.apply none | assertions 2, escape on, covers none",
                            "power.release | assertions 1, escape off, covers none",
                            "power.release | assertions 0, escape off, covers none"));
    EXPECT_TRUE(sim.hotKeyEventManager().registeredHotKeys().empty());
    EXPECT_FALSE(sim.hotKeyEventManager().isHandlerInstalled());
    // Shutting down publishes no session, so the last one still reads "1,2 (all)" although nothing
    // is covered any more.
    EXPECT_EQ(describe(model->session().get()), "1,2 (all)");

    // From now on nothing can be blacked out.
    model->blackoutAll();
    EXPECT_THAT(takeTimeline(), IsEmpty());
}

// The system release is refused, yet no power message joins the two backlight ones. The external
// text therefore stays as the final message instead of being replaced.
TEST_F(ShutDown, KeepsBacklightMessagesAndIgnoresPowerFailures)
{
    startWithTwoDisplays();
    model->blackoutAll();
    builtIn->restoreMessages = {"The built-in display couldn’t be restored."};
    external->messages = {"DELL U2720Q couldn’t be restored."};
    sim.powerManager().failNextRelease(ioError, systemAssertion);
    takeTimeline();

    model->shutdown();

    EXPECT_THAT(errorsIn(takeTimeline()),
                ElementsAre("The built-in display couldn’t be restored.", "DELL U2720Q couldn’t be restored."));
    EXPECT_EQ(model->errorMessage().get(), "DELL U2720Q couldn’t be restored.");
}


// ---- operations asked for from inside another ----------------------------------------------

using Reentry = ModelTest;

// The observer runs in the middle of the blackout, before covers and backlights are applied. If
// the restore were finished at that point, the rest of the blackout would cover the screens after
// it. The end state must be that of the later request.
TEST_F(Reentry, ARestoreAskedForWhileABlackoutIsPublishedLeavesEveryScreenRestored)
{
    struct Case {
        const char* name;
        bool keepsAwake;
        std::size_t assertionsLeft;
    };
    const Case cases[] = {
        {"resting", false, 0},
        {"kept awake", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWithTwoDisplays();
        model->setKeepsAwake(c.keepsAwake);
        bool restoreAsked = false;
        auto observer = model->session().subscribe([this, &restoreAsked](const NapSession& next) {
            // Reacts to a blackout being published, not to the empty session that the restore
            // publishes. The flag limits the request to one and later proves that it was made.
            if (!next.blackedOutDisplays().empty() && !restoreAsked) {
                restoreAsked = true;
                model->restoreAll();
            }
        });

        model->blackoutAll();

        EXPECT_TRUE(restoreAsked);
        EXPECT_TRUE(model->session().get().blackedOutDisplays().empty());
        EXPECT_EQ(coveredDisplays(), DisplaySet{});
        EXPECT_FALSE(restoreKeyHeld());
        EXPECT_EQ(sim.powerManager().held().size(), c.assertionsLeft);
        // The observer is let go before its model. The model and both screens then follow, because
        // the next row calls startWithTwoDisplays() again and connects them anew.
        observer.release();
        model->shutdown();
        model.reset();
        sim.windowServer().disconnectScreen(builtInScreen);
        sim.windowServer().disconnectScreen(externalScreen);
    }
}

// A toggle run inside the restore would have its assertions released by the restore's last step.
// Waiting until the restore is complete lets the toggle take its own pair: the count goes from 2
// to 0 and back to 2.
TEST_F(Reentry, TheOperationAskedForRunsRightAfterTheOneBeingAppliedNeverInsideIt)
{
    startWithTwoDisplays();
    // Asks for a toggle when an empty session is published. The toggle itself publishes "2", which
    // is not empty, so the chain stops after one round. The blackout below does not trigger it
    // either.
    auto observer = model->session().subscribe([this](const NapSession& next) {
        if (next.blackedOutDisplays().empty()) {
            model->toggleDisplay(externalID);
        }
    });
    model->blackoutAll();
    takeTimeline();
    desktop.logsPower = true;

    model->restoreAll();

    // The whole restore, power last, before the toggle's own power step and session.
    EXPECT_THAT(takeTimeline(),
                ElementsAre("session: none | assertions 2, escape on, covers none",
                            "builtIn.restore | assertions 2, escape off, covers none",
                            "external.apply none | assertions 2, escape off, covers none",
                            "power.release | assertions 1, escape off, covers none",
                            "power.release | assertions 0, escape off, covers none",
                            "power.create PreventUserIdleSystemSleep | assertions 1, escape off, covers none",
                            "power.create PreventUserIdleDisplaySleep | assertions 2, escape off, covers none",
                            "session: 2 | assertions 2, escape off, covers none",
                            "builtIn.apply 2 | assertions 2, escape on, covers 2",
                            "external.apply 2 | assertions 2, escape on, covers 2"));
    EXPECT_EQ(coveredDisplays(), DisplaySet{externalID});
}

// Beginning to record publishes the flag, and the observer asks for the new shortcut during that
// publication. The request is put off until recording has begun completely, and is then carried
// out.
TEST_F(Reentry, AShortcutChangeAskedForFromAnObserverIsMadeAfterwardsWithoutAMessage)
{
    startWithTwoDisplays();
    const BlackoutShortcut candidate(keycode::n, modifier::cmdKey | modifier::shiftKey, "N");
    // Starts with a text so that an observer that was never called can be told apart from a call
    // that returned no message.
    std::optional<std::string> returned = "not called";
    auto observer = model->isRecordingBlackoutShortcut().subscribe([&](const bool& recording) {
        if (recording) {
            returned = model->setBlackoutShortcut(candidate);
            // The standard shortcut is still in force right after the call returns, which shows
            // that the change was put off and not made on the spot.
            EXPECT_EQ(model->blackoutShortcut().get(), BlackoutShortcut::standard());
        }
    });

    model->beginRecordingBlackoutShortcut();

    // No message means that there was nothing to report at the time of the call. The expectations
    // that follow check the outcome itself.
    EXPECT_EQ(returned, std::nullopt);
    EXPECT_EQ(model->blackoutShortcut().get(), candidate);
    // Accepting a shortcut ends the recording, so the flag that set off the request is false again
    // at the end.
    EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
    EXPECT_TRUE(shortcutHeld(candidate));
}

} // namespace
} // namespace lumerest::testing
