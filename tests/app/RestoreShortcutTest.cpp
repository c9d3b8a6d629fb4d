/*
 * Runs RestoreShortcut against a simulated hot key event manager, checking the calls it makes, the
 * registrations left over and how often its two actions run. Rig ties the simulation and the
 * registrar together and can compare the references kept with the live registrations. Hot keys are
 * told apart by number: 1 is the backup restore key, 2 is Command-Escape during a blackout and 3
 * is the blackout shortcut. Tests that press keys install first, because that puts in the handler
 * which turns a press into an action. Events can also be delivered directly, without a registered
 * key, to test the dispatch by itself.
 */
#include "Lumerest/RestoreShortcut.h"
#include "platform/sim/SimHotKeyEventManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumerest {
namespace {

using platform::HotKeyID;
using platform::OSStatus;
using Sim = sim::SimHotKeyEventManager;
using Call = Sim::Call;
using Press = Sim::Press;

// eventNotHandledErr is also what the handler returns to pass an event on. eventHotKeyExistsErr is
// not queued by a test; the simulation returns it when a combination is already taken.
constexpr OSStatus noErr = 0;
constexpr OSStatus eventNotHandledErr = -9874;
constexpr OSStatus eventHotKeyExistsErr = -9878;
constexpr OSStatus eventHotKeyInvalidErr = -9879;
constexpr OSStatus memFullErr = -108;

// 'LUMR' with the first character in the most significant byte.
constexpr std::uint32_t lumr = 0x4C554D52;

struct Combo {
    std::uint32_t keyCode;
    std::uint32_t modifiers;
};

// The modifiers are a sum of bits: Control 0x1000, Option 0x800 and Command 0x100 give 0x1900.
// Shift is 0x200, so Shift and Command give 0x300.
constexpr Combo backupRestoreKeys{45, 0x1900}; // Control-Option-Command-N
constexpr Combo restoreKeys{53, 0x100};        // Command-Escape
constexpr Combo standardKeys{11, 0x1900};      // Control-Option-Command-B
constexpr Combo shiftCommandK{40, 0x300};

// Has the same key code and modifiers as shiftCommandK. This one is passed to the registrar, the
// other describes the call expected from it.
const BlackoutShortcut shortcutK{40, 0x300, "K"};

// A handler call concerns no key, so the key code, modifiers and hot key identifier are left at
// zero.
Call installed(OSStatus status = noErr)
{
    return {Call::Kind::installEventHandler, 0, 0, {}, status};
}

Call removed()
{
    return {Call::Kind::removeEventHandler, 0, 0, {}, noErr};
}

Call registered(Combo keys, std::uint32_t number, OSStatus status = noErr)
{
    // Expects our signature with the given number. The status defaults to success, so a refused
    // registration has to name its own.
    return {Call::Kind::registerEventHotKey, keys.keyCode, keys.modifiers, {lumr, number}, status};
}

Call unregistered(Combo keys, std::uint32_t number)
{
    return {Call::Kind::unregisterEventHotKey, keys.keyCode, keys.modifiers, {lumr, number}, noErr};
}

// A simulated Event Manager and a registrar whose actions count their runs and can do more.
struct Rig {
    // Comes first because the registrar is built from it and, when destroyed, still makes calls to
    // it. The counters and the hook also precede the registrar, as its actions use them.
    Sim events;
    int restores = 0;
    int blackouts = 0;
    // Empty by default; a test sets it to change registrations from inside a running action.
    std::function<void()> duringRestore;
    // The actions capture this, so a Rig has to stay where it was built and must not be copied or
    // moved.
    RestoreShortcut shortcut{events,
                             [this] {
                                 // Counted before the hook runs, so the press is on record
                                 // whatever the hook then takes away.
                                 ++restores;
                                 if (duringRestore) {
                                     duringRestore();
                                 }
                             },
                             [this] { ++blackouts; }};

    Press press(Combo keys) { return events.press(keys.keyCode, keys.modifiers); }

    void installOrFail()
    {
        // The status goes into the message because a bare failure would not say which call was
        // refused. The function returns void, as the ASSERT macros require.
        const std::optional<ShortcutError> error = shortcut.install();
        ASSERT_FALSE(error.has_value()) << error->status();
    }

    // Each reference the registrar keeps is a live registration of the right hot key, nothing
    // registered is unaccounted for, and the handler lives exactly as long as the backup key.
    void expectBookkeepingMatches() const
    {
        const std::vector<Sim::Registration> live = events.registeredHotKeys();
        std::vector<std::uint64_t> kept;
        // Pairs each field with the number its hot key must carry. Pointers are used so that the
        // optionals are looked at in place, not copied.
        const std::pair<const std::optional<platform::HotKeyRef>*, std::uint32_t> fields[] = {
            {&shortcut.hotKey(), 1}, {&shortcut.blackoutHotKey(), 2}, {&shortcut.blackoutActionHotKey(), 3}};
        for (const auto& entry : fields) {
            // Not a structured binding: clang 14 cannot capture one in the lambda below.
            const auto* field = entry.first;
            const std::uint32_t number = entry.second;
            if (!field->has_value()) {
                continue;
            }
            kept.push_back((*field)->value);
            // Looks the registration up by reference and then checks its identifier, so two
            // references stored in each other's fields would be caught.
            const auto found = std::find_if(live.begin(), live.end(),
                                            [&](const Sim::Registration& r) { return r.ref == **field; });
            // Must stop here on a miss, because the next line dereferences the result.
            ASSERT_NE(found, live.end()) << "hot key " << number << " is kept but not registered";
            EXPECT_EQ(found->id, (HotKeyID{lumr, number}));
        }
        std::vector<std::uint64_t> registeredRefs;
        for (const Sim::Registration& registration : live) {
            registeredRefs.push_back(registration.ref.value);
            EXPECT_EQ(registration.options, platform::HotKeyOptions::none);
        }
        // The kept references follow the order of the fields, which need not be the order of
        // registration. They are sorted because the comparison counts on the simulation listing
        // its registrations by ascending reference.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, registeredRefs);

        EXPECT_EQ(shortcut.hotKey().has_value(), shortcut.handler().has_value());
        if (shortcut.handler()) {
            // Compares the whole list, so a second handler fails it. A test that installs a
            // handler of its own, as the one about the chain does, cannot use this check.
            EXPECT_EQ(events.installedHandlers(), std::vector{*shortcut.handler()});
        } else {
            EXPECT_TRUE(events.installedHandlers().empty());
        }
    }

    void expectNothingHeld() const
    {
        // Checks both sides: the registrar's fields must be empty and the simulation must hold
        // nothing. Either one alone would miss a leaked registration or a stale reference.
        EXPECT_FALSE(shortcut.hotKey());
        EXPECT_FALSE(shortcut.blackoutHotKey());
        EXPECT_FALSE(shortcut.blackoutActionHotKey());
        EXPECT_FALSE(shortcut.handler());
        EXPECT_TRUE(events.registeredHotKeys().empty());
        EXPECT_FALSE(events.isHandlerInstalled());
    }
};

// --- install ---

TEST(RestoreShortcutInstall, InstallsOneHandlerAndTheBackupRestoreKey)
{
    Rig r;
    r.installOrFail();

    // The handler goes in before the key, so a press has somewhere to go from the moment the key
    // is registered.
    EXPECT_EQ(r.events.calls(), (std::vector{installed(), registered(backupRestoreKeys, 1)}));
    r.expectBookkeepingMatches();
    EXPECT_EQ(r.press(backupRestoreKeys), Press::handled);
    EXPECT_EQ(r.restores, 1);
    EXPECT_EQ(r.blackouts, 0);
}

TEST(RestoreShortcutInstall, InstallingAgainChangesNothing)
{
    Rig r;
    r.installOrFail();
    r.events.clearCalls();

    // The call succeeds without doing anything. A second handler would make the check on the
    // number of handlers below fail.
    r.installOrFail();

    EXPECT_TRUE(r.events.calls().empty());
    EXPECT_EQ(r.events.installedHandlers().size(), 1u);
    r.expectBookkeepingMatches();
}

TEST(RestoreShortcutInstall, FailureLeavesNothingBehindAndCarriesTheStatus)
{
    // The expected calls include the clean-up: a refused key is followed by the removal of the
    // handler that was already installed, while a refused handler leaves nothing to undo.
    struct Case {
        const char* name;
        std::function<void(Sim&)> arrange;
        OSStatus status;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {"handler refused",
         [](Sim& events) { events.failNextHandlerInstallation(memFullErr); },
         memFullErr,
         {installed(memFullErr)}},
        {"backup restore keys held by another application",
         [](Sim& events) { events.holdElsewhere(backupRestoreKeys.keyCode, backupRestoreKeys.modifiers); },
         eventHotKeyExistsErr,
         {installed(), registered(backupRestoreKeys, 1, eventHotKeyExistsErr), removed()}},
        {"backup restore key refused for another reason",
         [](Sim& events) { events.failNextRegistration(eventHotKeyInvalidErr); },
         eventHotKeyInvalidErr,
         {installed(), registered(backupRestoreKeys, 1, eventHotKeyInvalidErr), removed()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.arrange(r.events);

        const std::optional<ShortcutError> error = r.shortcut.install();

        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), ShortcutError::Kind::registrationFailed);
        EXPECT_EQ(error->status(), c.status);
        EXPECT_EQ(r.events.calls(), c.calls);
        r.expectNothingHeld();
        // With no handler left the press is not ours, also where another application holds the
        // keys.
        EXPECT_EQ(r.press(backupRestoreKeys), Press::notOurs);
        EXPECT_EQ(r.restores, 0);

        // Once the cause is gone a later attempt does the whole work again.
        r.events.releaseElsewhere(backupRestoreKeys.keyCode, backupRestoreKeys.modifiers);
        // Queued failures were used up by the first attempt, so letting go of the keys matters
        // just to the case where another application held them.
        r.installOrFail();
        r.expectBookkeepingMatches();
        EXPECT_EQ(r.press(backupRestoreKeys), Press::handled);
        EXPECT_EQ(r.restores, 1);
    }
}

// --- Command-Escape during a blackout ---

TEST(RestoreShortcutBlackoutActive, HoldsCommandEscapeOnceAndDropsIt)
{
    Rig r;
    r.installOrFail();
    r.events.clearCalls();

    // Repeating a value makes no further call, so callers may report the blackout state as often
    // as they like.
    r.shortcut.setBlackoutActive(true);
    r.shortcut.setBlackoutActive(true);
    EXPECT_EQ(r.events.calls(), (std::vector{registered(restoreKeys, 2)}));
    r.expectBookkeepingMatches();
    EXPECT_EQ(r.press(restoreKeys), Press::handled);
    EXPECT_EQ(r.restores, 1);
    EXPECT_EQ(r.blackouts, 0);

    r.events.clearCalls();
    r.shortcut.setBlackoutActive(false);
    r.shortcut.setBlackoutActive(false);
    EXPECT_EQ(r.events.calls(), (std::vector{unregistered(restoreKeys, 2)}));
    r.expectBookkeepingMatches();
    // Once dropped, Command-Escape is free for other applications again, and the press must not
    // restore anything.
    EXPECT_EQ(r.press(restoreKeys), Press::notOurs);
    EXPECT_EQ(r.restores, 1);
}

TEST(RestoreShortcutBlackoutActive, RefusedCommandEscapeLeavesTheBackupKeyAsTheWayBack)
{
    Rig r;
    // Only Command-Escape is taken elsewhere, so the install below still gets its own key.
    r.events.holdElsewhere(restoreKeys.keyCode, restoreKeys.modifiers);
    r.installOrFail();

    r.shortcut.setBlackoutActive(true);

    // The refusal is visible as an empty reference. It must stay empty, or the next attempt would
    // take the key as already held.
    EXPECT_FALSE(r.shortcut.blackoutHotKey());
    r.expectBookkeepingMatches();
    EXPECT_EQ(r.press(restoreKeys), Press::notOurs);
    EXPECT_EQ(r.press(backupRestoreKeys), Press::handled);
    EXPECT_EQ(r.restores, 1);

    // The next blackout tries again.
    r.events.releaseElsewhere(restoreKeys.keyCode, restoreKeys.modifiers);
    // There is no call with false in between. The retry therefore depends on the key being
    // missing, not on the blackout state having changed.
    r.shortcut.setBlackoutActive(true);
    EXPECT_EQ(r.press(restoreKeys), Press::handled);
    EXPECT_EQ(r.restores, 2);
    r.expectBookkeepingMatches();
}

// --- the blackout shortcut ---

TEST(RestoreShortcutBlackoutAction, RegistersTheShortcutAsStoredAndRunsBlackout)
{
    Rig r;
    r.installOrFail();
    r.events.clearCalls();

    // The result is an optional error, so an empty value means success.
    EXPECT_FALSE(r.shortcut.registerBlackoutAction(shortcutK).has_value());

    EXPECT_EQ(r.events.calls(), (std::vector{registered(shiftCommandK, 3)}));
    r.expectBookkeepingMatches();
    EXPECT_EQ(r.press(shiftCommandK), Press::handled);
    EXPECT_EQ(r.blackouts, 1);
    EXPECT_EQ(r.restores, 0);
}

TEST(RestoreShortcutBlackoutAction, NewShortcutIsRegisteredBeforeTheOldOneIsDropped)
{
    Rig r;
    r.installOrFail();
    ASSERT_FALSE(r.shortcut.registerBlackoutAction(BlackoutShortcut::standard()).has_value());
    r.events.clearCalls();

    EXPECT_FALSE(r.shortcut.registerBlackoutAction(shortcutK).has_value());

    // For a moment both combinations are registered under number 3. Registering the new one first
    // means that a refusal leaves the old one in place, with nothing to restore.
    EXPECT_EQ(r.events.calls(), (std::vector{registered(shiftCommandK, 3), unregistered(standardKeys, 3)}));
    r.expectBookkeepingMatches();
    EXPECT_EQ(r.press(standardKeys), Press::notOurs);
    EXPECT_EQ(r.press(shiftCommandK), Press::handled);
    EXPECT_EQ(r.blackouts, 1);
}

TEST(RestoreShortcutBlackoutAction, RefusalKeepsThePreviousShortcutWorking)
{
    struct Case {
        const char* name;
        std::function<void(Sim&)> arrange;
        BlackoutShortcut candidate;
    };
    // In the last case nobody else is involved: the standard combination is refused because the
    // registrar's own registration still holds it. Registering the same shortcut twice is thus an
    // error, not a call without effect.
    const Case cases[] = {
        {"held by another application",
         [](Sim& events) { events.holdElsewhere(shiftCommandK.keyCode, shiftCommandK.modifiers); },
         shortcutK},
        {"refused for another reason",
         [](Sim& events) { events.failNextRegistration(eventHotKeyInvalidErr); }, shortcutK},
        {"the combination already registered as the blackout shortcut", [](Sim&) {},
         BlackoutShortcut::standard()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.installOrFail();
        ASSERT_FALSE(r.shortcut.registerBlackoutAction(BlackoutShortcut::standard()).has_value());
        // Kept to compare references afterwards. An equal reference shows that the old
        // registration survived, rather than being dropped and made anew.
        const std::optional<platform::HotKeyRef> previous = r.shortcut.blackoutActionHotKey();
        c.arrange(r.events);
        r.events.clearCalls();

        const std::optional<BlackoutShortcutError> error = r.shortcut.registerBlackoutAction(c.candidate);

        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), BlackoutShortcutError::Kind::registrationFailed);
        // Only the refused attempt: the previous registration was not touched.
        ASSERT_EQ(r.events.calls().size(), 1u);
        // Only the kind and the failure are checked, as the keys and statuses differ from case to
        // case.
        EXPECT_EQ(r.events.calls().front().kind, Call::Kind::registerEventHotKey);
        EXPECT_NE(r.events.calls().front().status, noErr);
        EXPECT_EQ(r.shortcut.blackoutActionHotKey(), previous);
        r.expectBookkeepingMatches();
        EXPECT_EQ(r.press(standardKeys), Press::handled);
        EXPECT_EQ(r.blackouts, 1);
    }
}

TEST(RestoreShortcutBlackoutAction, UnregisteringFreesTheCombinationForAnotherRegistration)
{
    Rig r;
    r.installOrFail();
    ASSERT_FALSE(r.shortcut.registerBlackoutAction(BlackoutShortcut::standard()).has_value());
    r.events.clearCalls();

    // The second call finds nothing registered and makes no call to the event manager.
    r.shortcut.unregisterBlackoutAction();
    r.shortcut.unregisterBlackoutAction();

    EXPECT_EQ(r.events.calls(), (std::vector{unregistered(standardKeys, 3)}));
    EXPECT_FALSE(r.shortcut.blackoutActionHotKey());
    r.expectBookkeepingMatches();
    EXPECT_EQ(r.press(standardKeys), Press::notOurs);
    EXPECT_EQ(r.blackouts, 0);

    // What the model does when a recording is cancelled: the same keys come back.
    EXPECT_FALSE(r.shortcut.registerBlackoutAction(BlackoutShortcut::standard()).has_value());
    // This works because unregistering gave the combination up first; while it is registered, the
    // same keys would be refused.
    EXPECT_EQ(r.press(standardKeys), Press::handled);
    EXPECT_EQ(r.blackouts, 1);
}

// --- unregistering everything ---

TEST(RestoreShortcutUnregisterAll, DropsEveryKeyThenTheHandler)
{
    Rig r;
    r.installOrFail();
    r.shortcut.setBlackoutActive(true);
    ASSERT_FALSE(r.shortcut.registerBlackoutAction(shortcutK).has_value());
    r.events.clearCalls();

    r.shortcut.unregisterAll();

    // The keys go in the order 3, 2, 1 and the handler last, so no key is left registered without
    // a handler to answer it.
    EXPECT_EQ(r.events.calls(), (std::vector{unregistered(shiftCommandK, 3), unregistered(restoreKeys, 2),
                                             unregistered(backupRestoreKeys, 1), removed()}));
    r.expectNothingHeld();
    for (const Combo keys : {backupRestoreKeys, restoreKeys, shiftCommandK}) {
        EXPECT_EQ(r.press(keys), Press::notOurs);
    }
    // Delivers the event directly, without a press. Getting it back unhandled shows that the
    // handler itself is gone, not just the key.
    EXPECT_EQ(r.events.deliver(sim::SimHotKeyEvent(HotKeyID{lumr, 1})), eventNotHandledErr);
    EXPECT_EQ(r.restores, 0);
    EXPECT_EQ(r.blackouts, 0);

    // Nothing is left that would make a new install believe it had already run.
    r.installOrFail();
    EXPECT_EQ(r.press(backupRestoreKeys), Press::handled);
    r.expectBookkeepingMatches();
}

TEST(RestoreShortcutUnregisterAll, WithNothingHeldMakesNoCalls)
{
    Rig r;
    // Nothing was installed, so there is no reference to hand back; a shut-down may run whether or
    // not the install succeeded.
    r.shortcut.unregisterAll();
    EXPECT_TRUE(r.events.calls().empty());
    r.expectNothingHeld();
}

TEST(RestoreShortcutUnregisterAll, DestroyingTheRegistrarReleasesWhatItStillHolds)
{
    // Rig is not used because the registrar has to be destroyed while the simulation lives on. The
    // counter also stays outside the scope, so that it can be read after the delivery.
    Sim events;
    int runs = 0;
    {
        // Both actions share one counter, since neither of them may run.
        RestoreShortcut shortcut(
            events, [&] { ++runs; }, [&] { ++runs; });
        ASSERT_FALSE(shortcut.install().has_value());
        shortcut.setBlackoutActive(true);
        ASSERT_FALSE(shortcut.registerBlackoutAction(shortcutK).has_value());
    }
    EXPECT_TRUE(events.registeredHotKeys().empty());
    EXPECT_FALSE(events.isHandlerInstalled());
    // The handler would otherwise be called with a registrar that no longer exists.
    EXPECT_EQ(events.deliver(sim::SimHotKeyEvent(HotKeyID{lumr, 1})), eventNotHandledErr);
    EXPECT_EQ(runs, 0);
}

// --- dispatch ---

TEST(RestoreShortcutDispatch, RunsTheActionOfOurHotKeysAndPassesOnEverythingElse)
{
    struct Case {
        const char* name;
        std::optional<HotKeyID> id; // empty: the identifier cannot be read
        std::uint32_t eventKind;
        OSStatus status;
        int restores;
        int blackouts;
    };
    // The second number lets a case deliver the release of a key, which the handler has to turn
    // away although the identifier is ours.
    constexpr std::uint32_t pressed = 5;
    constexpr std::uint32_t released = 6;
    // Numbers 0 and 4 lie just outside the valid range of 1 to 3. The reversed signature turns 4C
    // 55 4D 52 into 52 4D 55 4C, which catches a mix-up of byte order. Numbers 1 and 2 both run
    // the restore action.
    const Case cases[] = {
        {"backup restore", HotKeyID{lumr, 1}, pressed, noErr, 1, 0},
        {"Command-Escape", HotKeyID{lumr, 2}, pressed, noErr, 1, 0},
        {"blackout", HotKeyID{lumr, 3}, pressed, noErr, 0, 1},
        {"id 0", HotKeyID{lumr, 0}, pressed, eventNotHandledErr, 0, 0},
        {"id 4", HotKeyID{lumr, 4}, pressed, eventNotHandledErr, 0, 0},
        {"another signature", HotKeyID{platform::fourCharCode("ABCD"), 1}, pressed, eventNotHandledErr, 0, 0},
        {"our signature with its bytes reversed", HotKeyID{0x524D554C, 1}, pressed, eventNotHandledErr, 0, 0},
        {"unreadable identifier", std::nullopt, pressed, eventNotHandledErr, 0, 0},
        {"release of the backup restore key", HotKeyID{lumr, 1}, released, eventNotHandledErr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.installOrFail();

        // Only key 1 is registered here, yet numbers 2 and 3 are expected to run their actions.
        // The dispatch goes by the identifier in the event and does not ask whether that key is
        // currently held.
        const OSStatus status = c.id ? r.events.deliver(sim::SimHotKeyEvent(*c.id), c.eventKind)
                                     : r.events.deliver(sim::SimHotKeyEvent::unreadable(-9870), c.eventKind);

        EXPECT_EQ(status, c.status);
        EXPECT_EQ(r.restores, c.restores);
        EXPECT_EQ(r.blackouts, c.blackouts);
    }
}

TEST(RestoreShortcutDispatch, MissingEventOrRegistrarIsNotHandled)
{
    Rig r;
    const sim::SimHotKeyEvent event(HotKeyID{lumr, 1});
    const platform::EventHandlerCallRef call{};

    // The handler is called directly, with the registrar as its last argument, as the event
    // manager would pass it. A null event or a null registrar is answered as not handled, without
    // running an action.
    EXPECT_EQ(RestoreShortcut::handleHotKeyEvent(call, nullptr, &r.shortcut), eventNotHandledErr);
    EXPECT_EQ(RestoreShortcut::handleHotKeyEvent(call, &event, nullptr), eventNotHandledErr);
    EXPECT_EQ(r.restores, 0);

    // The same event with both arguments present is handled, so the refusals above came from the
    // null arguments and not from the event.
    EXPECT_EQ(RestoreShortcut::handleHotKeyEvent(call, &event, &r.shortcut), noErr);
    EXPECT_EQ(r.restores, 1);
}

// Stands in for another part of the application. The user data must point to an int, and returning
// noErr ends the chain.
OSStatus countingHandler(platform::EventHandlerCallRef, const platform::HotKeyEvent*, void* userData)
{
    ++*static_cast<int*>(userData);
    return noErr;
}

TEST(RestoreShortcutDispatch, OtherPressesReachTheNextHandlerInTheChain)
{
    Rig r;
    int otherRuns = 0;
    // Asks for the same key presses as the registrar, so both handlers are candidates for each
    // event below.
    const platform::EventTypeSpec presses[] = {{platform::fourCharCode("keyb"), 5}};
    platform::EventHandlerRef other;
    ASSERT_EQ(r.events.installEventHandler(&countingHandler, presses, &otherRuns, other), noErr);
    r.installOrFail(); // installed later, so asked first

    // Our handler is asked first and returns eventNotHandledErr because of the foreign signature,
    // which passes the event on. The noErr seen here comes from the other handler.
    EXPECT_EQ(r.events.deliver(sim::SimHotKeyEvent(HotKeyID{platform::fourCharCode("ABCD"), 1})), noErr);
    EXPECT_EQ(otherRuns, 1);
    EXPECT_EQ(r.restores, 0);

    EXPECT_EQ(r.press(backupRestoreKeys), Press::handled);
    EXPECT_EQ(r.restores, 1);
    // Still 1: our handler returned noErr for its own key, which kept the event from going
    // further.
    EXPECT_EQ(otherRuns, 1);
}

TEST(RestoreShortcutDispatch, ActionsMayDropHotKeysWhileTheirPressIsDispatched)
{
    Rig r;
    r.installOrFail();
    // Needed so that Command-Escape is registered; otherwise the press below would reach nobody.
    r.shortcut.setBlackoutActive(true);

    // Restoring ends the blackout, which releases the very key being pressed.
    r.duringRestore = [&r] { r.shortcut.setBlackoutActive(false); };
    // The key is unregistered while its action runs, so the dispatch must not rely on that
    // registration afterwards. The press still counts as handled.
    EXPECT_EQ(r.press(restoreKeys), Press::handled);
    EXPECT_EQ(r.restores, 1);
    EXPECT_FALSE(r.events.isRegistered(restoreKeys.keyCode, restoreKeys.modifiers));
    r.expectBookkeepingMatches();

    // Shutting down from a press removes the handler that is running.
    r.duringRestore = [&r] { r.shortcut.unregisterAll(); };
    // The running action removes the other key and the handler as well, and the handler must still
    // return its status normally.
    EXPECT_EQ(r.press(backupRestoreKeys), Press::handled);
    EXPECT_EQ(r.restores, 2);
    r.expectNothingHeld();
}

} // namespace
} // namespace lumerest
