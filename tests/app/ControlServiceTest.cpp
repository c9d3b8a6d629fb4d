// The model as remote callers drive it: each request ends in the model's own operation, what the
// model declines or what does not take effect comes back as an error, and changes are announced
// once per loop turn with the state as it is after the change.

#include "Lumerest/ControlService.h"
#include "tests/app/ModelFixture.h"

#include <gmock/gmock.h>

namespace lumerest::testing {
namespace {

using platform::ControlError;
using platform::ControlProperty;
using platform::ControlState;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The shortcut named here is the one the tests take away with holdElsewhere(keycode::n,
// controlOptionCommand).
constexpr const char* backupKeyTakenText =
    "The backup restore shortcut (⌃⌥⌘N) couldn’t be registered. Another app may be using it. "
    "Blackout is disabled until you relaunch Lumerest with that shortcut available.";

constexpr const char* lockedText =
    "Your Mac is locked, so the lock screen stays in front. Unlock it, then black out the displays.";

// Puts a ControlService on top of the fixture's model. A test connects displays and arranges
// obstacles first, then calls startService, and from there compares the answer of a request with
// the session, the simulated window server and the collected announcements.
class ControlServiceTest : public ModelTest {
protected:
    // Leaves the service running and at rest. The subscription exists before the model starts, so
    // announcements caused by the start are delivered by runPending and then thrown away. Without
    // that, they would be counted in the first loop turn of a test.
    void startService()
    {
        makeModel();
        // Connectors as the display server names them; the third display has none.
        service = std::make_unique<ControlService>(*model, sim.mainLoop(), sim.words(), [](std::uint32_t id) {
            // One display may have two connectors, joined by a plus sign. An empty string stands
            // for a display without a known connector.
            return id == builtInID ? std::string("eDP-1") : id == externalID ? std::string("DP-1+DP-2") : "";
        });
        changes = service->subscribeToChanges(
            [this](const ControlState& state, const std::vector<ControlProperty>& changed) {
                announcements.emplace_back(state, changed);
            });
        model->start();
        sim.mainLoop().runPending();
        announcements.clear();
    }

    // The session's own record of what is blacked out. Several tests check the covers in the
    // window server beside it, since the two could disagree.
    [[nodiscard]] DisplaySet hidden() const { return model->session().get().blackedOutDisplays(); }

    std::unique_ptr<ControlService> service;
    // Declared after service and so destroyed before it.
    platform::Subscription changes;
    // One entry for each callback: the state as delivered and the properties reported as changed.
    std::vector<std::pair<ControlState, std::vector<ControlProperty>>> announcements;
};

// ---- requests and their effect on the model -----------------------------------------------

struct RequestCase {
    // One request that must succeed, with the displays hidden and the keep-awake setting expected
    // after it.
    const char* name;
    std::function<std::optional<ControlError>(ControlService&)> request;
    DisplaySet hidden;
    bool keepsAwake;
};

// A display can be named by identifier, screen name, connector or popup name, and letter case does
// not matter. The parts of a joined connector count separately: with DP-1+DP-2, the name DP-2
// finds the external display.
TEST_F(ControlServiceTest, EachRequestGoesThroughTheModel)
{
    const std::vector<RequestCase> cases = {
        {"blackout all", [](ControlService& s) { return s.blackoutAll(); }, {builtInID, externalID}, false},
        {"toggle by identifier", [](ControlService& s) { return s.toggleDisplay("2"); }, {externalID}, false},
        {"toggle by name", [](ControlService& s) { return s.toggleDisplay("DELL U2720Q"); }, {externalID}, false},
        {"toggle by name in another case",
         [](ControlService& s) { return s.toggleDisplay("built-in display"); },
         {builtInID},
         false},
        {"toggle by connector", [](ControlService& s) { return s.toggleDisplay("eDP-1"); }, {builtInID}, false},
        {"toggle by connector in another case", [](ControlService& s) { return s.toggleDisplay("edp-1"); },
         {builtInID},
         false},
        {"toggle by one of two connectors", [](ControlService& s) { return s.toggleDisplay("DP-2"); },
         {externalID},
         false},
        {"toggle by the name the popup shows", [](ControlService& s) { return s.toggleDisplay("Dell U2720Q"); },
         {externalID},
         false},
        {"toggle by the popup's name in another case",
         [](ControlService& s) { return s.toggleDisplay("BUILT-IN DISPLAY"); },
         {builtInID},
         false},
        {"keep awake", [](ControlService& s) { return s.setKeepAwake(true); }, {}, true},
        {"restore at rest", [](ControlService& s) { return s.restoreAll(); }, {}, false},
    };
    connectTwo();
    startService();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.request(*service), std::nullopt);
        EXPECT_EQ(hidden(), c.hidden);
        EXPECT_EQ(coveredDisplays(), c.hidden);
        EXPECT_EQ(model->session().get().keepsAwake(), c.keepsAwake);
        // The power manager holds two entries while anything is hidden or keep awake is on, and
        // none otherwise. Blackout all thus expects 2 although keepsAwake stays false.
        EXPECT_EQ(sim.powerManager().held().size(), (c.keepsAwake || !c.hidden.empty()) ? 2U : 0U);
        // Back to rest for the next case.
        model->restoreAll();
        // Cleared separately, because the keep-awake case is followed by one that expects it to be
        // off.
        model->setKeepsAwake(false);
    }
}

// The second toggle of the same identifier undoes the first. After restoreAll it is not enough
// that the session's set is empty: the covers must be gone and the restore key released too.
TEST_F(ControlServiceTest, ToggleTwiceBringsTheDisplayBackAndRestoreUndoesABlackout)
{
    connectTwo();
    startService();
    ASSERT_EQ(service->toggleDisplay("1"), std::nullopt);
    ASSERT_EQ(service->toggleDisplay("1"), std::nullopt);
    EXPECT_THAT(hidden(), IsEmpty());

    ASSERT_EQ(service->blackoutAll(), std::nullopt);
    ASSERT_EQ(service->restoreAll(), std::nullopt);
    EXPECT_THAT(hidden(), IsEmpty());
    EXPECT_THAT(sim.windowServer().covers(), IsEmpty());
    EXPECT_FALSE(restoreKeyHeld());
}

TEST_F(ControlServiceTest, DismissClearsTheNotice)
{
    connectTwo();
    startService();
    // The simulated built-in controller returns this message from its next apply. The request
    // still succeeds, and the message shows up in the state only.
    builtIn->applyMessages.push_back("Couldn’t dim the MacBook backlight.");
    ASSERT_EQ(service->blackoutAll(), std::nullopt);
    EXPECT_EQ(service->state().message, "Couldn’t dim the MacBook backlight.");
    service->dismissMessage();
    EXPECT_EQ(service->state().message, "");
}

// ---- what is declined ---------------------------------------------------------------------

enum class Desktop { twoDisplays, backupKeyTaken, noDisplays, twoDells, locked };

// The desktop is arranged before the service starts. The expected error is compared as a whole,
// both kind and text.
struct RefusalCase {
    const char* name;
    Desktop desktop;
    std::function<std::optional<ControlError>(ControlService&)> request;
    ControlError expected;
};

class Declined : public ControlServiceTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal must leave no trace: no hidden display, no cover and no power entry held.
TEST_P(Declined, SaysWhyAndChangesNothing)
{
    const RefusalCase& c = GetParam();
    // All of this happens before startService, so the model already meets the taken shortcut or
    // the lock when it starts.
    switch (c.desktop) {
    case Desktop::twoDisplays:
        connectTwo();
        break;
    case Desktop::backupKeyTaken:
        connectTwo();
        sim.hotKeyEventManager().holdElsewhere(keycode::n, controlOptionCommand);
        break;
    case Desktop::noDisplays:
        break;
    case Desktop::locked:
        connectTwo();
        sim.notificationCenter().setSessionLocked(true);
        break;
    case Desktop::twoDells:
        // Two displays of the same name with identifiers 2 and 3. Only the first has connectors,
        // which shows in the list the error gives.
        connect(externalID);
        connect(externalID + 1);
        break;
    }
    startService();
    EXPECT_EQ(c.request(*service), c.expected);
    EXPECT_THAT(hidden(), IsEmpty());
    EXPECT_THAT(sim.windowServer().covers(), IsEmpty());
    EXPECT_THAT(sim.powerManager().held(), IsEmpty());
}

// 4294967298 is 2 to the power of 32 plus 2; cut down to 32 bits it would become 2 and toggle the
// external display. A connector must match as a whole, so DP does not find DP-1. A shared name is
// reported as unknownDisplay too, with the name as the caller typed it and the identifiers to
// choose from; display 3 has no connector and so no parentheses.
const RefusalCase refusalCases[] = {
    {"BlackoutWithoutTheBackupKey", Desktop::backupKeyTaken, [](ControlService& s) { return s.blackoutAll(); },
     {ControlError::Kind::refused, backupKeyTakenText}},
    {"ToggleWithoutTheBackupKey", Desktop::backupKeyTaken, [](ControlService& s) { return s.toggleDisplay("1"); },
     {ControlError::Kind::refused, backupKeyTakenText}},
    {"BlackoutWithoutDisplays", Desktop::noDisplays, [](ControlService& s) { return s.blackoutAll(); },
     {ControlError::Kind::refused, "No display is connected, so there is nothing to black out."}},
    {"BlackoutWhileLocked", Desktop::locked, [](ControlService& s) { return s.blackoutAll(); },
     {ControlError::Kind::refused, lockedText}},
    {"ToggleWhileLocked", Desktop::locked, [](ControlService& s) { return s.toggleDisplay("DELL U2720Q"); },
     {ControlError::Kind::refused, lockedText}},
    {"UnknownIdentifier", Desktop::twoDisplays, [](ControlService& s) { return s.toggleDisplay("3"); },
     {ControlError::Kind::unknownDisplay, "No connected display has the identifier or name “3”."}},
    {"UnknownName", Desktop::twoDisplays, [](ControlService& s) { return s.toggleDisplay("LG"); },
     {ControlError::Kind::unknownDisplay, "No connected display has the identifier or name “LG”."}},
    {"EmptyName", Desktop::twoDisplays, [](ControlService& s) { return s.toggleDisplay(""); },
     {ControlError::Kind::unknownDisplay, "No connected display has the identifier or name “”."}},
    {"IdentifierBeyond32Bits", Desktop::twoDisplays, [](ControlService& s) { return s.toggleDisplay("4294967298"); },
     {ControlError::Kind::unknownDisplay, "No connected display has the identifier or name “4294967298”."}},
    {"NameSharedByTwoDisplays", Desktop::twoDells, [](ControlService& s) { return s.toggleDisplay("DELL U2720Q"); },
     {ControlError::Kind::unknownDisplay,
      "Several displays are called “DELL U2720Q”; name one by its identifier: 2 (DP-1+DP-2), 3."}},
    {"PopupNameSharedByTwoDisplays", Desktop::twoDells, [](ControlService& s) { return s.toggleDisplay("dell u2720q"); },
     {ControlError::Kind::unknownDisplay,
      "Several displays are called “dell u2720q”; name one by its identifier: 2 (DP-1+DP-2), 3."}},
    {"PartOfAConnector", Desktop::twoDisplays, [](ControlService& s) { return s.toggleDisplay("DP"); },
     {ControlError::Kind::unknownDisplay, "No connected display has the identifier or name “DP”."}},
};

// GoogleTest builds the test names from these, so each must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Requests, Declined, ::testing::ValuesIn(refusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

TEST_F(ControlServiceTest, CanBlackoutFollowsTheLockAndTheRefusalSaysWhy)
{
    connectTwo();
    startService();
    sim.notificationCenter().setSessionLocked(true);
    // At once, before the notice is delivered, as the request would be refused.
    EXPECT_FALSE(service->state().canBlackout);
    sim.mainLoop().runPending();
    // The lock changes one property only; displays and hidden displays stay as they were.
    ASSERT_EQ(announcements.size(), 1U);
    EXPECT_FALSE(announcements.back().first.canBlackout);
    EXPECT_THAT(announcements.back().second, ElementsAre(ControlProperty::canBlackout));

    sim.notificationCenter().setSessionLocked(false);
    sim.mainLoop().runPending();
    EXPECT_TRUE(service->state().canBlackout);
    EXPECT_EQ(service->blackoutAll(), std::nullopt);
}

// The hook notes the covers at the moment it runs, so the words covers none prove that the popover
// closes before a cover goes up.
TEST_F(ControlServiceTest, ABlackoutFromOutsideClosesThePopoverFirstAsTheHotKeyDoes)
{
    connectTwo();
    startService();
    std::vector<std::string> log;
    model->setBeforeShortcutBlackout(
        [this, &log] { log.push_back("popover closed, covers " + describe(coveredDisplays())); });

    EXPECT_EQ(service->toggleDisplay("2"), std::nullopt);
    EXPECT_EQ(service->toggleDisplay("2"), std::nullopt); // brings it back: nothing to close for
    EXPECT_EQ(service->blackoutAll(), std::nullopt);
    // Three requests leave two entries: the first toggle hides display 2, the second brings it
    // back without calling the hook, and blackoutAll hides both.
    EXPECT_THAT(log, ElementsAre("popover closed, covers none", "popover closed, covers none"));

    // Refused requests leave the popover alone.
    sim.notificationCenter().setSessionLocked(true);
    // Removes the two earlier entries, so that an empty log means the refused request did not call
    // the hook.
    log.clear();
    EXPECT_NE(service->blackoutAll(), std::nullopt);
    EXPECT_THAT(log, IsEmpty());
}

// The taken shortcut that makes blackout requests refused does not stand in the way here, since
// keeping awake hides nothing that would have to be brought back.
TEST_F(ControlServiceTest, KeepAwakeNeedsNoBackupKey)
{
    connectTwo();
    sim.hotKeyEventManager().holdElsewhere(keycode::n, controlOptionCommand);
    startService();
    EXPECT_EQ(service->setKeepAwake(true), std::nullopt);
    EXPECT_TRUE(model->session().get().keepsAwake());
}

// The kind is failed, not refused: the model accepts the request and tries, but the power manager
// gives an error. The caller gets the model's own text, including the error number, and the
// session stays as it was before.
TEST_F(ControlServiceTest, ARequestThatDoesNotTakeEffectFailsWithTheModelsMessage)
{
    connectTwo();
    startService();
    const std::string powerText =
        "Couldn’t keep your Mac awake (-536870212). Try again before starting a nap.";

    sim.powerManager().failNextCreation(-536870212);
    EXPECT_EQ(service->blackoutAll(), (ControlError{ControlError::Kind::failed, powerText}));
    EXPECT_THAT(hidden(), IsEmpty());

    // The failure applies to a single creation, so it has to be set up again for each request.
    sim.powerManager().failNextCreation(-536870212);
    EXPECT_EQ(service->toggleDisplay("2"), (ControlError{ControlError::Kind::failed, powerText}));
    EXPECT_THAT(hidden(), IsEmpty());

    sim.powerManager().failNextCreation(-536870212);
    EXPECT_EQ(service->setKeepAwake(true), (ControlError{ControlError::Kind::failed, powerText}));
    EXPECT_FALSE(model->session().get().keepsAwake());
}

// A message alone does not turn a request into an error. Both displays do get hidden here, so the
// caller sees success and the problem with the external one appears only in the state.
TEST_F(ControlServiceTest, APartialProblemIsNoFailureButStaysInTheNotice)
{
    connectTwo();
    startService();
    external->messages.push_back("Couldn’t dim DELL U2720Q.");
    EXPECT_EQ(service->blackoutAll(), std::nullopt);
    EXPECT_EQ(hidden(), (DisplaySet{builtInID, externalID}));
    EXPECT_EQ(service->state().message, "Couldn’t dim DELL U2720Q.");
}

// ---- announcements ------------------------------------------------------------------------

TEST_F(ControlServiceTest, ChangesAreAnnouncedInALaterTurnWithTheNewState)
{
    connectTwo();
    startService();
    ASSERT_EQ(service->blackoutAll(), std::nullopt);
    // The caller has its answer before anything is announced; the announcement waits for the loop
    // to run.
    EXPECT_THAT(announcements, IsEmpty());

    sim.mainLoop().runPending();
    ASSERT_EQ(announcements.size(), 1U);
    EXPECT_EQ(announcements[0].first.hiddenDisplays, (std::vector<std::uint32_t>{builtInID, externalID}));
    EXPECT_THAT(announcements[0].second, ElementsAre(ControlProperty::hiddenDisplays));
}

// The toggles take the hidden set from none to 1, then to 1 and 2, and back to 1, and the single
// announcement shows only the last. The changed properties come in a fixed order, not in the order
// of the changes: keep awake was set first but is listed second.
TEST_F(ControlServiceTest, ManyChangesInOneTurnAreOneAnnouncementOfWhatDiffers)
{
    connectTwo();
    startService();
    builtIn->applyMessages.push_back("Couldn’t dim the MacBook backlight.");
    ASSERT_EQ(service->setKeepAwake(true), std::nullopt);
    ASSERT_EQ(service->toggleDisplay("1"), std::nullopt);
    ASSERT_EQ(service->toggleDisplay("2"), std::nullopt);
    ASSERT_EQ(service->toggleDisplay("2"), std::nullopt);
    sim.mainLoop().runPending();

    ASSERT_EQ(announcements.size(), 1U);
    EXPECT_THAT(announcements[0].second,
                ElementsAre(ControlProperty::hiddenDisplays, ControlProperty::keepsAwake, ControlProperty::message));
    EXPECT_EQ(announcements[0].first, service->state());
    EXPECT_EQ(announcements[0].first.hiddenDisplays, (std::vector<std::uint32_t>{builtInID}));
}

// What matters is the difference from the state last announced, not that something happened. The
// hidden set goes from none to 2 and back to none before the loop runs, so there is nothing to
// tell.
TEST_F(ControlServiceTest, AChangeUndoneInTheSameTurnIsNotAnnounced)
{
    connectTwo();
    startService();
    ASSERT_EQ(service->toggleDisplay("2"), std::nullopt);
    ASSERT_EQ(service->toggleDisplay("2"), std::nullopt);
    sim.mainLoop().runPending();
    EXPECT_THAT(announcements, IsEmpty());
}

TEST_F(ControlServiceTest, DisplaysComingAndGoingAreAnnounced)
{
    connectTwo();
    startService();
    sim.windowServer().disconnectScreen(externalScreen);
    sim.mainLoop().runPending();
    ASSERT_EQ(announcements.size(), 1U);
    EXPECT_THAT(announcements[0].second, ElementsAre(ControlProperty::displays));
    // The values are identifier, screen name, whether it is built in, connector and the name the
    // popup shows.
    EXPECT_EQ(announcements[0].first.displays,
              (std::vector<platform::ControlDisplay>{{builtInID, "Built-in Display", true, "eDP-1", "Built-in display"}}));

    sim.windowServer().disconnectScreen(builtInScreen);
    sim.mainLoop().runPending();
    ASSERT_EQ(announcements.size(), 2U);
    // Losing the first display left one to black out, so canBlackout did not change then. With the
    // last one gone it turns false and is listed as well.
    EXPECT_THAT(announcements[1].second, ElementsAre(ControlProperty::displays, ControlProperty::canBlackout));
    EXPECT_FALSE(announcements[1].first.canBlackout);
}

TEST_F(ControlServiceTest, AnAnnouncementQueuedForAServiceThatIsGoneDoesNothing)
{
    connectTwo();
    startService();
    ASSERT_EQ(service->blackoutAll(), std::nullopt);
    // The announcement is already waiting in the loop at this point. Whatever the loop then runs
    // must notice that the service is gone and must not use it.
    service.reset();
    sim.mainLoop().runPending();
    EXPECT_THAT(announcements, IsEmpty());
}

} // namespace
} // namespace lumerest::testing
