/*
 * Drives BuiltInBrightnessController against simulated settings, screens and backlight services.
 * The rule behind the tests is that the panel's level reaches the settings before the backlight
 * goes to zero, and that its key is removed only after the level is back. The fixture builds the
 * controller at first use, so a test arranges stored values, machine, words and the missing
 * functions before it first calls controller() or panel(). From then on it acts through apply and
 * restore and compares the returned notice, the stored number, the level held in memory and the
 * recorded service calls. Two parameterized suites cover stored values and readings at and beyond
 * the ends of the range.
 */
#include "Lumerest/BuiltInBrightnessController.h"
#include "platform/PlatformWords.h"
#include "platform/sim/SimBacklightServices.h"
#include "platform/sim/SimUserDefaults.h"
#include "platform/sim/SimWindowServer.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace lumerest::testing {
namespace {

using Call = sim::SimBacklightServices::Call;
using Kind = Call::Kind;
using platform::Notice;
using About = platform::NoticeKind;

// The expected texts are written out here instead of being asked from the controller, so a changed
// wording fails a test. The apostrophes in the texts below are typographic; a straight one would
// not compare equal.
constexpr const char* kUnavailable = "MacBook brightness control is unavailable. The black overlay still works.";
constexpr const char* kCouldNotDim = "Couldn’t dim the MacBook backlight. The black overlay still works.";
constexpr const char* kCouldNotRestore =
    "Couldn’t restore MacBook brightness. Use the brightness keys; Lumerest will retry on its next launch.";
constexpr const char* kDisplayAbsent = "MacBook brightness will be restored when its display is available again.";
// The plain key is the one used without a machine id. With an id, the controller uses this key
// followed by a dot and the id.
constexpr const char* kKey = BuiltInBrightnessController::originalBrightnessKey;

// A desktop with an external screen first and the built-in panel second, and the controller
// created on demand so that a test can leave settings behind as an earlier run would.
class BuiltInBrightnessTest : public ::testing::Test {
protected:
    // The external screen is connected first and has the higher id, so taking simply the first
    // screen would pick the wrong one.
    static constexpr DisplayID kExternal = 7;
    static constexpr DisplayID kBuiltIn = 3;

    BuiltInBrightnessTest()
    {
        screens.connectScreen({kExternal, "DELL U2720Q", {0, 0, 1920, 1080}, false, std::nullopt});
        builtInScreen = screens.connectScreen({kBuiltIn, "Built-in", {1920, 0, 1512, 982}, true, std::nullopt});
        // 0.6 has no exact binary form: 0.6F widened to double is about 0.60000002 and not equal
        // to the double 0.6. Stored numbers are therefore compared with static_cast<double>(0.6F).
        backlight.setLevel(0.6F);
    }

    // Builds the controller at the first call and returns the same one afterwards. The level of
    // backlight, getMissing, setMissing and words are read only at that moment, so changing them
    // later has no effect on it; a running test changes panel() instead.
    BuiltInBrightnessController& controller()
    {
        if (!controller_) {
            auto owned = std::make_unique<sim::SimBacklightServices>();
            owned->setLevel(backlight.level());
            owned->setGetMissing(getMissing);
            owned->setSetMissing(setMissing);
            // Taken before the move below, which leaves owned null. From then on the pointer is
            // only borrowed.
            services_ = owned.get();
            controller_ = std::make_unique<BuiltInBrightnessController>(defaults, screens, std::move(owned),
                                                                        *words, machine);
        }
        return *controller_;
    }
    // Calls controller() first because services_ is null until the controller has been built. Even
    // a test that only wants to prepare a failure creates the controller here.
    sim::SimBacklightServices& panel()
    {
        controller();
        return *services_;
    }

    // Looks at the plain key only. With a machine id set, an empty result means that there is no
    // shared number, not that nothing is stored.
    [[nodiscard]] std::optional<double> stored() const { return defaults.number(kKey); }

    sim::SimUserDefaults defaults;
    sim::SimWindowServer screens;
    // The key that disconnectScreen takes, which is separate from the display id given to apply.
    sim::SimWindowServer::ScreenKey builtInScreen = 0;
    // Settings for the services the controller is created with.
    sim::SimBacklightServices backlight;
    bool getMissing = false;
    bool setMissing = false;
    const platform::PlatformWords* words = &platform::PlatformWords::mac();
    // The computer's id; empty, the one shared number is used.
    std::string machine;

private:
    sim::SimBacklightServices* services_ = nullptr;
    // Declared last and so destroyed first, while the settings and screens it was handed still
    // exist.
    std::unique_ptr<BuiltInBrightnessController> controller_;
};

TEST_F(BuiltInBrightnessTest, DimmingStoresTheLevelReadBeforeTurningItDownAndRestoringRemovesIt)
{
    std::optional<double> storedWhenDimmed;
    // Samples the settings during the set call itself. A check after apply has returned could not
    // tell whether the level was stored before or after the dimming. The restore further down
    // triggers the hook again, so the sample has to be compared before that.
    panel().onCall([&](const Call& call) {
        if (call.kind == Kind::set) {
            storedWhenDimmed = stored();
        }
    });

    EXPECT_EQ(controller().apply({kBuiltIn, kExternal}), std::nullopt);
    EXPECT_EQ(stored(), static_cast<double>(0.6F)) << "the single-precision level, widened";
    EXPECT_EQ(storedWhenDimmed, static_cast<double>(0.6F)) << "persisted before the backlight went down";
    EXPECT_EQ(panel().level(), 0.0F);
    EXPECT_EQ(controller().snapshot().original(), 0.6F);

    EXPECT_EQ(controller().restore(), std::nullopt);
    EXPECT_EQ(panel().level(), 0.6F);
    EXPECT_FALSE(defaults.value(kKey).has_value());
    EXPECT_FALSE(controller().snapshot().original().has_value());
    // Each record holds kind, display, level and status. One read serves the whole round trip:
    // restore uses the remembered 0.6 and does not ask the panel, which would answer 0.
    EXPECT_EQ(panel().calls(), (std::vector<Call>{{Kind::get, kBuiltIn, 0.6F, 0},
                                                 {Kind::set, kBuiltIn, 0.0F, 0},
                                                 {Kind::set, kBuiltIn, 0.6F, 0}}));
}

// A home folder shared by two computers: each keeps its panel's level under its own key, and
// the one number an older version wrote is taken once and then gone.
TEST_F(BuiltInBrightnessTest, EachComputerKeepsItsOwnLevelAndTheSharedNumberOfOlderVersionsIsTakenOnce)
{
    const std::string mine = std::string(kKey) + ".aaaa";
    const std::string theirs = std::string(kKey) + ".bbbb";
    // Has to come before the first controller() call, because the id is passed at construction.
    machine = "aaaa";
    ASSERT_EQ(defaults.setNumber(theirs, 0.25), std::nullopt);
    EXPECT_FALSE(controller().snapshot().original().has_value()) << "the other computer's level is not ours";
    ASSERT_EQ(controller().apply({kBuiltIn}), std::nullopt);
    EXPECT_EQ(defaults.number(mine), static_cast<double>(0.6F));
    EXPECT_FALSE(stored().has_value()) << "nothing in the shared number";
    ASSERT_EQ(controller().restore(), std::nullopt);
    EXPECT_EQ(panel().level(), 0.6F);
    EXPECT_FALSE(defaults.number(mine).has_value());
    EXPECT_EQ(defaults.number(theirs), 0.25) << "left for the other computer";
}

// With an id set and nothing under its own key, the controller falls back to the plain key. The
// panel starts at 0.6 and restore moves it to the loaded 0.4. Afterwards neither key exists, so a
// later start finds no level to put back a second time.
TEST_F(BuiltInBrightnessTest, TheSharedNumberAnOlderVersionWroteIsTakenOnceThenGone)
{
    machine = "aaaa";
    ASSERT_EQ(defaults.setNumber(kKey, 0.4), std::nullopt);
    EXPECT_EQ(controller().snapshot().original(), 0.4F);
    ASSERT_EQ(controller().restore(), std::nullopt);
    EXPECT_EQ(panel().level(), 0.4F);
    EXPECT_FALSE(stored().has_value());
    EXPECT_FALSE(defaults.number(std::string(kKey) + ".aaaa").has_value());
}

// While a level is pending, apply makes no service call at all. If it read the panel again, the
// 0.9 set here, or the 0 of a dimmed panel, would replace the 0.6 that has to come back.
TEST_F(BuiltInBrightnessTest, ASecondApplyWhileDimmedTouchesNothingEvenAfterTheLevelChanged)
{
    ASSERT_EQ(controller().apply({kBuiltIn}), std::nullopt);
    panel().setLevel(0.9F);
    // Drops the get and set of the first apply, so that the empty list below speaks for the second
    // one alone.
    panel().clearCalls();

    EXPECT_EQ(controller().apply({kBuiltIn}), std::nullopt);
    EXPECT_TRUE(panel().calls().empty());
    EXPECT_EQ(stored(), static_cast<double>(0.6F));
}

// A set without the built-in display makes apply work as a restore when a level is pending: the
// panel goes from 0 to 0.6 and the key is removed.
TEST_F(BuiltInBrightnessTest, ApplyWithoutTheBuiltInDisplayPutsThePendingLevelBack)
{
    ASSERT_EQ(controller().apply({kBuiltIn}), std::nullopt);
    EXPECT_EQ(controller().apply({kExternal}), std::nullopt);
    EXPECT_EQ(panel().level(), 0.6F);
    EXPECT_FALSE(defaults.value(kKey).has_value());
    // Nothing pending: nothing more to do.
    panel().clearCalls();
    EXPECT_EQ(controller().apply({}), std::nullopt);
    EXPECT_TRUE(panel().calls().empty());
}

// What counts is a connected built-in screen, not its id in the set: without one, both applies
// return no notice and make no service call. Only restore reports the absence, and it keeps the
// level in the settings and in memory for later.
TEST_F(BuiltInBrightnessTest, WithoutABuiltInDisplayApplyDoesNothingAndRestoreKeepsThePendingLevel)
{
    defaults.preset(kKey, 0.4);
    screens.disconnectScreen(builtInScreen);

    EXPECT_EQ(controller().apply({kExternal}), std::nullopt);
    EXPECT_EQ(controller().apply({kExternal, kBuiltIn}), std::nullopt);
    EXPECT_EQ(controller().restore(), Notice(kDisplayAbsent, About::restoreFailed));
    EXPECT_TRUE(panel().calls().empty());
    // The double 0.4 is untouched. Writing back the single-precision copy would have left about
    // 0.400000006.
    EXPECT_EQ(stored(), 0.4);
    EXPECT_EQ(controller().snapshot().original(), 0.4F);
}

// The first apply finds no panel and must leave nothing pending, since a pending level would make
// the second apply do nothing. The controller is the same throughout, so it cannot rely on a
// screen looked up at construction.
TEST_F(BuiltInBrightnessTest, TheBuiltInDisplayIsLookedUpAgainAtEveryCall)
{
    const auto key = builtInScreen;
    screens.disconnectScreen(key);
    ASSERT_EQ(controller().apply({kBuiltIn}), std::nullopt);
    EXPECT_TRUE(panel().calls().empty());

    screens.connectScreen({kBuiltIn, "Built-in", {1920, 0, 1512, 982}, true, std::nullopt});
    EXPECT_EQ(controller().apply({kBuiltIn}), std::nullopt);
    EXPECT_EQ(panel().level(), 0.0F);
}

TEST_F(BuiltInBrightnessTest, ALevelLeftByAnEarlierRunIsPutBackAtStartUpAndThenRemoved)
{
    {
        ASSERT_EQ(controller().apply({kBuiltIn}), std::nullopt);
        ASSERT_EQ(panel().level(), 0.0F);
    }
    // The process ended while dimmed: a new controller over the same settings.
    auto secondServices = std::make_unique<sim::SimBacklightServices>();
    // The new services start at 0, as the dimmed panel was left, so the 0.6 expected below can
    // only come from the settings.
    secondServices->setLevel(0.0F);
    auto& second = *secondServices;
    // No machine id is passed, which matches the empty one of the fixture; both controllers thus
    // use the plain key.
    BuiltInBrightnessController restarted(defaults, screens, std::move(secondServices), *words);
    EXPECT_EQ(restarted.snapshot().original(), 0.6F);

    EXPECT_EQ(restarted.restore(), std::nullopt);
    EXPECT_EQ(second.level(), 0.6F);
    EXPECT_FALSE(defaults.value(kKey).has_value());
}

struct StoredCase {
    const char* name;
    sim::SimUserDefaults::Value value;
    std::optional<float> loaded;
    // GoogleTest prints a parameter through this function, so a failure shows the case's name
    // instead of the raw contents.
    friend void PrintTo(const StoredCase& test, std::ostream* out) { *out << test.name; }
};

class BuiltInBrightnessLoadTest : public BuiltInBrightnessTest,
                                  public ::testing::WithParamInterface<StoredCase> {};

TEST_P(BuiltInBrightnessLoadTest, LoadsOnlyALevelWithinRangeAndLeavesTheStoredValueAlone)
{
    defaults.preset(kKey, GetParam().value);
    EXPECT_EQ(controller().snapshot().original(), GetParam().loaded);
    EXPECT_EQ(defaults.value(kKey), GetParam().value);
    // Comparing values would miss a write of the same value; the count does not.
    EXPECT_EQ(defaults.writeCount(kKey), 0U);
}

// Both ends belong to the range: 0 and 1 are loaded, 1.5 and -0.1 are not. A stored 0 is a real
// level and distinct from nothing pending. Bytes that spell a number are still not a number.
INSTANTIATE_TEST_SUITE_P(
    Stored, BuiltInBrightnessLoadTest,
    ::testing::Values(StoredCase{"Above", 1.5, std::nullopt}, StoredCase{"Below", -0.1, std::nullopt},
                      StoredCase{"Text", sim::SimUserDefaults::bytes("0.5"), std::nullopt},
                      StoredCase{"Infinite", std::numeric_limits<double>::infinity(), std::nullopt},
                      StoredCase{"Zero", 0.0, 0.0F}, StoredCase{"One", 1.0, 1.0F},
                      StoredCase{"Inside", 0.75, 0.75F}),
    [](const auto& test) { return std::string(test.param.name); });

// The 1.5 is not loaded, so nothing counts as pending and apply takes the normal path: it reads
// 0.6, stores it over the 1.5 and dims.
TEST_F(BuiltInBrightnessTest, AnUnacceptableStoredValueIsReplacedByTheNextCapture)
{
    defaults.preset(kKey, 1.5);
    EXPECT_EQ(controller().apply({kBuiltIn}), std::nullopt);
    EXPECT_EQ(stored(), static_cast<double>(0.6F));
}

// The status is what a read reports, with 0 for success, and level is what it delivers. Either one
// can make the reading unusable.
struct UnreadableCase {
    const char* name;
    bool getMissing;
    platform::BacklightStatus status;
    float level;
    friend void PrintTo(const UnreadableCase& test, std::ostream* out) { *out << test.name; }
};

class BuiltInBrightnessUnreadableTest : public BuiltInBrightnessTest,
                                        public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(BuiltInBrightnessUnreadableTest, ReportsUnavailableAndStoresAndSetsNothing)
{
    // Both settings must precede panel(), which builds the controller from them.
    getMissing = GetParam().getMissing;
    backlight.setLevel(GetParam().level);
    panel().failGets(GetParam().status);

    EXPECT_EQ(controller().apply({kBuiltIn}), Notice(kUnavailable, About::brightness));
    EXPECT_FALSE(defaults.value(kKey).has_value());
    EXPECT_FALSE(controller().snapshot().original().has_value());
    // Allows for no recorded call at all, as well as for reads, but for no set.
    for (const Call& call : panel().calls()) {
        EXPECT_EQ(call.kind, Kind::get);
    }
}

// 1.0000001F rounds to the next float above 1, so the upper limit is checked without tolerance.
// Every ordered comparison with NaN is false, so a check written as below 0 or above 1 would let
// it through.
INSTANTIATE_TEST_SUITE_P(
    Read, BuiltInBrightnessUnreadableTest,
    ::testing::Values(UnreadableCase{"GetMissing", true, 0, 0.5F}, UnreadableCase{"FailingStatus", false, -1, 0.5F},
                      UnreadableCase{"NotANumber", false, 0, std::numeric_limits<float>::quiet_NaN()},
                      UnreadableCase{"Infinite", false, 0, std::numeric_limits<float>::infinity()},
                      UnreadableCase{"AboveOne", false, 0, 1.0000001F},
                      UnreadableCase{"BelowZero", false, 0, -0.1F}),
    [](const auto& test) { return std::string(test.param.name); });

// A failed set is not taken to mean that the panel is unchanged. The call to 0 fails with status
// 5, the level just read is set again, and since that succeeds the stored copy is dropped as well.
TEST_F(BuiltInBrightnessTest, AFailedDimmingIsPutBackAtOnceAndLeavesNothingPendingWhenThatWorks)
{
    panel().failNextSet(5);
    EXPECT_EQ(controller().apply({kBuiltIn}), Notice(kCouldNotDim, About::brightness));
    EXPECT_EQ(panel().calls(), (std::vector<Call>{{Kind::get, kBuiltIn, 0.6F, 0},
                                                 {Kind::set, kBuiltIn, 0.0F, 5},
                                                 {Kind::set, kBuiltIn, 0.6F, 0}}));
    EXPECT_FALSE(defaults.value(kKey).has_value());
    EXPECT_FALSE(controller().snapshot().original().has_value());
}

TEST_F(BuiltInBrightnessTest, WhenSettingFailsForGoodTheLevelStaysPendingAndEveryRestoreSaysSo)
{
    // Stays in force for every set until failSets(0), unlike failNextSet, so the attempt to put
    // the level back fails too.
    panel().failSets(5);
    EXPECT_EQ(controller().apply({kBuiltIn}), Notice(kCouldNotDim, About::brightness))
        << "not the message of the restoration after it";
    EXPECT_EQ(stored(), static_cast<double>(0.6F));

    EXPECT_EQ(controller().restore(), Notice(kCouldNotRestore, About::restoreFailed));
    // An empty set leads to the restoration as well, and a failure there is reported in the same
    // way.
    EXPECT_EQ(controller().apply({}), Notice(kCouldNotRestore, About::restoreFailed));
    EXPECT_EQ(stored(), static_cast<double>(0.6F));

    panel().failSets(0);
    EXPECT_EQ(controller().restore(), std::nullopt);
    EXPECT_EQ(panel().level(), 0.6F);
    EXPECT_FALSE(defaults.value(kKey).has_value());
}

// The read still works, so 0.6 is captured and stored before the missing function stops the
// dimming. The level stays pending because putting it back needs the same function.
TEST_F(BuiltInBrightnessTest, AMissingSetFunctionCannotDimNorRestore)
{
    setMissing = true;
    EXPECT_EQ(controller().apply({kBuiltIn}), Notice(kCouldNotDim, About::brightness));
    EXPECT_EQ(stored(), static_cast<double>(0.6F));
    EXPECT_EQ(controller().restore(), Notice(kCouldNotRestore, About::restoreFailed));
}

// Storing comes before dimming, so a refused write ends apply with the panel still at 0.6. The
// level must leave memory too: if it stayed pending, the later apply would take the panel for
// dimmed and do nothing.
TEST_F(BuiltInBrightnessTest, ALevelTheSettingsRefuseIsNotDimmedSoACrashCannotLoseIt)
{
    defaults.failWrites("The settings file is read-only.");
    EXPECT_EQ(controller().apply({kBuiltIn}), Notice("The settings file is read-only.", About::settings));
    EXPECT_EQ(panel().level(), 0.6F) << "the backlight stays where it was";
    EXPECT_EQ(controller().snapshot().original(), std::nullopt) << "nothing pending that only memory knows";
    EXPECT_EQ(controller().restore(), std::nullopt) << "nothing to put back";
    EXPECT_EQ(panel().level(), 0.6F);

    // Once the settings take writes again, the next blackout dims as usual.
    defaults.failWrites(std::nullopt);
    EXPECT_EQ(controller().apply({kBuiltIn}), std::nullopt);
    EXPECT_EQ(panel().level(), 0.0F);
    EXPECT_EQ(stored(), static_cast<double>(0.6F));
}

// Restore sets the backlight first and removes the key second, so a refused removal costs only the
// key. The notice is therefore of the settings kind, not restoreFailed.
TEST_F(BuiltInBrightnessTest, ASettingsStoreThatRefusesTheRemovalIsReportedAfterTheLevelIsBack)
{
    EXPECT_EQ(controller().apply({kBuiltIn}), std::nullopt);
    defaults.failWrites("The settings file is read-only.");
    EXPECT_EQ(controller().restore(), Notice("The settings file is read-only.", About::settings))
        << "the level is back, the key is not gone";
    EXPECT_EQ(panel().level(), 0.6F);
}

TEST_F(BuiltInBrightnessTest, TheLinuxTextsSpeakOfTheBuiltInScreen)
{
    words = &platform::PlatformWords::linuxDesktop();
    getMissing = true;
    EXPECT_EQ(controller().apply({kBuiltIn}),
              Notice("Built-in screen brightness control is unavailable. The black overlay still works.",
                     About::brightness));
    // The texts can be asked for directly, so these three need no failure staged for them.
    EXPECT_EQ(controller().couldNotDimText(),
              "Couldn’t dim the built-in screen backlight. The black overlay still works.");
    EXPECT_EQ(controller().couldNotRestoreText(), "Couldn’t restore built-in screen brightness. Use the "
                                                  "brightness keys; Lumerest will retry on its next launch.");
    EXPECT_EQ(controller().displayAbsentText(),
              "Built-in screen brightness will be restored when its display is available again.");
}

} // namespace
} // namespace lumerest::testing
