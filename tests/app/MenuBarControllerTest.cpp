// The status item and the popover on the simulated shell: the icon and tooltip for every mood,
// opening and closing, recordings abandoned by a close, the popover closed before a hot-key
// blackout, content rebuilt once per turn, and messages shown as desktop notifications.

#include "Lumerest/MenuBarController.h"
#include "platform/sim/SimShell.h"
#include "tests/app/ModelFixture.h"

#include <gmock/gmock.h>

#include <stdexcept>
#include <variant>

namespace lumerest::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace drawing = platform::drawing;

// A free function, not a fixture method, because the mood test builds a shell of its own for every
// case. It throws where a null button would otherwise be dereferenced.
sim::SimStatusItemButton& buttonOf(sim::SimShell& shell)
{
    auto* item = shell.statusBar().lastItem();
    if (item == nullptr || item->simButton() == nullptr) {
        throw std::logic_error("no status item button");
    }
    return *item->simButton();
}

// Its members are public because the table of closes below reaches them through a MenuBar
// reference. From a test, which is a derived class, protected members could not be used through a
// reference to the base.
class MenuBar : public ModelTest {
public:
    // Needs makeModel to have run, since the model is handed over here. The content is empty, but
    // its callback is kept so that a test can act as the content and announce a blackout.
    void makeController()
    {
        controller = std::make_unique<MenuBarController>(
            model, shell, sim.mainLoop(), sim.words(), [this](const std::shared_ptr<AppModel>&, std::function<void()> beforeBlackout) {
                contentBeforeBlackout = std::move(beforeBlackout);
                return MenuBarController::Content{};
            });
    }

    // A started model on two displays with the controller in place, logs cleared.
    void startAll()
    {
        connectTwo();
        makeModel();
        makeController();
        model->start();
        // Work queued by the start runs here, so the turns a test runs later carry its own changes
        // and not those of the set-up.
        sim.mainLoop().runPending();
        clearLogs();
        shell.log().take();
    }

    sim::SimStatusItemButton& button() { return buttonOf(shell); }
    sim::SimPopover& popover()
    {
        if (shell.lastPopover() == nullptr) {
            throw std::logic_error("no popover made");
        }
        return *shell.lastPopover();
    }

    // Goes through the simulated key events instead of calling the model, so the registration of
    // the key and the controller's step before a blackout take part.
    void pressBlackoutKey()
    {
        sim.hotKeyEventManager().press(keycode::b, controlOptionCommand);
    }

    sim::SimShell shell;
    // Declared after the shell, so it is destroyed while the shell it was given still exists. The
    // model, in the base class, also outlives the fixture's own hold on the controller.
    std::unique_ptr<MenuBarController> controller;
    std::function<void()> contentBeforeBlackout;
};

// ---- construction --------------------------------------------------------------------------

TEST_F(MenuBar, ConstructionInstallsASquareItemATransientPopoverAndTheCurrentIcon)
{
    connectTwo();
    makeModel();
    makeController();

    ASSERT_EQ(shell.statusBar().items().size(), 1U);
    const auto* item = shell.statusBar().items().front();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->length(), platform::StatusBar::squareLength);
    EXPECT_EQ(popover().behavior(), platform::PopoverBehavior::transient);
    EXPECT_FALSE(popover().animates());
    // The close handler has to be in place from the start, because a transient popover can close
    // without the controller asking for it.
    EXPECT_TRUE(popover().hasDidClose());
    EXPECT_TRUE(button().hasAction());
    EXPECT_FALSE(popover().isShown());
    // Shown before the model has changed anything.
    EXPECT_EQ(button().image(), StatusIcon::image(Mood::resting));
    EXPECT_EQ(button().toolTip(), "Lumerest");
    // One change means that construction draws the icon exactly once, without waiting for the
    // model to publish a session.
    EXPECT_EQ(button().imageChanges(), 1U);
    // Touches nothing of the model but its callback.
    EXPECT_THAT(takeTimeline(), IsEmpty());
}

TEST_F(MenuBar, AnItemWithoutAButtonGetsNoIconAndTogglingDoesNothing)
{
    connectTwo();
    // Has to come before makeController, because the controller asks for its status item while it
    // is being constructed.
    shell.statusBar().setGivesButtons(false);
    makeModel();
    makeController();
    model->start();
    shell.log().take();

    controller->togglePopover();

    ASSERT_EQ(shell.statusBar().items().size(), 1U);
    EXPECT_EQ(shell.statusBar().items().front()->simButton(), nullptr);
    EXPECT_FALSE(popover().isShown());
    // Without a button there is nothing to show the popover from, so the toggle must stop before
    // it activates the application, not merely before showing.
    EXPECT_EQ(shell.application().activations(), 0U);
    EXPECT_THAT(shell.log().entries(), IsEmpty());
}

TEST_F(MenuBar, DestroyingTheControllerRemovesTheItemAndLeavesNoCallbackBehind)
{
    startAll();
    controller->togglePopover();
    // The popover is still open at this point, so destruction has to cope with a shown popover as
    // well as the status item.
    controller.reset();

    EXPECT_THAT(shell.statusBar().items(), IsEmpty());
    // The model's hot-key callback and content callback now do nothing.
    pressBlackoutKey();
    contentBeforeBlackout();
    sim.mainLoop().runPending();
    // The model outlives the controller and its hot key still works: both screens are covered,
    // though the step that used to close the popover first has nothing left to act on.
    EXPECT_EQ(coveredDisplays(), (DisplaySet{builtInID, externalID}));
}

// ---- moods and tooltips --------------------------------------------------------------------

TEST_F(MenuBar, TheIconAndTooltipFollowTheSession)
{
    // In reading order, not packed: a table of a handful of cases.
    struct Case { // NOLINT(clang-analyzer-optin.performance.Padding)
        // A blackout alone already gives the long tooltip, so longTip is true in every row but the
        // first. The mood of a blackout wins over that of keeping awake, as the last row shows.
        const char* name;
        bool blackout;
        bool keepAwake;
        Mood mood;
        bool longTip;
    };
    const Case cases[] = {
        {"neither", false, false, Mood::resting, false},
        {"kept awake", false, true, Mood::awake, true},
        {"blacked out", true, false, Mood::napping, true},
        {"blacked out and kept awake", true, true, Mood::napping, true},
    };
    // Two vocabularies by four cases make eight rounds. Each has its own platform, shell and
    // model, so no mood or setting carries over from the round before.
    for (const platform::PlatformWords* words : {&platform::PlatformWords::mac(), &platform::PlatformWords::linuxDesktop()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / " + words->machine);
            sim::SimPlatform localSim;
            localSim.setWords(*words);
            localSim.windowServer().connectScreen({7, "Screen", {0, 0, 800, 600}, false, std::nullopt});
            sim::SimShell localShell;
            Timeline unused;
            // The scripted backlights add to this timeline even though nobody reads it, and add
            // calls world; left empty, the function would throw.
            unused.world = [] { return std::string(); };
            auto localModel = AppModel::create(localSim, std::make_unique<ScriptedBuiltIn>(unused),
                                               std::make_unique<ScriptedExternal>(unused));
            // The content factory is an empty function here, which the controller must accept.
            // Being declared last, the controller is destroyed before the model, shell and
            // platform it uses.
            MenuBarController localController(localModel, localShell, localSim.mainLoop(), *words, {});
            localModel->start();
            localModel->setKeepsAwake(c.keepAwake);
            if (c.blackout) {
                localModel->blackoutAll();
            }
            const auto& shown = buttonOf(localShell);
            EXPECT_EQ(shown.image(), StatusIcon::image(c.mood));
            EXPECT_EQ(shown.toolTip(), c.longTip ? "Lumerest — keeping your " + words->machine + " awake" : "Lumerest");
        }
    }
    NapSession awake;
    awake.setKeepsAwake(true);
    // The loop builds its expected text from words->machine, so a wrong word would pass there.
    // These literals pin the wording itself: Mac in one vocabulary, computer in the other.
    EXPECT_EQ(MenuBarController::toolTip(awake, platform::PlatformWords::mac()), "Lumerest — keeping your Mac awake");
    EXPECT_EQ(MenuBarController::toolTip(awake, platform::PlatformWords::linuxDesktop()),
              "Lumerest — keeping your computer awake");
}

TEST_F(MenuBar, EveryChangeOfTheSessionDrawsANewIcon)
{
    startAll();
    const auto before = button().imageChanges();

    model->blackoutAll();
    model->restoreAll();

    // Both changes are drawn at once, with no turn of the main loop between them: one for the
    // blackout, one for the restore. The popover's content, in contrast, waits and merges changes.
    EXPECT_EQ(button().imageChanges(), before + 2);
    EXPECT_EQ(button().image(), StatusIcon::image(Mood::resting));
}

// ---- opening and closing -------------------------------------------------------------------

TEST_F(MenuBar, OpeningRefreshesTheLoginStateThenActivatesThenShowsBelowTheItem)
{
    startAll();
    // Changed behind the model's back, so the model can learn of it only by asking again when the
    // popover opens.
    sim.loginItems().setStatus(platform::LoginItemStatus::enabled);
    // The model's change is noted in the shell's log, because only a single log can show its place
    // among the shell's own calls.
    const auto recorder = model->launchAtLogin().subscribe(
        [this](const bool& value) { shell.log().note(std::string("launchAtLogin ") + (value ? "on" : "off")); });

    button().click();

    EXPECT_THAT(shell.log().take(), ElementsAre("button.click", "launchAtLogin on", "application.activate",
                                                "popover.show minY"));
    EXPECT_TRUE(popover().isShown());
    EXPECT_EQ(popover().shownFrom(), &button());
}

TEST_F(MenuBar, ClickingWhileShownClosesWithoutRefreshingTheLoginState)
{
    startAll();
    button().click();
    sim.loginItems().setStatus(platform::LoginItemStatus::enabled);
    shell.log().take();
    takeTimeline();

    button().click();

    EXPECT_THAT(shell.log().take(), ElementsAre("button.click", "popover.performClose"));
    EXPECT_FALSE(popover().isShown());
    // The system now says enabled, yet the model still holds the old value: the close did not read
    // the login state.
    EXPECT_FALSE(model->launchAtLogin().get());
    EXPECT_THAT(takeTimeline(), IsEmpty());
}

TEST_F(MenuBar, EveryKindOfCloseEndsARecordingAndRegistersTheStoredShortcutAgain)
{
    struct Case {
        const char* name;
        std::function<void(MenuBar&)> close;
    };
    // The ways to close take different paths: the toggle, the popover closing by itself, and the
    // callback given to the content. Each must end in the same state, which is also what the next
    // round starts from.
    const Case cases[] = {
        {"second click", [](MenuBar& t) { t.button().click(); }},
        {"click outside", [](MenuBar& t) { t.popover().clickOutside(); }},
        {"content's blackout", [](MenuBar& t) { t.contentBeforeBlackout(); }},
    };
    startAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        button().click();
        model->beginRecordingBlackoutShortcut();
        // Recording has to release the shortcut first; otherwise finding it registered after the
        // close would prove nothing.
        ASSERT_FALSE(shortcutHeld(BlackoutShortcut::standard()));

        c.close(*this);

        EXPECT_FALSE(popover().isShown());
        EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
        EXPECT_TRUE(model->blackoutShortcutAvailable().get());
        EXPECT_TRUE(shortcutHeld(BlackoutShortcut::standard()));
    }
}

TEST_F(MenuBar, ACloseWithoutARecordingLeavesTheModelAlone)
{
    startAll();
    button().click();
    takeTimeline();

    popover().clickOutside();

    EXPECT_FALSE(popover().isShown());
    // A close that cancelled a recording regardless would publish changes here, so the empty
    // timeline shows that it first looks whether one is running.
    EXPECT_THAT(takeTimeline(), IsEmpty());
}

TEST_F(MenuBar, TheBlackoutHotKeyClosesAnOpenPopoverBeforeAnythingIsCovered)
{
    startAll();
    button().click();
    const auto recorder = model->session().subscribe([this](const NapSession& session) {
        shell.log().note("session " + describe(session) + " covers " + describe(coveredDisplays()));
    });
    shell.log().take();

    pressBlackoutKey();

    // The session is published with displays 1 and 2 while the covers still read none, so the
    // popover's close, logged first, precedes the covering. The tooltip speaks of keeping awake,
    // but the session has no awake suffix, since the blackout and not the setting is the cause.
    EXPECT_THAT(shell.log().take(), ElementsAre("popover.performClose", "button.setImage template",
                                                "button.setToolTip Lumerest — keeping your Mac awake",
                                                "session 1,2 (all) covers none"));
    EXPECT_EQ(coveredDisplays(), (DisplaySet{builtInID, externalID}));
}

TEST_F(MenuBar, ThePopoverCannotBeOpenWhileTheSessionIsLocked)
{
    startAll();
    button().click();
    ASSERT_TRUE(popover().isShown());

    sim.notificationCenter().setSessionLocked(true);
    sim.mainLoop().runPending();
    EXPECT_FALSE(popover().isShown());
    // A click while locked must not open the popover again; the later click, after unlocking,
    // shows that the refusal does not last.
    button().click();
    EXPECT_FALSE(popover().isShown());

    sim.notificationCenter().setSessionLocked(false);
    sim.mainLoop().runPending();
    button().click();
    EXPECT_TRUE(popover().isShown());
}

TEST_F(MenuBar, TheBlackoutHotKeyWithThePopoverClosedJustBlacksOut)
{
    startAll();

    pressBlackoutKey();

    EXPECT_FALSE(popover().isShown());
    EXPECT_EQ(coveredDisplays(), (DisplaySet{builtInID, externalID}));
    EXPECT_EQ(button().image(), StatusIcon::image(Mood::napping));
}

// ---- content and messages ------------------------------------------------------------------

TEST_F(MenuBar, TheContentIsRebuiltInALaterTurnOnceForAllChangesOfATurn)
{
    startAll();
    const auto before = popover().contentChanges();

    model->blackoutAll();
    model->setKeepsAwake(true);
    model->restoreAll();
    // Three changes in one turn leave the count as it was; the next turn adds 1 for all of them.
    // The dismissal then adds another 1, so a finished rebuild does not block later ones, and
    // dismissing brings a rebuild even with no message scripted.
    EXPECT_EQ(popover().contentChanges(), before);

    sim.mainLoop().runPending();
    EXPECT_EQ(popover().contentChanges(), before + 1);

    model->dismissErrorMessage();
    sim.mainLoop().runPending();
    EXPECT_EQ(popover().contentChanges(), before + 2);
}

TEST_F(MenuBar, AContentWithRebuildsOfItsOwnIsRebuiltWhenItAsksAndHearsOfClosesFirst)
{
    connectTwo();
    makeModel();
    Signal<> rebuildsAsked;
    controller = std::make_unique<MenuBarController>(
        model, shell, sim.mainLoop(), sim.words(), [&](const std::shared_ptr<AppModel>&, const std::function<void()>&) {
            MenuBarController::Content content;
            content.body = [] { return view::Element(); };
            // Supplying this replaces the controller's own schedule: the start of the model
            // rebuilds nothing, and the count stays 0 until the signal is emitted. The rebuild
            // then happens inside emit, without a turn of the main loop.
            content.subscribeToRebuilds = [&](std::function<void()> observer) {
                return rebuildsAsked.subscribe(std::move(observer));
            };
            content.popoverDidClose = [this] {
                shell.log().note(std::string("content closed, recording ") +
                                 (model->isRecordingBlackoutShortcut().get() ? "on" : "off"));
            };
            return content;
        });
    model->start();
    sim.mainLoop().runPending();
    EXPECT_TRUE(popover().hasContent());
    EXPECT_EQ(popover().contentChanges(), 0U);

    rebuildsAsked.emit();
    EXPECT_EQ(popover().contentChanges(), 1U);

    button().click();
    model->beginRecordingBlackoutShortcut();
    shell.log().take();
    button().click();
    // The content hears of the close while the recording is still on, and only afterwards does the
    // controller end it, so the content can still see what was interrupted.
    EXPECT_THAT(shell.log().take(),
                ElementsAre("button.click", "popover.performClose", "content closed, recording on"));
    EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
}

class MenuBarMessages : public MenuBar {
public:
    // Queues one message for the next built-in apply and causes that apply with a blackout. The
    // restore makes room for the next call to black out again, and the turn at the end lets a
    // notification go out. It needs a started model and the controller.
    void fail(const std::string& message)
    {
        builtIn->applyMessages.push_back(message);
        model->blackoutAll();
        model->restoreAll();
        sim.mainLoop().runPending();
    }
    // Returns the bodies in the order they were shown and checks every title on the way. EXPECT is
    // allowed here, although the function returns a value, because it does not leave the function.
    std::vector<std::string> notified()
    {
        std::vector<std::string> bodies;
        for (const auto& shown : shell.desktopNotifications().shown()) {
            EXPECT_EQ(shown.title, "Lumerest");
            bodies.push_back(shown.body);
        }
        return bodies;
    }
};

TEST_F(MenuBarMessages, AMessageWhileThePopoverIsClosedIsNotifiedOnce)
{
    startAll();

    fail("The built-in display couldn’t be dimmed.");
    fail("The built-in display couldn’t be dimmed.");
    fail("DELL U2720Q couldn’t be dimmed.");

    // Three failures give two notifications: the second repeats the text of the first and is
    // dropped, the third differs and goes out.
    EXPECT_THAT(notified(), ElementsAre("The built-in display couldn’t be dimmed.", "DELL U2720Q couldn’t be dimmed."));
}

TEST_F(MenuBarMessages, AMessageTheOpenPopoverShowsIsNotNotified)
{
    startAll();
    button().click();
    fail("The built-in display couldn’t be dimmed.");
    // Closing the popover must not send the message late, so the check comes after the close and
    // one more turn.
    button().click();
    sim.mainLoop().runPending();

    EXPECT_THAT(notified(), IsEmpty());
}

TEST_F(MenuBarMessages, ADismissedMessageThatComesBackIsNotifiedAgain)
{
    startAll();
    fail("The built-in display couldn’t be dimmed.");
    model->dismissErrorMessage();
    // Gives the controller a turn in which the message is gone. Without the dismissal the same
    // text would count as a repeat, as in the test of a closed popover.
    sim.mainLoop().runPending();
    fail("The built-in display couldn’t be dimmed.");

    EXPECT_THAT(notified(), ElementsAre("The built-in display couldn’t be dimmed.",
                                        "The built-in display couldn’t be dimmed."));
}

// ---- disconnection -------------------------------------------------------------------------

TEST_F(MenuBar, AfterDisconnectingNothingReachesTheModel)
{
    startAll();
    button().click();
    model->beginRecordingBlackoutShortcut();
    takeTimeline();

    controller->disconnect();

    EXPECT_FALSE(popover().isShown());
    // The close did not go back to the model.
    EXPECT_TRUE(model->isRecordingBlackoutShortcut().get());
    // Everything that used to pass through the controller is tried again: the button, the
    // content's callback and a session change.
    button().click();
    contentBeforeBlackout();
    model->setKeepsAwake(true);
    sim.mainLoop().runPending();
    EXPECT_FALSE(popover().isShown());
    // Keeping awake would have changed the icon had the controller still been listening.
    EXPECT_EQ(button().image(), StatusIcon::image(Mood::resting));
    // The one activation is from the click that opened the popover before disconnecting.
    EXPECT_EQ(shell.application().activations(), 1U);
}

} // namespace
} // namespace lumerest::testing
