/*
 * Checks how power assertions turn into inhibit requests on D-Bus, using mock logind, ScreenSaver
 * and GNOME services on buses private to the test. A test starts the mocks it wants, builds a
 * manager on new connections to those buses, takes an assertion, and compares the returned status
 * and id with what the mocks recorded. Status 0 means success; failures come back as dbusStatus or
 * powerStatus values and leave the id at 0. The mocks have to be running before the assertion is
 * requested, since a service that was not started is itself one of the tested cases.
 */
#include "platform/linux/LinuxPowerManager.h"

#include "platform/linux/DbusStatus.h"
#include "tests/linux/MockServices.h"
#include "tests/linux/PrivateBuses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace lumerest::linuxdesktop {
namespace {

using platform::AssertionID;
using platform::AssertionLevel;
using platform::PowerStatus;
using testing::MockServices;
using testing::PrivateBuses;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* systemReason = "Lumerest is keeping your tasks running";
constexpr const char* displayReason = "Lumerest is keeping your display session awake";

class LinuxPowerManagerTest : public ::testing::Test {
protected:
    // Must stay above mocks: members are built in this order and mocks takes a reference to buses,
    // and on teardown mocks goes first while the buses still exist.
    PrivateBuses buses;
    MockServices mocks{buses};

    // Gives every call its own pair of connections. The timeout matters only to the test with a
    // hanging service, which shortens it.
    [[nodiscard]] LinuxPowerManager manager(std::chrono::milliseconds timeout = LinuxPowerManager::defaultTimeout)
    {
        return LinuxPowerManager(buses.connect(true), buses.connect(false), nullptr, timeout);
    }
};

TEST_F(LinuxPowerManagerTest, systemSleepIsAnIdleBlockLockHeldUntilReleased)
{
    mocks.startLogind();
    auto power = manager();
    // Starts at 0, the value that stands for no assertion, so a non-zero id afterwards shows that
    // createAssertion wrote one.
    AssertionID id = 0;
    ASSERT_EQ(power.createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, id), 0);
    EXPECT_NE(id, 0U);
    // In logind's order: what, who, why and mode. The "block" mode holds the lock against idling
    // until it is released, where "delay" would only postpone it.
    EXPECT_THAT(mocks.logindInhibitors(),
                ElementsAre(MockServices::LogindInhibitor{"idle", "Lumerest", systemReason, "block"}));

    ASSERT_EQ(power.releaseAssertion(id), 0);
    // A logind lock ends when its file descriptor is closed, and the other process notices that in
    // its own time, so the list is polled instead of read once.
    EXPECT_TRUE(PrivateBuses::waitUntil([&] { return mocks.logindInhibitors().empty(); }));
    // The first release forgets the id, so repeating it reports notFound and cannot end someone
    // else's assertion.
    EXPECT_EQ(power.releaseAssertion(id), platform::powerStatus::notFound);
}

TEST_F(LinuxPowerManagerTest, displaySleepInhibitsEveryDesktopServiceAndGivesEachBack)
{
    mocks.startScreenSaver();
    mocks.startGnome();
    auto power = manager();
    AssertionID id = 0;
    // One assertion fans out to both services, yet the caller gets a single id that has to cover
    // both.
    ASSERT_EQ(power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id), 0);
    EXPECT_THAT(mocks.screenSaverInhibitors(), ElementsAre(std::pair<std::string, std::string>{"Lumerest", displayReason}));
    // Flag 8: the session is not to be marked idle.
    EXPECT_THAT(mocks.gnomeCalls(QStringLiteral("Inhibit")),
                ElementsAre(std::vector<std::string>{"Lumerest", "0", displayReason, "8"}));

    ASSERT_EQ(power.releaseAssertion(id), 0);
    // Read without polling, so the entry has to be gone by the time releaseAssertion returns.
    EXPECT_THAT(mocks.screenSaverInhibitors(), IsEmpty());
    // GNOME's Uninhibit takes the cookie that Inhibit answered with; 42 is the cookie expected
    // back here.
    EXPECT_THAT(mocks.gnomeCalls(QStringLiteral("Uninhibit")), ElementsAre(std::vector<std::string>{"42"}));
}

TEST_F(LinuxPowerManagerTest, bothAssertionsAreIndependent)
{
    mocks.startLogind();
    mocks.startScreenSaver();
    auto power = manager();
    AssertionID system = 0;
    AssertionID display = 0;
    ASSERT_EQ(power.createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, system), 0);
    ASSERT_EQ(power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, display), 0);
    // With equal ids, releasing one assertion could end the other.
    EXPECT_NE(system, display);

    ASSERT_EQ(power.releaseAssertion(display), 0);
    EXPECT_THAT(mocks.screenSaverInhibitors(), IsEmpty());
    // Only the display assertion was released, so the logind lock taken first must still be there.
    EXPECT_EQ(mocks.logindInhibitors().size(), 1U);
}

// How the ScreenSaver mock behaves in a row: not started at all, answering normally, refusing with
// a standard D-Bus error, or failing with an error name outside the standard set.
enum class ScreenSaver { absent, working, refusing, failingOddly };

struct DisplayCase {
    const char* name;
    ScreenSaver screenSaver;
    bool gnome;
    // 0 for success. It also selects the follow-up checks: a usable id on success, an untouched id
    // otherwise.
    PowerStatus expected;
};

// The first base brings the buses and mocks, the second only adds GetParam(), so the two can be
// combined without a second test base class.
class DisplayAssertionTest : public LinuxPowerManagerTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayAssertionTest, countsAsTakenWhenAnyServiceInhibitedAndFailsOnlyWhenNoneDid)
{
    const DisplayCase& c = GetParam();
    switch (c.screenSaver) {
    case ScreenSaver::absent: break;
    case ScreenSaver::working: mocks.startScreenSaver(); break;
    case ScreenSaver::refusing: mocks.startScreenSaver(R"({"refuse": "org.freedesktop.DBus.Error.AccessDenied"})"); break;
    case ScreenSaver::failingOddly: mocks.startScreenSaver(R"({"refuse": "org.example.Broken"})"); break;
    }
    if (c.gnome) {
        mocks.startGnome();
    }
    auto power = manager();
    AssertionID id = 0;
    EXPECT_EQ(power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id),
              c.expected);
    // A success must hand out an id that can be released, even if just one of the services took
    // part. A failure must leave the caller's 0 alone.
    if (c.expected == 0) {
        EXPECT_NE(id, 0U);
        EXPECT_EQ(power.releaseAssertion(id), 0);
    } else {
        EXPECT_EQ(id, 0U);
    }
}

// The rows fix which status wins. A refusing ScreenSaver with GNOME running gives 0, because one
// inhibitor is enough. The same refusal without GNOME gives accessDenied and not serviceMissing,
// although GNOME is absent too.
INSTANTIATE_TEST_SUITE_P(
    Services, DisplayAssertionTest,
    ::testing::Values(DisplayCase{"screenSaverOnly", ScreenSaver::working, false, 0},
                      DisplayCase{"gnomeOnly", ScreenSaver::absent, true, 0},
                      DisplayCase{"screenSaverRefusesGnomeWorks", ScreenSaver::refusing, true, 0},
                      DisplayCase{"nothing", ScreenSaver::absent, false, dbusStatus::serviceMissing},
                      DisplayCase{"screenSaverRefuses", ScreenSaver::refusing, false, dbusStatus::accessDenied},
                      DisplayCase{"screenSaverFailsOddly", ScreenSaver::failingOddly, false, dbusStatus::otherError}),
    [](const ::testing::TestParamInfo<DisplayCase>& c) { return std::string(c.param.name); });

TEST_F(LinuxPowerManagerTest, aServiceThatNeverAnswersFailsWithinTheTimeLimit)
{
    mocks.startScreenSaver(R"({"hang": true})");
    // 300 ms keeps the test from sitting through the default timeout while the mock stays silent.
    auto power = manager(std::chrono::milliseconds(300));
    AssertionID id = 0;
    EXPECT_EQ(power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id),
              dbusStatus::noReply);
}

TEST_F(LinuxPowerManagerTest, aMissingLogindOrNoBusAtAllIsAFailureStatusNotACrash)
{
    // No mock was started: the bus works, but nobody owns logind's name on it.
    auto power = manager();
    AssertionID id = 0;
    EXPECT_EQ(power.createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, id),
              dbusStatus::serviceMissing);

    // A QDBusConnection made from a name that was never registered is a disconnected one, which
    // stands in for a machine without a bus.
    LinuxPowerManager offline(QDBusConnection(QStringLiteral("nowhere")), QDBusConnection(QStringLiteral("nowhere")),
                              nullptr);
    EXPECT_EQ(offline.createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, id),
              dbusStatus::noBus);
    EXPECT_EQ(offline.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id),
              dbusStatus::noBus);
    // The same id went through all three failures, so one check at the end covers them.
    EXPECT_EQ(id, 0U);
}

TEST_F(LinuxPowerManagerTest, releasingAfterTheScreenSaverWentAwaySucceeds)
{
    const pid_t screenSaver = mocks.startScreenSaver();
    auto power = manager();
    AssertionID id = 0;
    ASSERT_EQ(power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id), 0);
    buses.stop(screenSaver, false, MockServices::screenSaver);
    // The inhibitor ended together with the service that kept it, so there is nothing left to give
    // back and the release counts as done. The id is forgotten as well, as the next call shows.
    EXPECT_EQ(power.releaseAssertion(id), 0);
    EXPECT_EQ(power.releaseAssertion(id), platform::powerStatus::notFound);
}

TEST_F(LinuxPowerManagerTest, badArgumentsAreRefusedBeforeAnyRequest)
{
    // logind is running here so that the empty inhibitor list at the end means that no request was
    // made, and not that nobody was there to record it.
    mocks.startLogind();
    auto power = manager();
    struct Case {
        const char* type;
        const char* name;
    };
    // An empty type, a type the manager does not offer, and a known type with an empty reason.
    for (const Case& c : {Case{"", systemReason}, Case{"PreventSystemSleep", systemReason},
                          Case{LinuxPowerManager::systemSleepType, ""}}) {
        AssertionID id = 0;
        EXPECT_EQ(power.createAssertion(c.type, AssertionLevel::on, c.name, id), platform::powerStatus::badArgument)
            << c.type << "/" << c.name;
        EXPECT_EQ(id, 0U);
    }
    EXPECT_THAT(mocks.logindInhibitors(), IsEmpty());
    // No assertion was created in this test, so 77 cannot be a known id.
    EXPECT_EQ(power.releaseAssertion(77), platform::powerStatus::notFound);
}

} // namespace
} // namespace lumerest::linuxdesktop
