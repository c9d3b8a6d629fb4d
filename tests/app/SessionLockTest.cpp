// A locked or switched-out session on the simulated desktop: every screen comes back, nothing can
// be blacked out until the session is back, and a keep-awake request the system dropped reaches
// the notice.

#include "tests/app/ModelFixture.h"

#include <gmock/gmock.h>

namespace lumerest::testing {
namespace {

using ::testing::IsEmpty;

using SessionLock = ModelTest;

TEST_F(SessionLock, LockingRestoresEveryScreenAndUnlockingAllowsBlackoutsAgain)
{
    startWithTwoDisplays();
    model->blackoutAll();
    ASSERT_EQ(coveredDisplays(), (DisplaySet{builtInID, externalID}));

    sim.notificationCenter().setSessionLocked(true);
    sim.mainLoop().runPending();
    EXPECT_THAT(coveredDisplays(), IsEmpty());
    EXPECT_THAT(model->session().get().blackedOutDisplays(), IsEmpty());
    EXPECT_TRUE(model->sessionLocked().get());
    EXPECT_FALSE(model->canBlackout());

    sim.notificationCenter().setSessionLocked(false);
    sim.mainLoop().runPending();
    EXPECT_FALSE(model->sessionLocked().get());
    EXPECT_TRUE(model->canBlackout());
    model->blackoutAll();
    EXPECT_EQ(coveredDisplays(), (DisplaySet{builtInID, externalID}));
}

TEST_F(SessionLock, WhileLockedNoWayOfBlackingOutDoesAnything)
{
    struct Case {
        const char* name;
        std::function<void()> request;
    };
    const Case cases[] = {
        {"blackout all", [this] { model->blackoutAll(); }},
        {"toggle a display", [this] { model->toggleDisplay(externalID); }},
        {"blackout hot key", [this] { sim.hotKeyEventManager().press(keycode::b, controlOptionCommand); }},
    };
    startWithTwoDisplays();
    bool popoverClosed = false;
    model->setBeforeShortcutBlackout([&popoverClosed] { popoverClosed = true; });
    // Before its notice has even been delivered: the system's word counts at once.
    sim.notificationCenter().setSessionLocked(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.powerManager().clearCalls();
        c.request();
        EXPECT_THAT(coveredDisplays(), IsEmpty());
        EXPECT_THAT(model->session().get().blackedOutDisplays(), IsEmpty());
        EXPECT_THAT(sim.powerManager().calls(), IsEmpty());
        EXPECT_FALSE(popoverClosed);
    }
    sim.mainLoop().runPending();
    // Keep-awake is no blackout: it still works.
    model->setKeepsAwake(true);
    EXPECT_TRUE(model->session().get().keepsAwake());
}

TEST_F(SessionLock, AKeepAwakeRequestTheSystemDroppedIsShown)
{
    startWithTwoDisplays();
    model->setKeepsAwake(true);

    sim.powerManager().reportLoss(-1003);

    EXPECT_EQ(
        model->errorMessage().get(),
        "Couldn’t keep your Mac awake (-1003) after a system service restarted. Restore the displays or "
        "turn keep-awake off and on to try again.");
    // Nothing else changes: the assertions are still held as far as anyone can tell.
    EXPECT_TRUE(model->session().get().keepsAwake());

    model->shutdown();
    model->dismissErrorMessage();
    sim.powerManager().reportLoss(-1003);
    EXPECT_EQ(model->errorMessage().get(), std::nullopt);
}

} // namespace
} // namespace lumerest::testing
