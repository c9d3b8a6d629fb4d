// The model's settings on the simulated desktop: the stored blackout shortcut, its recording,
// change and reset, and launch at login.

#include "tests/app/ModelFixture.h"

#include <gmock/gmock.h>

namespace lumerest::testing {
namespace {

using platform::LoginItemStatus;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Tests preset, read and count writes under this one key, so they follow the model if its constant
// changes.
constexpr const char* key = AppModel::blackoutShortcutKey;
// Compared character for character with what setting or resetting returns. It names the same keys
// that the missing-backup test holds elsewhere, keycode::n with controlOptionCommand.
constexpr const char* backupMissingText =
    "Free up the backup restore shortcut (⌃⌥⌘N), then relaunch Lumerest before changing blackout "
    "keys.";
constexpr const char* invalidText =
    "Include Command or Control, and choose a combination other than the restore shortcuts.";
// Returned when a candidate or a reset can't be registered, and published behind "errorMessage: "
// when cancelling a recording fails to get the old key back.
constexpr const char* blackoutKeyTakenText =
    "The blackout shortcut couldn’t be registered. Another app may be using it. Click the "
    "blackout shortcut keys at the bottom of Lumerest to choose another combination.";

// Key code 40 with Shift (512) and Command (256) gives modifiers 768, the number in the stored
// JSON that must load as this shortcut.
const BlackoutShortcut shiftCommandK{40, modifier::shiftKey | modifier::cmdKey, "K"};
const BlackoutShortcut controlOptionCommandK{40, controlOptionCommand, "K"};

// Gives the stored bytes unchanged as text, so they can be compared directly with encode(). With
// no data under the key the result is nullopt, which differs from an empty string.
std::optional<std::string> storedText(sim::SimUserDefaults& defaults)
{
    const auto data = defaults.data(key);
    if (!data) {
        return std::nullopt;
    }
    return std::string(data->begin(), data->end());
}

// Drives the real model against the simulated platform and checks three things: what was
// published, which hot keys are held and what was stored. The aliases further down give each group
// of tests its own suite name while sharing this one class.
class Settings : public ModelTest {
protected:
    // Only what the model publishes, without the desktop state.
    std::vector<std::string> takePublished()
    {
        // Taking the timeline also empties it, so a test calls this once to drop the setup's
        // entries and again to see just the step under test.
        std::vector<std::string> published;
        for (const auto& entry : takeTimeline()) {
            // Cuts the desktop state off behind the first " | ". In an entry without that
            // separator find returns npos, and substr then keeps the whole entry.
            published.push_back(entry.substr(0, entry.find(" | ")));
        }
        return published;
    }

    // Tests a shortcut by its effect rather than by its registration. It restores and empties the
    // timeline on the way out, so check the published entries before calling it.
    bool pressBlacksOut(const BlackoutShortcut& shortcut)
    {
        // Starts from no blackout. Otherwise displays left black by an earlier step would count as
        // a successful press.
        model->restoreAll();
        sim.hotKeyEventManager().press(shortcut.keyCode(), shortcut.modifiers());
        // Has to be read before the second restoreAll, which clears the blackout again.
        const bool blackedOut = !model->session().get().blackedOutDisplays().empty();
        model->restoreAll();
        takeTimeline();
        return blackedOut;
    }
};

// ---- loading the stored shortcut -------------------------------------------------------------

using StoredShortcut = Settings;

// Runs a model through its whole life for each bad value. It must end up with the standard
// shortcut, no message, and the stored value exactly as it was.
TEST_F(StoredShortcut, AnUnusableStoredValueFallsBackSilentlyAndIsNeverOverwritten)
{
    struct Case {
        const char* name;
        std::optional<sim::SimUserDefaults::Value> stored;
    };
    // The cases fail at different depths: no value, unparsable bytes, no "modifiers" member, a key
    // code given as a string, and a value that isn't data at all. The Command-Escape entry is well
    // formed but names the restore keys, which can't serve as the blackout shortcut.
    const Case cases[] = {
        {"nothing stored", std::nullopt},
        {"not JSON", sim::SimUserDefaults::bytes("\xff\xfe{garbage")},
        {"a member missing", sim::SimUserDefaults::bytes(R"({"keyCode":11,"keyLabel":"B"})")},
        {"a member of the wrong type",
         sim::SimUserDefaults::bytes(R"({"keyCode":"11","modifiers":6400,"keyLabel":"B"})")},
        {"Command-Escape", sim::SimUserDefaults::bytes(R"({"keyCode":53,"modifiers":256,"keyLabel":"⎋"})")},
        {"a number instead of data", 42.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new platform for each case keeps write counts and stored values from carrying over.
        // The model is declared after it and so is destroyed before it.
        sim::SimPlatform fresh;
        fresh.windowServer().connectScreen({1, "Built-in Display", {0, 0, 1440, 900}, true, {}});
        if (c.stored) {
            // Has to happen before the model is created and started. A preset doesn't add to
            // writeCount, which is why zero writes can be expected below.
            fresh.userDefaults().preset(key, *c.stored);
        }
        auto fallback = AppModel::create(fresh, std::make_unique<ScriptedBuiltIn>(timeline),
                                         std::make_unique<ScriptedExternal>(timeline));

        // Going through start, blackout, restore and shutdown gives each of these stages the
        // chance to write the setting, so the zero count covers them all.
        fallback->start();
        fallback->blackoutAll();
        fallback->restoreAll();
        fallback->shutdown();

        EXPECT_EQ(fallback->blackoutShortcut().get(), BlackoutShortcut::standard());
        EXPECT_FALSE(fallback->errorMessage().get());
        EXPECT_EQ(fresh.userDefaults().writeCount(key), 0U);
        // Compares optionals, so the first case also checks that no value has appeared where none
        // was stored.
        EXPECT_EQ(fresh.userDefaults().value(key), c.stored);
    }
}

TEST_F(StoredShortcut, AValidStoredShortcutIsLoadedAndRegistered)
{
    connectTwo();
    // The members come in a different order and with an unknown "extra" one, and the value must
    // still load. Modifiers 768 is 512 for Shift plus 256 for Command.
    sim.userDefaults().preset(
        key, sim::SimUserDefaults::bytes(R"({"keyLabel":"K","modifiers":768,"keyCode":40,"extra":1})"));
    makeModel();

    model->start();

    EXPECT_EQ(model->blackoutShortcut().get(), shiftCommandK);
    EXPECT_TRUE(shortcutHeld(shiftCommandK));
    // The standard shortcut must not be registered beside the stored one, or two combinations
    // would black out the displays.
    EXPECT_FALSE(shortcutHeld(BlackoutShortcut::standard()));
}

// ---- recording and changing --------------------------------------------------------------------

using SettingsLoad = Settings;

TEST_F(SettingsLoad, WhatWentWrongReadingTheSettingsIsTheMessageAtStartAndOnlyThen)
{
    constexpr const char* problem =
        "Lumerest couldn’t use the value “blackoutShortcut” in its settings file.";
    // Set before the model is made, so that the problem is already there when the model first
    // starts.
    sim.userDefaults().setLoadProblem(problem);
    connectTwo();
    makeModel();
    // Scripts restorations without a failure text. A quiet restoration must not wipe the load
    // problem off the screen.
    builtIn->restoreMessages = {std::nullopt, std::nullopt};
    model->start();
    EXPECT_EQ(model->errorMessage().get(), problem) << "the pending levels came back without news";

    // A later failure replaces it as any other message, and a second start does not bring it back.
    builtIn->restoreMessages = {"Couldn’t restore MacBook brightness."};
    model->start();
    EXPECT_EQ(model->errorMessage().get(), "Couldn’t restore MacBook brightness.");
    model->start();
    EXPECT_EQ(model->errorMessage().get(), "Couldn’t restore MacBook brightness.");
}

TEST_F(SettingsLoad, ARestorationThatFailsAtStartIsReportedAfterTheLoadProblem)
{
    // Both a load problem and a restore failure are waiting when start runs. There is one message,
    // and the later report, the failed restoration, must be the one that remains.
    sim.userDefaults().setLoadProblem("The settings file was set aside.");
    connectTwo();
    makeModel();
    builtIn->restoreMessages = {"Couldn’t restore MacBook brightness."};
    model->start();
    EXPECT_EQ(model->errorMessage().get(), "Couldn’t restore MacBook brightness.");
}

using ShortcutChange = Settings;

TEST_F(ShortcutChange, RecordingReleasesTheOldKeyAndCancellingRegistersItAgain)
{
    startWithTwoDisplays();
    // Puts the registrar's calls into the timeline, so their order against the flags can be
    // checked. Tests that leave this off see flags and messages alone in their lists.
    desktop.logsHotKeys = true;

    // Each change of the flag comes after the registrar work it reports.
    model->beginRecordingBlackoutShortcut();
    EXPECT_THAT(takePublished(), ElementsAre("isRecordingBlackoutShortcut: true", "hotKey.unregister",
                                             "blackoutShortcutAvailable: false"));
    // The press comes while recording is still on, which shows that the old key is really released
    // and not just marked unavailable.
    EXPECT_FALSE(pressBlacksOut(BlackoutShortcut::standard()));

    model->cancelRecordingBlackoutShortcut();
    // Key code 11 with 0x1900, which is 6400 or Control, Option and Command together, is the
    // standard shortcut being registered again.
    EXPECT_THAT(takePublished(), ElementsAre("isRecordingBlackoutShortcut: false", "hotKey.register 11/0x1900",
                                             "blackoutShortcutAvailable: true"));
    EXPECT_TRUE(pressBlacksOut(BlackoutShortcut::standard()));

    // Cancelling when nothing is being recorded changes nothing.
    model->cancelRecordingBlackoutShortcut();
    EXPECT_THAT(takePublished(), IsEmpty());
}

TEST_F(ShortcutChange, ANewShortcutIsRegisteredPublishedAndStored)
{
    startWithTwoDisplays();
    model->beginRecordingBlackoutShortcut();
    // Drops the entries from the start of recording, among them the one that set availability to
    // false.
    takeTimeline();

    EXPECT_EQ(model->setBlackoutShortcut(controlOptionCommandK), std::nullopt);

    // Availability goes straight to true here, because recording had already set it to false.
    // Recording ends before the new shortcut is published.
    EXPECT_THAT(takePublished(), ElementsAre("isRecordingBlackoutShortcut: false", "blackoutShortcut: ⌃⌥⌘K",
                                             "blackoutShortcutAvailable: true"));
    EXPECT_EQ(storedText(sim.userDefaults()), controlOptionCommandK.encode());
    EXPECT_TRUE(pressBlacksOut(controlOptionCommandK));
    EXPECT_FALSE(shortcutHeld(BlackoutShortcut::standard()));
    // A new model reads it back.
    EXPECT_EQ(AppModel::loadBlackoutShortcut(sim.userDefaults()), controlOptionCommandK);
}

// Covers both kinds of refusal: candidates that break the rules for a shortcut, and an acceptable
// one that another application holds.
TEST_F(ShortcutChange, ARefusedCandidateChangesNothingAndRecordingGoesOn)
{
    startWithTwoDisplays();
    // Makes the last case fail at registration, since Shift-Command-K would pass the check of its
    // modifiers.
    sim.hotKeyEventManager().holdElsewhere(shiftCommandK.keyCode(), shiftCommandK.modifiers());
    struct Case {
        const char* name;
        BlackoutShortcut candidate;
        const char* message;
    };
    const Case cases[] = {
        {"the backup restore keys", {keycode::n, controlOptionCommand, "N"}, invalidText},
        {"the restore keys", {keycode::escape, modifier::cmdKey, "Esc"}, invalidText},
        {"neither Command nor Control", {keycode::b, modifier::optionKey, "B"}, invalidText},
        {"held by another application", shiftCommandK, blackoutKeyTakenText},
    };
    // Recording begins once, outside the loop. Each case after the first therefore also depends on
    // the earlier refusals having left it running.
    model->beginRecordingBlackoutShortcut();
    takeTimeline();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);

        EXPECT_EQ(model->setBlackoutShortcut(c.candidate), c.message);

        EXPECT_THAT(takePublished(), IsEmpty());
        EXPECT_TRUE(model->isRecordingBlackoutShortcut().get());
        EXPECT_EQ(model->blackoutShortcut().get(), BlackoutShortcut::standard());
        EXPECT_FALSE(model->errorMessage().get());
        EXPECT_EQ(sim.userDefaults().writeCount(key), 0U);
        // The old shortcut stays released until the recording ends, and no candidate was taken.
        EXPECT_FALSE(shortcutHeld(BlackoutShortcut::standard()));
        // The one key still registered is the backup restore key, checked on the next line. A
        // refused candidate left registered would make it two.
        EXPECT_THAT(sim.hotKeyEventManager().registeredHotKeys(), SizeIs(1));
        EXPECT_TRUE(backupKeyHeld());
    }
}

// The desktop's words name the keys a shortcut needs: Super or Ctrl on Linux.
TEST_F(ShortcutChange, ARefusalNamesTheModifiersInTheDesktopsWords)
{
    // Set before the model starts. Only the names of the modifiers differ from invalidText; the
    // rest of the sentence is the same.
    sim.setWords(platform::PlatformWords::linuxDesktop());
    startWithTwoDisplays();
    model->beginRecordingBlackoutShortcut();
    EXPECT_EQ(model->setBlackoutShortcut({keycode::b, modifier::optionKey, "B"}),
              "Include Super or Ctrl, and choose a combination other than the restore shortcuts.");
}

// Blackout depends on the backup restore key as a way back, so without it recording, changing and
// resetting are all turned down with the same text.
TEST_F(ShortcutChange, WithoutTheBackupRestoreKeyNothingCanBeRecordedOrChanged)
{
    connectTwo();
    // Held before the model exists, so the registration of the backup key at start is the one that
    // fails.
    sim.hotKeyEventManager().holdElsewhere(keycode::n, controlOptionCommand);
    makeModel();
    model->start();
    clearLogs();

    model->beginRecordingBlackoutShortcut();
    EXPECT_EQ(model->setBlackoutShortcut(controlOptionCommandK), backupMissingText);
    // The missing backup key is what the user has to fix first, even for an unacceptable candidate.
    EXPECT_EQ(model->setBlackoutShortcut({keycode::n, controlOptionCommand, "N"}), backupMissingText);
    EXPECT_EQ(model->resetBlackoutShortcut(), backupMissingText);

    // The four calls together publish this single entry. No isRecordingBlackoutShortcut entry
    // appears, so recording never began.
    EXPECT_THAT(takePublished(), ElementsAre("blackoutShortcutAvailable: false"));
    EXPECT_TRUE(sim.hotKeyEventManager().registeredHotKeys().empty());
    EXPECT_EQ(sim.userDefaults().writeCount(key), 0U);
}

// Recording gives up the old key, which leaves a gap in which another application can take it.
// Cancelling then can't get it back and has to say so.
TEST_F(ShortcutChange, ACombinationTakenDuringRecordingIsReportedWhenCancelling)
{
    startWithTwoDisplays();
    model->beginRecordingBlackoutShortcut();
    sim.hotKeyEventManager().holdElsewhere(keycode::b, controlOptionCommand);
    takeTimeline();

    model->cancelRecordingBlackoutShortcut();

    // There is no availability entry, because the flag was already false from the recording and
    // stays so.
    EXPECT_THAT(takePublished(), ElementsAre("isRecordingBlackoutShortcut: false",
                                             std::string("errorMessage: ") + blackoutKeyTakenText));
    EXPECT_FALSE(model->blackoutShortcutAvailable().get());

    // Restoring is unaffected, and a later registration that succeeds brings it back.
    model->blackoutAll();
    // Command-Escape still restores while the blackout shortcut is lost: no assertion, no Escape
    // key and no cover is left.
    sim.hotKeyEventManager().press(keycode::escape, modifier::cmdKey);
    EXPECT_EQ(world(), "assertions 0, escape off, covers none");
    sim.hotKeyEventManager().releaseElsewhere(keycode::b, controlOptionCommand);
    // The combination is free again by now, so this new attempt succeeds and turns the flag back
    // to true.
    model->registerBlackoutShortcutIfNeeded();
    EXPECT_TRUE(model->blackoutShortcutAvailable().get());
}

// A message from setBlackoutShortcut doesn't always mean refusal. Here the new shortcut is
// registered and in use, and only saving it failed.
TEST_F(ShortcutChange, AStoreThatFailsIsReportedToTheEditorButTheShortcutWorks)
{
    startWithTwoDisplays();
    sim.userDefaults().failWrites("The settings file couldn’t be saved: the disk is full.");

    EXPECT_EQ(model->setBlackoutShortcut(controlOptionCommandK),
              "The settings file couldn’t be saved: the disk is full.");

    EXPECT_EQ(model->blackoutShortcut().get(), controlOptionCommandK);
    EXPECT_TRUE(pressBlacksOut(controlOptionCommandK));
    // The text goes to the caller as the return value, so the model's own message stays empty and
    // the failure isn't shown twice.
    EXPECT_FALSE(model->errorMessage().get());
    // Nothing was stored, so a model that loads its settings from here would start with the
    // standard shortcut.
    EXPECT_FALSE(sim.userDefaults().value(key));
}

// ---- reset -----------------------------------------------------------------------------------

using Reset = Settings;

// Resetting does its full work even when the standard shortcut is already in use, and writes it
// out although nothing was stored before.
TEST_F(Reset, OfTheStandardShortcutRegistersAndStoresItAgain)
{
    startWithTwoDisplays();

    EXPECT_EQ(model->resetBlackoutShortcut(), std::nullopt);

    // Availability drops to false first because the current key is released before the standard
    // one is registered. The recording flag is assigned even though no recording was running.
    EXPECT_THAT(takePublished(),
                ElementsAre("blackoutShortcutAvailable: false", "isRecordingBlackoutShortcut: false",
                            "blackoutShortcut: ⌃⌥⌘B", "blackoutShortcutAvailable: true"));
    EXPECT_EQ(storedText(sim.userDefaults()), BlackoutShortcut::standard().encode());
    EXPECT_TRUE(pressBlacksOut(BlackoutShortcut::standard()));
}

TEST_F(Reset, FromACustomShortcutGoesBackToTheStandardOne)
{
    startWithTwoDisplays();
    // An assertion that stops the test, because without a custom shortcut in place the reset below
    // would prove nothing.
    ASSERT_EQ(model->setBlackoutShortcut(shiftCommandK), std::nullopt);

    EXPECT_EQ(model->resetBlackoutShortcut(), std::nullopt);

    EXPECT_EQ(model->blackoutShortcut().get(), BlackoutShortcut::standard());
    EXPECT_FALSE(shortcutHeld(shiftCommandK));
    EXPECT_TRUE(pressBlacksOut(BlackoutShortcut::standard()));
    EXPECT_EQ(storedText(sim.userDefaults()), BlackoutShortcut::standard().encode());
}

TEST_F(Reset, ThatIsRefusedBringsThePreviousShortcutBack)
{
    startWithTwoDisplays();
    ASSERT_EQ(model->setBlackoutShortcut(shiftCommandK), std::nullopt);
    // Possible only because the model has moved to Shift-Command-K and no longer holds the
    // standard combination itself.
    sim.hotKeyEventManager().holdElsewhere(keycode::b, controlOptionCommand);
    takeTimeline();

    EXPECT_EQ(model->resetBlackoutShortcut(), blackoutKeyTakenText);

    // False when the custom key is released, true when it is registered again after the refusal.
    // The shortcut itself isn't published, since it never changed.
    EXPECT_THAT(takePublished(),
                ElementsAre("blackoutShortcutAvailable: false", "blackoutShortcutAvailable: true"));
    EXPECT_EQ(model->blackoutShortcut().get(), shiftCommandK);
    EXPECT_TRUE(pressBlacksOut(shiftCommandK));
    // The store still holds the custom shortcut, so a refused reset doesn't come into force at the
    // next launch either.
    EXPECT_EQ(storedText(sim.userDefaults()), shiftCommandK.encode());
    EXPECT_FALSE(model->errorMessage().get());
}

// ---- launch at login -------------------------------------------------------------------------

using LaunchAtLogin = Settings;

TEST_F(LaunchAtLogin, RefreshAssignsBothFlagsFromTheStatus)
{
    startWithTwoDisplays();
    struct Case {
        LoginItemStatus status;
        const char* launchAtLogin;
        const char* needsApproval;
    };
    // An item waiting for approval counts as switched on, with the second flag telling the user
    // what is left to do. A missing item reads the same as one never registered.
    const Case cases[] = {
        {LoginItemStatus::notRegistered, "launchAtLogin: false", "loginNeedsApproval: false"},
        {LoginItemStatus::enabled, "launchAtLogin: true", "loginNeedsApproval: false"},
        {LoginItemStatus::requiresApproval, "launchAtLogin: true", "loginNeedsApproval: true"},
        {LoginItemStatus::notFound, "launchAtLogin: false", "loginNeedsApproval: false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        sim.loginItems().setStatus(c.status);

        model->refreshLaunchAtLogin();

        // Both flags are published on each refresh, even when the value stays the same, as
        // loginNeedsApproval does between the first two cases.
        EXPECT_THAT(takePublished(), ElementsAre(c.launchAtLogin, c.needsApproval));
    }
}

TEST_F(LaunchAtLogin, AChangeShowsTheStatusTheSystemReportsAfterwards)
{
    startWithTwoDisplays();
    // The request succeeds but leaves the item waiting for approval. The flags must come from the
    // status read back afterwards, not from the value that was asked for.
    sim.loginItems().setStatusAfterRegistering(LoginItemStatus::requiresApproval);

    model->setLaunchAtLogin(true);
    EXPECT_THAT(takePublished(), ElementsAre("launchAtLogin: true", "loginNeedsApproval: true"));
    EXPECT_EQ(sim.loginItems().registerCalls(), 1U);

    model->setLaunchAtLogin(false);
    EXPECT_THAT(takePublished(), ElementsAre("launchAtLogin: false", "loginNeedsApproval: false"));
    EXPECT_EQ(sim.loginItems().unregisterCalls(), 1U);
    EXPECT_FALSE(model->errorMessage().get());
}

TEST_F(LaunchAtLogin, ARefusedChangeIsReportedWithTheSystemsText)
{
    startWithTwoDisplays();
    struct Case {
        bool wanted;
        LoginItemStatus before;
        const char* systemText;
        const char* launchAtLogin;
    };
    // In the second case the user asks for false and the flag is published as true, which puts the
    // switch back where the system has it.
    const Case cases[] = {
        {true, LoginItemStatus::notRegistered, "Operation not permitted", "launchAtLogin: false"},
        {false, LoginItemStatus::enabled, "The item could not be found.", "launchAtLogin: true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systemText);
        sim.loginItems().setStatus(c.before);
        // Both directions are made to fail, so one loop body serves switching on and switching
        // off.
        sim.loginItems().failRegister(c.systemText);
        sim.loginItems().failUnregister(c.systemText);

        model->setLaunchAtLogin(c.wanted);

        // The message comes first, then both flags from the unchanged status.
        EXPECT_THAT(takePublished(),
                    ElementsAre(std::string("errorMessage: Couldn’t change launch at login: ") + c.systemText,
                                c.launchAtLogin, "loginNeedsApproval: false"));
        EXPECT_EQ(sim.loginItems().status(), c.before);
    }
}

} // namespace
} // namespace lumerest::testing
