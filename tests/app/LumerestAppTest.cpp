// The application delegate: what launching builds and in which order, and termination from
// every source, once, with nothing reaching the model afterwards.

#include "Lumerest/LumerestApp.h"
#include "platform/ViewTreeQuery.h"
#include "platform/sim/SimResources.h"
#include "platform/sim/SimShell.h"
#include "tests/app/ModelFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <stdexcept>

namespace lumerest::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stands the delegate on a simulated shell with two factories that leave traces: the model factory
// notes how many status items exist, and the content factory keeps the callback it is handed. The
// content itself is empty, so launch and shut-down are seen without the real popover tree.
class Lifecycle : public ModelTest {
protected:
    Lifecycle()
    {
        connectTwo();
        // Set in the constructor body, when delegate is already built. It makes a terminate on the
        // simulated application lead to applicationWillTerminate, which a test may also call
        // directly.
        shell.application().setTerminationHandler([this] { delegate.applicationWillTerminate(); });
    }

    // Throws instead of asserting, because the fatal ASSERT macros cannot be used in a function
    // that returns a value. GoogleTest reports the exception as a failure of the test.
    sim::SimStatusItemButton& button()
    {
        auto* item = shell.statusBar().lastItem();
        if (item == nullptr || item->simButton() == nullptr) {
            throw std::logic_error("no status item button");
        }
        return *item->simButton();
    }

    // Declared before delegate, which is handed the shell, so the shell is built first and
    // destroyed after it.
    sim::SimShell shell;
    AppDelegate delegate{desktop, shell,
                         [this] {
                             // Noted before makeModel, so the count shows what existed when the
                             // factory was called: 0 means that no status item had been made yet.
                             shell.log().note(std::string("model made, status items ") +
                                              std::to_string(shell.statusBar().items().size()));
                             makeModel();
                             return model;
                         },
                         [this](const std::shared_ptr<AppModel>&, std::function<void()> beforeBlackout) {
                             contentBeforeBlackout = std::move(beforeBlackout);
                             return MenuBarController::Content{};
                         }};
    // Filled when the launch calls the content factory; until then it is empty, and calling it
    // would throw std::bad_function_call. It is built after delegate, so the factory must not run
    // from the delegate's constructor.
    std::function<void()> contentBeforeBlackout;
};

TEST_F(Lifecycle, LaunchMakesTheModelThenTheMenuBarThenStartsTheModel)
{
    EXPECT_EQ(delegate.model(), nullptr);
    EXPECT_EQ(delegate.menuBar(), nullptr);

    delegate.applicationDidFinishLaunching();

    const auto log = shell.log().take();
    // Checked fatally, because indexing a shorter log below would be undefined behaviour.
    ASSERT_GE(log.size(), 3U);
    EXPECT_EQ(log[0], "model made, status items 0");
    EXPECT_EQ(log[1], "statusBar.statusItem -2.000000");
    // The icon is in place before the model starts: start's first step comes after it.
    const auto entries = takeTimeline();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), "builtIn.restore | assertions 0, escape off, covers none");
    EXPECT_TRUE(backupKeyHeld());
    EXPECT_TRUE(model->canBlackout());
    ASSERT_NE(shell.statusBar().lastItem(), nullptr);
    EXPECT_EQ(button().toolTip(), "Lumerest");
    ASSERT_NE(shell.lastPopover(), nullptr);
    EXPECT_FALSE(shell.lastPopover()->isShown());
}

TEST_F(Lifecycle, LaunchingTwiceBuildsNothingTwice)
{
    delegate.applicationDidFinishLaunching();
    const auto first = delegate.model();
    delegate.applicationDidFinishLaunching();

    // The model factory replaces the fixture's model on each call, so a second call whose result
    // the delegate took would show here as a different pointer.
    EXPECT_EQ(delegate.model(), first);
    EXPECT_EQ(shell.statusBar().items().size(), 1U);
    EXPECT_EQ(shell.popoversMade(), 1U);
}

TEST_F(Lifecycle, TerminationBeforeLaunchDoesNothingAndNoLaunchFollows)
{
    // An early termination is final: the launch after it makes neither a model nor a status item.
    delegate.applicationWillTerminate();
    delegate.applicationDidFinishLaunching();

    EXPECT_EQ(delegate.model(), nullptr);
    EXPECT_THAT(shell.statusBar().items(), IsEmpty());
    EXPECT_THAT(takeTimeline(), IsEmpty());
}

TEST_F(Lifecycle, QuitDuringABlackoutUndoesEverythingOnceWhateverAsksForIt)
{
    delegate.applicationDidFinishLaunching();
    // The popover is opened and keeping awake is switched on before the blackout, so one shut-down
    // has to deal with all three together.
    button().click();
    model->setKeepsAwake(true);
    model->blackoutAll();
    ASSERT_EQ(coveredDisplays(), (DisplaySet{builtInID, externalID}));
    // Drops the entries of the launch and the blackout. The launch itself begins with a
    // builtIn.restore, which would otherwise be counted with the one from the shut-down.
    takeTimeline();

    // Quit from the settings menu; then the session's end and a signal ask again.
    shell.application().terminate();
    delegate.applicationWillTerminate();
    delegate.applicationWillTerminate();

    EXPECT_TRUE(delegate.hasTerminated());
    ASSERT_NE(shell.lastPopover(), nullptr);
    EXPECT_FALSE(shell.lastPopover()->isShown());
    EXPECT_EQ(coveredDisplays(), DisplaySet{});
    EXPECT_TRUE(sim.powerManager().held().empty());
    EXPECT_TRUE(sim.hotKeyEventManager().registeredHotKeys().empty());
    EXPECT_FALSE(sim.hotKeyEventManager().isHandlerInstalled());
    // One shut-down: its restore steps appear once.
    const auto entries = takeTimeline();
    // An entry ends with the state of the desktop, so it is matched by its beginning: rfind with
    // position 0 can match only at the start of the string.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& entry) { return entry.rfind("builtIn.restore", 0) == 0; }),
              1);
}

TEST_F(Lifecycle, AfterTerminationNothingReachesTheModel)
{
    delegate.applicationDidFinishLaunching();
    delegate.applicationWillTerminate();
    // Lets work queued by the launch and the shut-down finish before the logs are emptied, so what
    // is logged later comes from the events sent below.
    sim.mainLoop().runPending();
    takeTimeline();
    shell.log().take();

    button().click();
    contentBeforeBlackout();
    for (const auto kind : {platform::Notification::screenParametersChanged, platform::Notification::willSleep}) {
        sim.notificationCenter().post(kind);
    }
    sim.mainLoop().runPending();

    EXPECT_THAT(takeTimeline(), IsEmpty());
    // The simulated button writes button.click itself. With nothing after it, the click neither
    // activated the application nor showed the popover.
    EXPECT_THAT(shell.log().take(), ElementsAre("button.click"));
}


// The application's own popover content, driven through its tree as a user would.
class WholeApplication : public ModelTest {
protected:
    WholeApplication()
    {
        connectTwo();
        shell.application().setTerminationHandler([this] { delegate.applicationWillTerminate(); });
    }

    // Calls the popover's current body to get a tree. The tests call this again for each step,
    // because a tree taken before a press may describe the state before it.
    view::Element shownTree()
    {
        auto* popover = shell.lastPopover();
        if (popover == nullptr || !popover->body()) {
            throw std::logic_error("no popover content");
        }
        return popover->body()();
    }

    sim::SimStatusItemButton& button()
    {
        auto* item = shell.statusBar().lastItem();
        if (item == nullptr || item->simButton() == nullptr) {
            throw std::logic_error("no status item button");
        }
        return *item->simButton();
    }

    sim::SimShell shell;
    sim::SimResources resources;
    // Built with the delegate's own content factory, whose services come from the desktop, the
    // resources and the shell's application, so those members have to be declared earlier.
    AppDelegate delegate{desktop, shell,
                         [this] {
                             makeModel();
                             return model;
                         },
                         AppDelegate::menuPopoverContent(
                             MenuPopover::Services::of(desktop, resources, shell.application()))};
};

TEST_F(WholeApplication, TheBulkButtonClosesThePopoverAndCoversEveryScreen)
{
    delegate.applicationDidFinishLaunching();
    button().click();
    ASSERT_TRUE(shell.lastPopover()->isShown());

    // The result of press is checked, so a button that is not found fails here and not only
    // through the checks that follow.
    EXPECT_TRUE(view::query::press(shownTree(), "Blackout all screens"));

    EXPECT_FALSE(shell.lastPopover()->isShown());
    EXPECT_EQ(coveredDisplays(), (DisplaySet{builtInID, externalID}));
    // Work left on the main loop runs before the tree is read again, now offering the opposite
    // action.
    sim.mainLoop().runPending();
    EXPECT_TRUE(view::query::hasButton(shownTree(), "Restore all screens"));
}

TEST_F(WholeApplication, QuitFromTheSettingsMenuDuringABlackoutUndoesEverything)
{
    delegate.applicationDidFinishLaunching();
    // The blackout comes first and the popover is opened during it, the reverse of the order in
    // the Lifecycle quit test.
    model->blackoutAll();
    button().click();

    EXPECT_TRUE(view::query::chooseMenuItem(shownTree(), "Quit Lumerest"));
    sim.mainLoop().runPending();

    EXPECT_TRUE(delegate.hasTerminated());
    EXPECT_EQ(coveredDisplays(), DisplaySet{});
    EXPECT_TRUE(sim.powerManager().held().empty());
    EXPECT_TRUE(sim.hotKeyEventManager().registeredHotKeys().empty());
    EXPECT_FALSE(shell.lastPopover()->isShown());
}

} // namespace
} // namespace lumerest::testing
