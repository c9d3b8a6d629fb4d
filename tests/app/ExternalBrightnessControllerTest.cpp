/*
 * Runs an ExternalBrightnessController against a simulated DDC layer, window server and settings
 * store, and checks the level a monitor ends at, the table stored under originalsKey and the
 * notice that comes back. The usual path is to plug monitors, perhaps preset that table, then call
 * apply() with the displays to black out; a dimmed monitor left out of that set gets its saved
 * level back. The table maps a monitor's identity to its level and is what one controller leaves
 * to the next, so a second controller on the same settings plays a later run. The last two tests
 * hold DDC transfers in a queue and let them run one at a time, which exposes the states between
 * reading, saving and writing.
 */
#include "Lumerest/ExternalBrightnessController.h"
#include "Lumerest/DdcTransfers.h"
#include "ddc/sim/SimDdcLayer.h"
#include "platform/sim/SimUserDefaults.h"
#include "platform/sim/SimWindowServer.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <memory>

namespace lumerest::testing {
namespace {

using Table = platform::UserDefaults::NumberDictionary;
using Direction = sim::SimDdcMonitor::Transfer::Direction;
using platform::Notice;
using About = platform::NoticeKind;
constexpr const char* kKey = ExternalBrightnessController::originalsKey;

// Monitors plugged in as screens and as DDC/CI devices at once; the controller is created on
// demand so that a test can leave settings behind as an earlier run would.
class ExternalBrightnessTest : public ::testing::Test {
protected:
    // Uses one display number for both the screen and the DDC device, which is how the two belong
    // together. Frames start 2000 apart and are 1920 wide, so number 2 covers 4000 to 5920 and
    // number 3 starts at 6000. Tests keep the returned reference while they plug in further
    // monitors, so it has to stay valid across later connections.
    sim::SimDdcMonitor& plug(DisplayID id, const std::string& name, const std::string& identity,
                             std::uint16_t brightness = 70, bool builtIn = false)
    {
        screenKeys[id] = screens.connectScreen(
            {id, name, {static_cast<double>(id) * 2000.0, 0, 1920, 1080}, builtIn, std::nullopt});
        return layer.connectMonitor(id, identity, brightness, 100);
    }
    // Takes away both halves that plug() added. The number must have been plugged before, as at()
    // throws for one without a screen key.
    void unplug(DisplayID id)
    {
        screens.disconnectScreen(screenKeys.at(id));
        layer.disconnectMonitor(id);
    }

    // The first call constructs the controller and later calls return that same object with what
    // it remembers. Settings meant to look like those of an earlier run must therefore be preset
    // before the first call.
    ExternalBrightnessController& controller()
    {
        if (!controller_) {
            controller_ = std::make_unique<ExternalBrightnessController>(defaults, screens);
        }
        return *controller_;
    }
    [[nodiscard]] std::optional<Table> stored() const { return defaults.dictionary(kKey); }
    static std::size_t transfersOf(const sim::SimDdcMonitor& monitor) { return monitor.transfers().size(); }

    sim::SimDdcLayer layer;
    // Declared after the layer it refers to, so it is destroyed while that layer still exists.
    ddc::LayerInstallation installation{layer};
    sim::SimUserDefaults defaults;
    sim::SimWindowServer screens;
    std::map<DisplayID, sim::SimWindowServer::ScreenKey> screenKeys;

private:
    // Last of the fixture's own members and so the first of them to be destroyed, while the
    // settings and screens it was constructed with are still there.
    std::unique_ptr<ExternalBrightnessController> controller_;
};

TEST_F(ExternalBrightnessTest, DimmingSavesTheLevelBeforeWritingZeroAndRestoringWritesItBack)
{
    auto& monitor = plug(2, "DELL U2720Q", "UUID-A", 70);

    EXPECT_EQ(controller().apply({2}), std::nullopt);
    EXPECT_EQ(monitor.brightness(), 0);
    EXPECT_EQ(stored(), (Table{{"UUID-A", 70}}));
    // Reading, saving and writing 0 cost a single write of the table for one monitor.
    EXPECT_EQ(defaults.writeCount(kKey), 1U);

    EXPECT_EQ(controller().apply({}), std::nullopt);
    EXPECT_EQ(monitor.brightness(), 70);
    EXPECT_FALSE(defaults.value(kKey).has_value()) << "the last entry takes the key with it";
    EXPECT_TRUE(controller().originals().empty());
}

TEST_F(ExternalBrightnessTest, TheLevelIsSavedBeforeZeroIsSentSoAFailedDimmingIsStillRestored)
{
    auto& monitor = plug(2, "DELL U2720Q", "UUID-A", 70);
    monitor.settleAt(5); // acknowledges, but ends up elsewhere

    const auto message = controller().apply({2});
    // A 0 that did not stick is of kind restoreFailed, because a level is now saved and waiting. A
    // level that could not even be read gives About::brightness instead.
    EXPECT_EQ(message, Notice(ExternalBrightnessController::cannotDimText(
                                  "Monitor reported brightness 5 after requesting 0"),
                              About::restoreFailed));
    EXPECT_EQ(stored(), (Table{{"UUID-A", 70}}));

    // The monitor takes what is written again, so the empty set can send the saved 70.
    monitor.settleAt(std::nullopt);
    EXPECT_EQ(controller().apply({}), std::nullopt);
    EXPECT_EQ(monitor.brightness(), 70);
}

// One screen name and whether the controller is expected to deal with a monitor of that name.
struct NameCase {
    const char* name;
    bool handled;
    // GoogleTest finds this by argument-dependent lookup and prints the name in failures instead
    // of the bytes of the struct.
    friend void PrintTo(const NameCase& test, std::ostream* out) { *out << test.name; }
};

// Joins the fixture's simulators with GetParam(), so that the test body runs once for each name.
class ExternalBrightnessNameTest : public ExternalBrightnessTest,
                                   public ::testing::WithParamInterface<NameCase> {};

TEST_P(ExternalBrightnessNameTest, OnlyNamesHoldingDellInAnyCaseAreReadOrWritten)
{
    auto& monitor = plug(2, GetParam().name, "UUID-A", 70);
    // The saved 40 differs from the monitor's 70, so a monitor that is ignored shows it by keeping
    // both numbers. For one that is handled, the first call counts it as dimmed because of the
    // entry, the second writes 40 back, and the third reads 40, saves it and writes 0.
    defaults.preset(kKey, Table{{"UUID-A", 40}});
    // Blacked out, then not: a monitor that is not ours is never touched either way.
    static_cast<void>(controller().apply({2}));
    static_cast<void>(controller().apply({}));
    static_cast<void>(controller().apply({2}));
    if (GetParam().handled) {
        EXPECT_GT(transfersOf(monitor), 0U);
        EXPECT_EQ(monitor.brightness(), 0);
    } else {
        EXPECT_EQ(transfersOf(monitor), 0U);
        EXPECT_EQ(monitor.brightness(), 70);
        EXPECT_EQ(stored(), (Table{{"UUID-A", 40}}));
    }
}

// The accepted names differ in letter case alone, while look-alike letters, an invisible character
// inside the word or a missing letter must not match. Test names are built from the index because
// GoogleTest allows no spaces or non-ASCII characters in them.
INSTANTIATE_TEST_SUITE_P(Names, ExternalBrightnessNameTest,
                         ::testing::Values(NameCase{"dell u2720q", true}, NameCase{"DELL U2720Q", true},
                                           NameCase{"My dElL screen", true}, NameCase{"LG UltraFine", false},
                                           NameCase{"\xEF\xBC\xA4\xEF\xBC\xA5\xEF\xBC\xAC\xEF\xBC\xAC U2720Q",
                                                    false},                 // full-width ＤＥＬＬ
                                           NameCase{"DE\xC2\xADLL", false}, // soft hyphen
                                           NameCase{"Del U2720Q", false}),
                         [](const auto& test) { return "Case" + std::to_string(test.index); });

TEST_F(ExternalBrightnessTest, ABuiltInOrNumberlessDellScreenIsIgnored)
{
    // The name would match and the display is in the blacked-out set, so being built in is the one
    // reason left for leaving it alone.
    auto& builtIn = plug(1, "Dell Latitude panel", "UUID-B", 60, true);
    // Connected directly, since plug() needs a display number and this screen has none. It has no
    // DDC device either; the controller has to pass over it without a notice.
    screens.connectScreen({std::nullopt, "DELL P2419H", {9000, 0, 1920, 1080}, false, std::nullopt});
    EXPECT_EQ(controller().apply({1}), std::nullopt);
    EXPECT_EQ(transfersOf(builtIn), 0U);
    EXPECT_FALSE(defaults.value(kKey).has_value());
}

TEST_F(ExternalBrightnessTest, AMonitorWithASavedLevelCountsAsDimmedAndGetsNoTransfer)
{
    // At 0 with 55 saved is the state an earlier run leaves when it ends while the monitor is
    // dimmed. Reading the level now would give 0 and, if saved, would replace the 55.
    auto& monitor = plug(2, "DELL U2720Q", "UUID-A", 0);
    defaults.preset(kKey, Table{{"UUID-A", 55}});
    EXPECT_EQ(controller().apply({2}), std::nullopt);
    EXPECT_EQ(transfersOf(monitor), 0U);
    EXPECT_EQ(controller().apply({}), std::nullopt);
    EXPECT_EQ(monitor.brightness(), 55) << "the level from the earlier run goes back";
}

TEST_F(ExternalBrightnessTest, ALevelSavedUnderTheMonitorsFormerIdentityIsPutBackOnce)
{
    auto& monitor = plug(2, "DELL U2720Q", "UUID-NEW", 0);
    // A second connected Dell without an entry under either identity: it must neither take one of
    // the saved levels nor count as the absent monitor.
    plug(3, "DELL P2419H", "UUID-OTHER", 40);
    // The entry under UUID-OLD can be matched to display 2 only through this property, as its
    // present identity is UUID-NEW.
    layer.displays().at(2).formerIdentity = ddc::PropertyValue::ofText("UUID-OLD");
    defaults.preset(kKey, Table{{"UUID-OLD", 55}, {"UUID-GONE", 20}});

    // The entry of a monitor not connected (and never named in this run) waits for it, saying so.
    const Notice away("The saved brightness of a Dell monitor will be restored when it is connected again.",
                      About::restoreFailed);
    EXPECT_EQ(controller().apply({}), away);
    EXPECT_EQ(monitor.brightness(), 55) << "the level an earlier version saved goes back";
    EXPECT_EQ(stored(), (Table{{"UUID-GONE", 20}})) << "and is gone; another monitor's entry stays";
    const std::size_t transfers = transfersOf(monitor);
    EXPECT_EQ(controller().apply({}), away);
    EXPECT_EQ(transfersOf(monitor), transfers) << "only once";
}

TEST_F(ExternalBrightnessTest, AMonitorBlackedOutWithALevelUnderItsFormerIdentityKeepsItUnderTheNewOne)
{
    auto& monitor = plug(2, "DELL U2720Q", "UUID-NEW", 0);
    layer.displays().at(2).formerIdentity = ddc::PropertyValue::ofText("UUID-OLD");
    defaults.preset(kKey, Table{{"UUID-OLD", 55}});

    EXPECT_EQ(controller().apply({2}), std::nullopt);
    EXPECT_EQ(transfersOf(monitor), 0U) << "it counts as dimmed already";
    // The entry moves from the old identity to the new one with its level unchanged, and this
    // needs no exchange with the monitor.
    EXPECT_EQ(stored(), (Table{{"UUID-NEW", 55}}));
    // The next start finds it under today's identity.
    ExternalBrightnessController next(defaults, screens);
    EXPECT_EQ(next.apply({}), std::nullopt);
    EXPECT_EQ(monitor.brightness(), 55);
    EXPECT_FALSE(defaults.value(kKey).has_value());
}

TEST_F(ExternalBrightnessTest, WhenTwoReadsFailTheLaterScreensMessageIsReturned)
{
    auto& first = plug(2, "DELL U2720Q", "UUID-A");
    auto& second = plug(3, "DELL P2419H", "UUID-B");
    // Reading a level over DDC/CI begins with writing a request, so refused writes make the read
    // of this monitor fail before there is a reply.
    first.failWrites(0xE00002CA);
    second.scriptReplies({sim::SimDdcMonitor::Reply::wrongChecksum});

    const auto message = controller().apply({2, 3});
    ASSERT_TRUE(message.has_value());
    // Searching backwards from position 0 can match at the start alone, which makes this a test
    // for a prefix. The remaining reply bytes in the middle of the message are not compared.
    EXPECT_EQ(
        message->text.rfind("Couldn’t read Dell brightness: Invalid DDC brightness reply [6e 88 02 00 10", 0),
        0U)
        << message->text;
    EXPECT_TRUE(message->text.ends_with("]. The black overlay still works.")) << message->text;
    // Neither level could be read, so there is nothing to save and neither monitor may be sent 0.
    EXPECT_FALSE(defaults.value(kKey).has_value());

    // The set passed to apply() is the same as before; only the order of the screens changes.
    // Display 2 now comes last and its message is the one returned, so the screens' order decides
    // and not the display numbers.
    screens.arrangeScreens({screenKeys.at(3), screenKeys.at(2)});
    second.scriptReplies({sim::SimDdcMonitor::Reply::wrongChecksum});
    EXPECT_EQ(controller().apply({2, 3}),
              Notice(ExternalBrightnessController::cannotReadText("DDC request failed (0xe00002ca)"),
                     About::brightness));
}

TEST_F(ExternalBrightnessTest, AMonitorWithoutIdentityIsReportedOnlyWhenBlackedOut)
{
    auto& monitor = plug(2, "DELL U2720Q", "UUID-A");
    layer.displays().at(2).identity = ddc::PropertyValue::missing();
    // With nothing blacked out no level has to be saved, so the missing identity is no reason for
    // a notice.
    EXPECT_EQ(controller().apply({}), std::nullopt);
    EXPECT_EQ(controller().apply({2}),
              Notice(ExternalBrightnessController::cannotIdentifyText, About::brightness));
    // Without an identity a level could not be stored under a key, so the monitor is not even
    // read.
    EXPECT_EQ(transfersOf(monitor), 0U);
}

TEST_F(ExternalBrightnessTest, ARestorationThatDoesNotStickKeepsTheEntryAndIsRetriedLater)
{
    auto& monitor = plug(2, "DELL U2720Q", "UUID-A", 70);
    ASSERT_EQ(controller().apply({2}), std::nullopt);
    // Drops the messages of the dimming, so that the first written message below belongs to the
    // restoration.
    monitor.clearTransfers();
    // One step away from the saved 70 is enough to fail: the level reported after the write has to
    // be equal, not just close.
    monitor.settleAt(69);

    EXPECT_EQ(controller().apply({}), Notice(ExternalBrightnessController::cannotRestoreText(
                                                 "Monitor reported brightness 69 after requesting 70"),
                                             About::restoreFailed));
    // The level shows up twice, as the fifth byte and mixed by XOR into the last one. For 70,
    // which is 0x46, the last byte is 0xA8 ^ 0x46 = 0xEE.
    EXPECT_EQ(monitor.writtenMessages().front(),
              (std::vector<std::uint8_t>{0x84, 0x03, 0x10, 0x00, 70, 0xA8 ^ 70}))
        << "the exact saved integer";
    EXPECT_EQ(stored(), (Table{{"UUID-A", 70}}));

    monitor.settleAt(std::nullopt);
    EXPECT_EQ(controller().apply({}), std::nullopt);
    EXPECT_FALSE(defaults.value(kKey).has_value());
}

TEST_F(ExternalBrightnessTest, AnEntryForAnAbsentMonitorSurvivesUntilItReturns)
{
    plug(2, "DELL U2720Q", "UUID-A", 70);
    plug(3, "DELL P2419H", "UUID-B", 30);
    ASSERT_EQ(controller().apply({2, 3}), std::nullopt);
    unplug(2);

    // Named as the system showed it when it was dimmed, also by a controller of the next run.
    const Notice away("The saved brightness of DELL U2720Q will be restored when it is connected again.",
                      About::restoreFailed);
    // The first round also restores the monitor still connected and removes its entry. The later
    // rounds find only the absent one and must give the same notice without using up its entry.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(controller().apply({}), away);
    }
    EXPECT_EQ(stored(), (Table{{"UUID-A", 70}})) << "the other entry was removed and the table rewritten";
    // This controller never saw the monitor, so the name in its notice can come only from the
    // settings.
    EXPECT_EQ(ExternalBrightnessController(defaults, screens).apply({}), away);

    // The entry is found by identity, which is the same, although the display number went from 2
    // to 4.
    auto& back = plug(4, "DELL U2720Q", "UUID-A", 0); // same monitor, another display number
    EXPECT_EQ(controller().apply({}), std::nullopt);
    EXPECT_EQ(back.brightness(), 70);
    EXPECT_FALSE(defaults.value(kKey).has_value());
    EXPECT_FALSE(defaults.value(ExternalBrightnessController::namesKey).has_value())
        << "its name goes with it";
}

TEST_F(ExternalBrightnessTest, OnlyWholeLevelsAMonitorCanReportAreLoadedAndTheOthersGoIntoACopy)
{
    // Both ends of the range are usable: 0 and 65535, the largest value 16 bits hold. A fraction,
    // a negative number, 70000 and infinity are not, and have to be refused before a conversion to
    // an integer could change them.
    const Table stored{{"half", 12.5},   {"negative", -1},
                       {"large", 70000}, {"infinite", std::numeric_limits<double>::infinity()},
                       {"zero", 0},      {"top", 65535}};
    defaults.preset(kKey, stored);
    EXPECT_EQ(controller().originals(), (std::map<std::string, std::uint16_t>{{"top", 65535}, {"zero", 0}}));
    // Nothing is lost: the table as it was is in a copy, and the table is written once without
    // the entries left out, so the next start neither names them nor copies again.
    ASSERT_EQ(defaults.copies().size(), 1U);
    // The copy holds the table with all six entries, the refused ones included.
    EXPECT_EQ(defaults.copies()[0].at(kKey), sim::SimUserDefaults::Value(stored));
    EXPECT_EQ(defaults.value(kKey), sim::SimUserDefaults::Value(Table{{"top", 65535}, {"zero", 0}}));
    // The user hears once which saved levels were left out, and where they are kept.
    EXPECT_EQ(controller().apply({}),
              Notice("Lumerest left out the saved Dell brightness for “half”, “infinite”, “large” "
                     "and “negative”: a monitor’s level is a whole number from 0 to 65535. "
                     "The settings as they were are kept in copy 1.",
                     About::settings));
    // The two usable entries are of monitors not connected: that is said from then on.
    const Notice away(
        "The saved brightness of 2 Dell monitors will be restored when they are connected again.",
        About::restoreFailed);
    EXPECT_EQ(controller().apply({}), away);
    ExternalBrightnessController next(defaults, screens);
    EXPECT_EQ(next.apply({}), away);
    EXPECT_EQ(defaults.copies().size(), 1U);
}

TEST_F(ExternalBrightnessTest, EntriesLeftOutStayStoredWhenNoCopyCanBeKept)
{
    const Table stored{{"large", 70000}, {"top", 65535}};
    defaults.preset(kKey, stored);
    defaults.failWrites("The disk is full.");
    // Memory and settings differ from here on: the controller works with the usable entry alone,
    // while the stored table keeps both.
    EXPECT_EQ(controller().originals(), (std::map<std::string, std::uint16_t>{{"top", 65535}}));
    EXPECT_EQ(defaults.writeCount(kKey), 0U) << "no write may drop what no copy holds";
    EXPECT_EQ(defaults.value(kKey), sim::SimUserDefaults::Value(stored));
    EXPECT_EQ(controller().apply({}),
              Notice("Lumerest left out the saved Dell brightness for “large”: a monitor’s level is "
                     "a whole number from 0 to 65535. No copy of the settings could be kept "
                     "(The disk is full.).",
                     About::settings));
}

TEST_F(ExternalBrightnessTest, AKeyThatHoldsNoTableLoadsAsNothingSaved)
{
    defaults.preset(kKey, 70.0);
    EXPECT_TRUE(controller().originals().empty());
    defaults.preset(kKey, sim::SimUserDefaults::bytes("{\"UUID-A\": 70}"));
    // controller() would return the object built above, which has already met the number; loading
    // the bytes takes a new one.
    ExternalBrightnessController again(defaults, screens);
    EXPECT_TRUE(again.originals().empty());
}

TEST_F(ExternalBrightnessTest, AMonitorWhoseLevelTheSettingsRefuseStaysLitSoACrashCannotLoseIt)
{
    auto& first = plug(2, "DELL U2720Q", "UUID-A", 70);
    auto& second = plug(3, "DELL P2419H", "UUID-B", 40);
    defaults.failWrites("The settings file is read-only.");
    // Two monitors are refused for the same cause, and one notice tells of it.
    EXPECT_EQ(controller().apply({2, 3}), Notice("The settings file is read-only.", About::settings));
    EXPECT_EQ(first.brightness(), 70);
    EXPECT_EQ(second.brightness(), 40);
    EXPECT_TRUE(controller().originals().empty()) << "nothing pending that only memory knows";
    // No level was kept for either monitor, so there is nothing to restore and nothing to report.
    EXPECT_EQ(controller().apply({}), std::nullopt);

    // Lifts the refusal. Both monitors are still lit and without an entry, so this dimming reads
    // 70 and 40 afresh.
    defaults.failWrites(std::nullopt);
    EXPECT_EQ(controller().apply({2, 3}), std::nullopt);
    EXPECT_EQ(first.brightness(), 0);
    EXPECT_EQ(second.brightness(), 0);
    EXPECT_EQ(stored(), (Table{{"UUID-A", 70}, {"UUID-B", 40}}));
}

TEST_F(ExternalBrightnessTest, ARefusedTableLeavesTheMonitorsDimmedEarlierAsTheyAre)
{
    auto& first = plug(2, "DELL U2720Q", "UUID-A", 70);
    auto& second = plug(3, "DELL P2419H", "UUID-B", 40);
    EXPECT_EQ(controller().apply({2}), std::nullopt);
    defaults.failWrites("The settings file is read-only.");
    EXPECT_EQ(controller().apply({2, 3}), Notice("The settings file is read-only.", About::settings));
    EXPECT_EQ(first.brightness(), 0) << "its level is on disk";
    EXPECT_EQ(second.brightness(), 40);
    // UUID-B must not stay in memory after its save was refused; UUID-A, saved by the earlier
    // call, must not be dropped along with it.
    EXPECT_EQ(controller().originals(), (std::map<std::string, std::uint16_t>{{"UUID-A", 70}}));

    // The restoration puts the saved monitor back; the refused removal is reported.
    EXPECT_EQ(controller().apply({}), Notice("The settings file is read-only.", About::settings));
    // The monitor gets its level although the settings cannot be changed at that moment.
    EXPECT_EQ(first.brightness(), 70);
}

} // namespace
} // namespace lumerest::testing

namespace lumerest::testing {
namespace {

// Transfers held until the test lets each one run, and its result come back, in turn.
class SteppedTransfers final : public DdcTransfers {
public:
    // Runs neither function and just queues the pair, so a caller returns before a monitor is
    // spoken to.
    void run(std::function<void()> transfer, std::function<void()> done) override
    {
        queue_.emplace_back(std::move(transfer), std::move(done));
    }
    // Empties the queue but drops the second function of each pair, so work that would have been
    // started by a result is not started here.
    void wait() override
    {
        // The thread finishes what it was given; the results are not heard of any more.
        while (!queue_.empty()) {
            auto transfer = std::move(queue_.front().first);
            queue_.pop_front();
            transfer();
        }
    }
    [[nodiscard]] bool idle() const { return queue_.empty(); }
    void step()
    {
        // On failure this returns from step() alone, and the test goes on. GoogleTest's fatal
        // assertions need a function returning void, which is why step() returns nothing.
        ASSERT_FALSE(queue_.empty());
        auto [transfer, done] = std::move(queue_.front());
        // The pair is moved out and removed before either function runs. done() may call run() for
        // the next transfer, which then joins the queue behind those already waiting.
        queue_.pop_front();
        transfer();
        done();
    }

private:
    std::deque<std::pair<std::function<void()>, std::function<void()>>> queue_;
};

class ExternalBrightnessOffThreadTest : public ExternalBrightnessTest {
protected:
    // Hands over the transfers and the reporter at every call, also in the middle of a pass, so
    // receiving them again must not disturb what is under way.
    ExternalBrightnessController& threaded()
    {
        controller().useTransfers(transfers,
                                  [this](Notice notice) { reported.push_back(std::move(notice)); });
        return controller();
    }
    SteppedTransfers transfers;
    std::vector<Notice> reported;
};

TEST_F(ExternalBrightnessOffThreadTest, ApplyReturnsAtOnceAndARestoreAskedDuringADimmingFollowsItInOrder)
{
    auto& first = plug(2, "DELL U2720Q", "UUID-A", 70);
    auto& second = plug(3, "DELL P2419H", "UUID-B", 50);
    EXPECT_EQ(threaded().apply({2, 3}), std::nullopt);
    EXPECT_EQ(transfersOf(first), 0U) << "nothing talks to a monitor inside apply()";

    // One step is a transfer plus its result: the read gives 70, the result saves it, and the 0 is
    // queued for the next step.
    transfers.step(); // the first one's level read
    EXPECT_EQ(stored(), (Table{{"UUID-A", 70}}));
    EXPECT_EQ(first.brightness(), 70) << "saved before 0 goes out";
    transfers.step();
    EXPECT_EQ(first.brightness(), 0);

    // Asked for while the second one's level is being read: that dimming ends first.
    EXPECT_EQ(threaded().apply({}), std::nullopt);
    transfers.step();
    // The restoration is already asked for, yet the second level is still saved and its 0 still
    // sent, so no monitor is left halfway.
    EXPECT_EQ(stored(), (Table{{"UUID-A", 70}, {"UUID-B", 50}}));
    transfers.step();
    EXPECT_EQ(second.brightness(), 0);
    // The dimming is over and the restoration begins, in the same order: 70 to the first monitor,
    // then 50 to the second.
    transfers.step();
    EXPECT_EQ(first.brightness(), 70);
    transfers.step();
    EXPECT_EQ(second.brightness(), 50);
    EXPECT_TRUE(transfers.idle());
    EXPECT_FALSE(defaults.value(kKey).has_value());
    EXPECT_TRUE(reported.empty());
}

TEST_F(ExternalBrightnessOffThreadTest, AFailureComesBackLaterAndTheEndOfTheProcessFinishesOnItsOwnThread)
{
    auto& silent = plug(2, "DELL U2720Q", "UUID-A", 70);
    auto& other = plug(3, "DELL P2419H", "UUID-B", 50);
    silent.failWrites(ddc::kIOReturnError);
    EXPECT_EQ(threaded().apply({2, 3}), std::nullopt);
    transfers.step();
    ASSERT_EQ(reported.size(), 0U) << "told once the pass is over";
    // The failure of the first monitor does not end the pass; the second is read, saved and has
    // its 0 queued.
    transfers.step(); // the second one's read
    EXPECT_EQ(stored(), (Table{{"UUID-B", 50}}));

    // The process ends with the second one's 0 under way: it finishes, then the restore runs here.
    EXPECT_EQ(threaded().apply({}), std::nullopt);
    // No step() follows, so only wait() can have emptied the queue that idle() checks below. The
    // waiting 0 goes out there, and the 50 is then written without passing through a step.
    const Message unfinished = controller().finish();
    ASSERT_TRUE(unfinished.has_value()) << "the stopped pass's failure is told by finish()";
    EXPECT_EQ(unfinished->text.rfind("Couldn’t read Dell brightness: ", 0), 0U) << unfinished->text;
    EXPECT_EQ(unfinished->kind, About::brightness);
    EXPECT_EQ(other.brightness(), 50);
    EXPECT_FALSE(defaults.value(kKey).has_value());
    EXPECT_TRUE(transfers.idle());
}

} // namespace
} // namespace lumerest::testing
