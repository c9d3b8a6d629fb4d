/*
 * Runs LinuxPowerManager against private D-Bus buses with mock services on them, and in the last
 * test also against an X server started for it. A system-sleep assertion becomes a lock from
 * logind on the system bus; a display-sleep assertion becomes inhibitions from the ScreenSaver and
 * GNOME services on the session bus, plus a hold on a display server if one was passed in. The
 * tests create and release assertions by id and read from the mocks what is held at that moment. A
 * mock that was not started counts as a missing service, so what a test starts, and when, is part
 * of its case.
 */
#include "platform/freedesktop/LinuxPowerManager.h"

#include "platform/freedesktop/DbusStatus.h"
#include "platform/x11/X11ScreenSaverSuspension.h"
#include "tests/support/MockServices.h"
#include "tests/support/PrivateBuses.h"

#include <QCoreApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/screensaver.h>

namespace lumerest::freedesktop {
namespace {

using platform::AssertionID;
using platform::AssertionLevel;
using platform::PowerStatus;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::MockServices;
using testing::PrivateBuses;

// The two reasons differ so that a mock's list shows which kind of assertion an inhibition belongs
// to.
constexpr const char* systemReason = "Lumerest is keeping your tasks running";
constexpr const char* displayReason = "Lumerest is keeping your display session awake";

class LinuxPowerManagerTest : public ::testing::Test {
protected:
    // The mocks are built on the buses, so the buses come first and are destroyed last.
    PrivateBuses buses;
    MockServices mocks{buses};

    // Connects to the system bus (true) and the session bus (false) and passes no display server,
    // which leaves the D-Bus services as the only way to hold the display. The manager is built
    // directly in the caller's variable, without a copy or move.
    [[nodiscard]] LinuxPowerManager
    manager(std::chrono::milliseconds timeout = LinuxPowerManager::defaultTimeout)
    {
        return LinuxPowerManager(buses.connect(true), buses.connect(false), nullptr, timeout);
    }
};

TEST_F(LinuxPowerManagerTest, systemSleepIsAnIdleBlockLockHeldUntilReleased)
{
    mocks.startLogind();
    auto power = manager();
    AssertionID id = 0;
    ASSERT_EQ(power.createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, id),
              0);
    // Zero is kept for "no assertion", as the failure tests below check.
    EXPECT_NE(id, 0U);
    // What is blocked, who asks, why, and the mode; "block" holds idling off for as long as the
    // lock exists.
    EXPECT_THAT(mocks.logindInhibitors(),
                ElementsAre(MockServices::LogindInhibitor{"idle", "Lumerest", systemReason, "block"}));

    ASSERT_EQ(power.releaseAssertion(id), 0);
    // A logind lock is a file descriptor and ends when that is closed. No answer comes back to
    // wait for, so the mock is polled.
    EXPECT_TRUE(PrivateBuses::waitUntil([&] { return mocks.logindInhibitors().empty(); }));
    // An id is good for one release; after that it is unknown.
    EXPECT_EQ(power.releaseAssertion(id), platform::powerStatus::notFound);
}

TEST_F(LinuxPowerManagerTest, displaySleepInhibitsEveryDesktopServiceAndGivesEachBack)
{
    mocks.startScreenSaver();
    mocks.startGnome();
    auto power = manager();
    AssertionID id = 0;
    ASSERT_EQ(
        power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id), 0);
    EXPECT_THAT(mocks.screenSaverInhibitors(),
                ElementsAre(std::pair<std::string, std::string>{"Lumerest", displayReason}));
    // Flag 8: the session is not to be marked idle.
    EXPECT_THAT(mocks.gnomeCalls(QStringLiteral("Inhibit")),
                ElementsAre(std::vector<std::string>{"Lumerest", "0", displayReason, "8"}));

    ASSERT_EQ(power.releaseAssertion(id), 0);
    EXPECT_THAT(mocks.screenSaverInhibitors(), IsEmpty());
    // Uninhibit takes the cookie that Inhibit answered with, so the manager has to keep it with
    // the assertion.
    EXPECT_THAT(mocks.gnomeCalls(QStringLiteral("Uninhibit")), ElementsAre(std::vector<std::string>{"42"}));
}

TEST_F(LinuxPowerManagerTest, bothAssertionsAreIndependent)
{
    mocks.startLogind();
    mocks.startScreenSaver();
    auto power = manager();
    AssertionID system = 0;
    AssertionID display = 0;
    ASSERT_EQ(
        power.createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, system),
        0);
    ASSERT_EQ(power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason,
                                    display),
              0);
    EXPECT_NE(system, display);

    // Releasing the display must not touch the lock from logind, which is still there two lines
    // on.
    ASSERT_EQ(power.releaseAssertion(display), 0);
    EXPECT_THAT(mocks.screenSaverInhibitors(), IsEmpty());
    EXPECT_EQ(mocks.logindInhibitors().size(), 1U);
}

// How the ScreenSaver mock behaves: not on the bus, granting, refusing with a well-known D-Bus
// error, or failing with an error name that has no status of its own.
enum class ScreenSaver { absent, working, refusing, failingOddly };

struct DisplayCase {
    const char* name;
    ScreenSaver screenSaver;
    bool gnome;
    // 0 when the assertion is to be taken, otherwise the status that createAssertion returns.
    PowerStatus expected;
};

class DisplayAssertionTest : public LinuxPowerManagerTest,
                             public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(DisplayAssertionTest, countsAsTakenWhenAnyServiceInhibitedAndFailsOnlyWhenNoneDid)
{
    const DisplayCase& c = GetParam();
    switch (c.screenSaver) {
    case ScreenSaver::absent:
        break;
    case ScreenSaver::working:
        mocks.startScreenSaver();
        break;
    case ScreenSaver::refusing:
        // The mock answers with the D-Bus error named here.
        mocks.startScreenSaver(R"({"refuse": "org.freedesktop.DBus.Error.AccessDenied"})");
        break;
    case ScreenSaver::failingOddly:
        mocks.startScreenSaver(R"({"refuse": "org.example.Broken"})");
        break;
    }
    if (c.gnome) {
        mocks.startGnome();
    }
    auto power = manager();
    AssertionID id = 0;
    EXPECT_EQ(
        power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id),
        c.expected);
    // An id goes with success alone: a taken assertion has one that can be released, a failed one
    // leaves the caller's variable at 0.
    if (c.expected == 0) {
        EXPECT_NE(id, 0U);
        EXPECT_EQ(power.releaseAssertion(id), 0);
    } else {
        EXPECT_EQ(id, 0U);
    }
}

// One grant is enough, so a refusing ScreenSaver beside a working GNOME gives 0. With no service
// at all the status is "unavailable", while a service that is there and refuses passes on its own
// error: accessDenied for the known name, otherError for the unknown one.
INSTANTIATE_TEST_SUITE_P(
    Services, DisplayAssertionTest,
    ::testing::Values(
        DisplayCase{"screenSaverOnly", ScreenSaver::working, false, 0},
        DisplayCase{"gnomeOnly", ScreenSaver::absent, true, 0},
        DisplayCase{"screenSaverRefusesGnomeWorks", ScreenSaver::refusing, true, 0},
        DisplayCase{"nothing", ScreenSaver::absent, false, platform::powerStatus::unavailable},
        DisplayCase{"screenSaverRefuses", ScreenSaver::refusing, false, dbusStatus::accessDenied},
        DisplayCase{"screenSaverFailsOddly", ScreenSaver::failingOddly, false, dbusStatus::otherError}),
    [](const ::testing::TestParamInfo<DisplayCase>& c) { return std::string(c.param.name); });

TEST_F(LinuxPowerManagerTest, aServiceThatNeverAnswersFailsWithinTheTimeLimit)
{
    mocks.startScreenSaver(R"({"hang": true})");
    // A short limit in place of the default one, because this call waits until the time is up.
    auto power = manager(std::chrono::milliseconds(300));
    AssertionID id = 0;
    EXPECT_EQ(
        power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id),
        dbusStatus::noReply);
}

TEST_F(LinuxPowerManagerTest, aHungScreenSaverDoesNotUndoWhatGnomeGranted)
{
    mocks.startScreenSaver(R"({"hang": true})");
    mocks.startGnome();
    auto power = manager(std::chrono::milliseconds(300));
    AssertionID id = 0;
    ASSERT_EQ(
        power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id), 0);
    EXPECT_EQ(mocks.gnomeCalls(QStringLiteral("Inhibit")).size(), 1U);
    // The release succeeds although the ScreenSaver never answered, and GNOME gets its cookie
    // back.
    EXPECT_EQ(power.releaseAssertion(id), 0);
    EXPECT_THAT(mocks.gnomeCalls(QStringLiteral("Uninhibit")), ElementsAre(std::vector<std::string>{"42"}));
}

TEST_F(LinuxPowerManagerTest, aMissingLogindOrNoBusAtAllIsAFailureStatusNotACrash)
{
    auto power = manager();
    AssertionID id = 0;
    // A system-sleep assertion has logind as its one source, so its absence is reported as
    // serviceMissing, not as the "unavailable" of the display.
    EXPECT_EQ(power.createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, id),
              dbusStatus::serviceMissing);

    // No connection was ever opened under this name, so Qt hands out one that is not connected.
    LinuxPowerManager offline(QDBusConnection(QStringLiteral("nowhere")),
                              QDBusConnection(QStringLiteral("nowhere")), nullptr);
    EXPECT_EQ(
        offline.createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, id),
        dbusStatus::noBus);
    EXPECT_EQ(
        offline.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id),
        dbusStatus::noBus);
    // Still 0 after three failed attempts that shared this variable.
    EXPECT_EQ(id, 0U);
}

TEST_F(LinuxPowerManagerTest, releasingAfterTheScreenSaverWentAwaySucceeds)
{
    // The process id is kept so that the test can stop this mock while the assertion is held.
    const pid_t screenSaver = mocks.startScreenSaver();
    auto power = manager();
    AssertionID id = 0;
    ASSERT_EQ(
        power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id), 0);
    buses.stop(screenSaver, false, MockServices::screenSaver);
    // A service that is gone holds nothing any more, so there is nothing left to fail at. The id
    // is used up all the same.
    EXPECT_EQ(power.releaseAssertion(id), 0);
    EXPECT_EQ(power.releaseAssertion(id), platform::powerStatus::notFound);
}

// Every answer the manager's connection has received so far has been handled once this returns:
// the bus answers in order, and the handling is queued on the event loop.
void settle(QDBusConnection& connection)
{
    (void)connection.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    // The second pass handles events that the first one put in the queue.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

TEST_F(LinuxPowerManagerTest, releasingAfterTheScreenSaverRestartedSucceedsAndLeavesTheNewOneAlone)
{
    const pid_t first = mocks.startScreenSaver();
    // Copies of a QDBusConnection share one connection, so the test can call settle on the very
    // connection the manager uses. Answers are in order on one connection, not across two.
    QDBusConnection session = buses.connect(false);
    LinuxPowerManager power(buses.connect(true), session, nullptr);
    AssertionID id = 0;
    ASSERT_EQ(
        power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id), 0);
    buses.stop(first, false, MockServices::screenSaver);
    mocks.startScreenSaver();
    // Taken again from the new instance, which hands out cookie 1 again.
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return mocks.screenSaverInhibitors().size() == 1; }));
    // The mock lists the inhibition as soon as it has granted it, which can be before the manager
    // has handled the answer with the new cookie. A release before that point would be a different
    // case from the one tested here.
    settle(session);
    AssertionID other = 0;
    ASSERT_EQ(
        power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, other),
        0);

    // Only the assertion a cookie belongs to may end it.
    EXPECT_EQ(power.releaseAssertion(id), 0);
    // Two inhibitions were held, one for each id. Exactly one is left, so the release used the
    // cookie from the new instance and did not take the other assertion's.
    EXPECT_EQ(mocks.screenSaverInhibitors().size(), 1U);
    EXPECT_EQ(power.releaseAssertion(other), 0);
    EXPECT_THAT(mocks.screenSaverInhibitors(), IsEmpty());
}

// ---- services that restart while an assertion is held -------------------------------------

enum class Restarted { logind, screenSaver, gnome };

struct RestartCase {
    const char* name;
    // Also decides which type of assertion the test creates.
    Restarted service;
};

// Turns a service into the matching calls on the mocks, so that one test body covers all three.
class ServiceRestartTest : public LinuxPowerManagerTest, public ::testing::WithParamInterface<RestartCase> {
protected:
    // Returns the process id, which stop needs later. It is called a second time to bring up the
    // successor.
    pid_t start(Restarted service)
    {
        switch (service) {
        case Restarted::logind:
            return mocks.startLogind();
        case Restarted::screenSaver:
            return mocks.startScreenSaver();
        case Restarted::gnome:
            return mocks.startGnome();
        }
        return -1;
    }
    void stop(Restarted service, pid_t pid)
    {
        switch (service) {
        case Restarted::logind:
            // logind sits on the system bus, hence true; the other two are on the session bus.
            buses.stop(pid, true, MockServices::login1);
            break;
        case Restarted::screenSaver:
            buses.stop(pid, false, MockServices::screenSaver);
            break;
        case Restarted::gnome:
            buses.stop(pid, false, MockServices::gnome);
            break;
        }
    }
    // How many of our inhibitions the running instance of `service` holds.
    std::size_t held(Restarted service)
    {
        switch (service) {
        case Restarted::logind:
            return mocks.logindInhibitors().size();
        case Restarted::screenSaver:
            return mocks.screenSaverInhibitors().size();
        case Restarted::gnome:
            // The GNOME mock is read through its calls, so what is held is the difference: 1 - 0 =
            // 1 after a take, 1 - 1 = 0 after its release.
            return mocks.gnomeCalls(QStringLiteral("Inhibit")).size() -
                   mocks.gnomeCalls(QStringLiteral("Uninhibit")).size();
        }
        return 0;
    }
};

TEST_P(ServiceRestartTest, theNewInstanceHoldsTheInhibitionUntilItIsReleased)
{
    const Restarted service = GetParam().service;
    const pid_t first = start(service);
    auto power = manager();
    std::vector<PowerStatus> losses;
    // Called when something an assertion held is gone and could not be taken again; a successor
    // that grants the request must not show up here.
    const auto token = power.subscribeToLosses([&losses](PowerStatus status) { losses.push_back(status); });
    // logind holds system sleep, the other two hold the display, so the type and the reason follow
    // from the service.
    const bool system = service == Restarted::logind;
    AssertionID id = 0;
    ASSERT_EQ(power.createAssertion(system ? LinuxPowerManager::systemSleepType
                                           : LinuxPowerManager::displaySleepType,
                                    AssertionLevel::on, system ? systemReason : displayReason, id),
              0);
    ASSERT_EQ(held(service), 1U);

    stop(service, first);
    start(service);
    // The test makes no call on the manager between the restart and this point: it has to notice
    // the new instance and ask again by itself. That happens through the event loop, hence the
    // wait.
    EXPECT_TRUE(PrivateBuses::waitUntil([&] { return held(service) == 1; }));
    if (service == Restarted::logind) {
        EXPECT_THAT(mocks.logindInhibitors(),
                    ElementsAre(MockServices::LogindInhibitor{"idle", "Lumerest", systemReason, "block"}));
    }

    // What the new instance gave is what a release gives back.
    ASSERT_EQ(power.releaseAssertion(id), 0);
    EXPECT_TRUE(PrivateBuses::waitUntil([&] { return held(service) == 0; }));
    // The inhibition was taken again both before and without any release, so there was no loss to
    // report.
    EXPECT_THAT(losses, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Services, ServiceRestartTest,
                         ::testing::Values(RestartCase{"logind", Restarted::logind},
                                           RestartCase{"screenSaver", Restarted::screenSaver},
                                           RestartCase{"gnome", Restarted::gnome}),
                         [](const ::testing::TestParamInfo<RestartCase>& c) {
                             return std::string(c.param.name);
                         });

TEST_F(LinuxPowerManagerTest, aSuccessorThatRefusesIsReportedButAServiceThatWasNeverHeldIsNot)
{
    // Held from GNOME only: a ScreenSaver that turns up and refuses took nothing away.
    mocks.startGnome();
    // Kept by the test for settle, which has to use the manager's own connection.
    QDBusConnection session = buses.connect(false);
    LinuxPowerManager power(buses.connect(true), session, nullptr);
    std::vector<PowerStatus> losses;
    const auto token = power.subscribeToLosses([&losses](PowerStatus status) { losses.push_back(status); });
    AssertionID id = 0;
    ASSERT_EQ(
        power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id), 0);
    const pid_t refusing = mocks.startScreenSaver(R"({"refuse": "org.freedesktop.DBus.Error.AccessDenied"})");
    // The count includes refused requests, while the list of inhibitors would stay empty here. It
    // shows that the manager did ask the newcomer.
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return mocks.screenSaverInhibitCount() == 1; }));
    // The refusal has to reach the manager first; otherwise an empty list of losses would prove
    // nothing.
    settle(session);
    EXPECT_THAT(losses, IsEmpty());

    // Held from a ScreenSaver whose successor refuses: the user must hear of it.
    buses.stop(refusing, false, MockServices::screenSaver);
    const pid_t working = mocks.startScreenSaver();
    // The assertion from before now holds this ScreenSaver as well, which is what makes the next
    // refusal a loss.
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return mocks.screenSaverInhibitors().size() == 1; }));
    buses.stop(working, false, MockServices::screenSaver);
    mocks.startScreenSaver(R"({"refuse": "org.freedesktop.DBus.Error.AccessDenied"})");
    EXPECT_TRUE(PrivateBuses::waitUntil([&] { return !losses.empty(); }));
    // One entry, with the status of the refusal: the earlier refusal by a service that held
    // nothing is not in the list.
    EXPECT_THAT(losses, ElementsAre(dbusStatus::accessDenied));

    // What is left still releases cleanly.
    EXPECT_EQ(power.releaseAssertion(id), 0);
    // GNOME's inhibition lasted through all the changes of the ScreenSaver and is given back once.
    EXPECT_THAT(mocks.gnomeCalls(QStringLiteral("Uninhibit")), ElementsAre(std::vector<std::string>{"42"}));
}

TEST_F(LinuxPowerManagerTest, aLostBusConnectionCountsAsReleased)
{
    mocks.startScreenSaver();
    mocks.startLogind();
    // Both connections are kept here so that the test can close them by name under the manager.
    QDBusConnection session = buses.connect(false);
    QDBusConnection system = buses.connect(true);
    LinuxPowerManager power(system, session, nullptr);
    AssertionID display = 0;
    AssertionID idle = 0;
    ASSERT_EQ(power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason,
                                    display),
              0);
    ASSERT_EQ(
        power.createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, idle), 0);

    // The bus drops whatever a closed connection held.
    QDBusConnection::disconnectFromBus(session.name());
    QDBusConnection::disconnectFromBus(system.name());
    // The request can no longer be sent, yet the release succeeds, since the result the caller
    // wants is already there.
    EXPECT_EQ(power.releaseAssertion(display), 0);
    EXPECT_EQ(power.releaseAssertion(idle), 0);
    EXPECT_TRUE(PrivateBuses::waitUntil([&] { return mocks.screenSaverInhibitors().empty(); }));
}

TEST_F(LinuxPowerManagerTest, badArgumentsAreRefusedBeforeAnyRequest)
{
    // logind is running, so a request sent by mistake would show up in its list at the end.
    mocks.startLogind();
    auto power = manager();
    struct Case {
        const char* type;
        const char* name;
    };
    // An empty type, a type the manager does not know, and a known type with an empty reason.
    for (const Case& c : {Case{"", systemReason}, Case{"PreventSystemSleep", systemReason},
                          Case{LinuxPowerManager::systemSleepType, ""}}) {
        AssertionID id = 0;
        EXPECT_EQ(power.createAssertion(c.type, AssertionLevel::on, c.name, id),
                  platform::powerStatus::badArgument)
            << c.type << "/" << c.name;
        EXPECT_EQ(id, 0U);
    }
    EXPECT_THAT(mocks.logindInhibitors(), IsEmpty());
    // An id that was never handed out is answered like one already released.
    EXPECT_EQ(power.releaseAssertion(77), platform::powerStatus::notFound);
}

// ---- the display inhibitions asked for beside the system lock --------------------------------

// A display server that counts the holds it has.
class CountingDisplayServer final : public platform::DisplayIdleInhibitor {
public:
    bool hold() override
    {
        ++holds;
        return true;
    }
    void release() override { --holds; }
    // A count and not a flag, so that a second hold without a release in between would read as 2.
    int holds = 0;
};

// A display server that holds nothing, and says why.
class RefusingDisplayServer final : public platform::DisplayIdleInhibitor {
public:
    bool hold() override { return false; }
    void release() override {}
    // The manager adds this text to its own when nothing could hold the display.
    std::string unavailableReason() const override { return "the compositor offers no idle inhibitor"; }
};

// Without either service and without the display server, the refusal says what is missing; a
// service that is there and refuses keeps its own status, since asking again may help.
TEST_F(LinuxPowerManagerTest, nothingThatCanHoldTheDisplayIsUnavailableAndSaysWhatIsMissing)
{
    // The manager is given a pointer to it, so it is declared first and outlives the manager.
    RefusingDisplayServer displayServer;
    LinuxPowerManager power(buses.connect(true), buses.connect(false), &displayServer);
    AssertionID id = 0;
    EXPECT_EQ(
        power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id),
        platform::powerStatus::unavailable);
    // Both gaps are named, the services on the bus first and then the display server's own words,
    // joined by a semicolon.
    EXPECT_EQ(
        power.unavailableReason(),
        "no screen-saver service (org.freedesktop.ScreenSaver) or GNOME session manager runs on the session "
        "bus; the compositor offers no idle inhibitor");

    // With a service that refuses, the status changes from "unavailable" to the refusal itself,
    // though the display server still holds nothing.
    mocks.startScreenSaver(R"({"refuse": "org.freedesktop.DBus.Error.AccessDenied"})");
    EXPECT_EQ(
        power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id),
        dbusStatus::accessDenied);
    EXPECT_EQ(id, 0U);
}

// A display take is remembered with its reason after its release. The next system take then sends
// the same display requests along with its own, and the display take that follows picks up what
// they brought.
TEST_F(LinuxPowerManagerTest, onceADisplayTakeIsKnownItsInhibitionsAreAskedForWithTheNextSystemLock)
{
    mocks.startLogind();
    mocks.startScreenSaver();
    CountingDisplayServer displayServer;
    LinuxPowerManager power(buses.connect(true), buses.connect(false), &displayServer);
    AssertionID system = 0;
    AssertionID display = 0;
    // The first time nothing is known of a display take to come.
    ASSERT_EQ(
        power.createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, system),
        0);
    // logind alone was asked: a system take by itself does not imply one for the display.
    EXPECT_THAT(mocks.screenSaverInhibitors(), IsEmpty());
    ASSERT_EQ(power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason,
                                    display),
              0);
    ASSERT_EQ(power.releaseAssertion(display), 0);
    ASSERT_EQ(power.releaseAssertion(system), 0);

    // Now the ScreenSaver has answered by the time the system take returns, and the display
    // take is handed that inhibition instead of asking for a second one.
    ASSERT_EQ(
        power.createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, system),
        0);
    // Read without waiting: the request went out with the system take and was answered within it.
    // The reason is the one from the earlier display take, as none has been given this time.
    EXPECT_THAT(mocks.screenSaverInhibitors(),
                ElementsAre(std::pair<std::string, std::string>{"Lumerest", displayReason}));
    ASSERT_EQ(power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason,
                                    display),
              0);
    // Still a single entry. A second request would have added another with the same reason.
    EXPECT_THAT(mocks.screenSaverInhibitors(),
                ElementsAre(std::pair<std::string, std::string>{"Lumerest", displayReason}));
    EXPECT_EQ(mocks.logindInhibitors().size(), 1U);
    // The display server is held once for both steps, not once by the system take and again by the
    // display take.
    EXPECT_EQ(displayServer.holds, 1);

    // Releasing the display gives back both inhibitions, no matter that they were first asked for
    // with the system take, which is still held.
    ASSERT_EQ(power.releaseAssertion(display), 0);
    EXPECT_THAT(mocks.screenSaverInhibitors(), IsEmpty());
    EXPECT_EQ(displayServer.holds, 0);
}

// What happens after a system take instead of the display take it expected.
enum class Instead { failedSystemTake, systemReleased, displayForAnotherReason, managerDestroyed };

struct InsteadCase {
    const char* name;
    Instead instead;
    // The pairs of program name and reason that the ScreenSaver mock should still hold at the end.
    std::vector<std::pair<std::string, std::string>> left;
    // The display server's holds afterwards; a manager going away leaves them to the connection.
    int holds;
};

class UnclaimedDisplayTest : public LinuxPowerManagerTest,
                             public ::testing::WithParamInterface<InsteadCase> {};

// Display requests sent ahead belong to no assertion until a display take claims them. If none
// does, they have to be given back, or the screen would stay awake with no id that could end it.
TEST_P(UnclaimedDisplayTest, givesBackWhatWasAskedForBesideTheSystemLock)
{
    const InsteadCase& c = GetParam();
    // Without logind the system take fails, which is this case's way of leaving the display
    // requests unclaimed.
    if (c.instead != Instead::failedSystemTake) {
        mocks.startLogind();
    }
    mocks.startScreenSaver();
    // Optional so that one case can destroy the manager in the middle of the test.
    std::optional<LinuxPowerManager> power;
    CountingDisplayServer displayServer;
    power.emplace(buses.connect(true), buses.connect(false), &displayServer);
    AssertionID display = 0;
    // This take and its release are the preparation: they teach the manager the reason it will ask
    // with next.
    ASSERT_EQ(power->createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason,
                                     display),
              0);
    ASSERT_EQ(power->releaseAssertion(display), 0);

    AssertionID system = 0;
    const PowerStatus taken =
        power->createAssertion(LinuxPowerManager::systemSleepType, AssertionLevel::on, systemReason, system);
    switch (c.instead) {
    case Instead::failedSystemTake:
        // The display requests are sent beside the one to logind, so its failure has to undo them
        // as well.
        EXPECT_EQ(taken, dbusStatus::serviceMissing);
        break;
    case Instead::systemReleased:
        EXPECT_EQ(power->releaseAssertion(system), 0);
        break;
    case Instead::displayForAnotherReason:
        // What was asked for ahead carries the old reason and cannot stand for this one, so it is
        // given back and a new inhibition is taken.
        EXPECT_EQ(power->createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on,
                                         "Another reason", display),
                  0);
        break;
    case Instead::managerDestroyed:
        // The mocks and the display server go on existing, so what the manager leaves behind can
        // still be checked.
        power.reset();
        break;
    }
    // Given back without waiting for the answer.
    EXPECT_TRUE(PrivateBuses::waitUntil([&] { return mocks.screenSaverInhibitors() == c.left; }))
        << ::testing::PrintToString(mocks.screenSaverInhibitors());
    // Read once the mock's list is as expected.
    EXPECT_EQ(displayServer.holds, c.holds);
}

// Nothing remains in three of the four cases on the bus. With another reason, exactly the new
// inhibition and one hold remain.
INSTANTIATE_TEST_SUITE_P(Instead, UnclaimedDisplayTest,
                         ::testing::Values(InsteadCase{"failedSystemTake", Instead::failedSystemTake, {}, 0},
                                           InsteadCase{"systemReleased", Instead::systemReleased, {}, 0},
                                           InsteadCase{"displayForAnotherReason",
                                                       Instead::displayForAnotherReason,
                                                       {{"Lumerest", "Another reason"}},
                                                       1},
                                           InsteadCase{"managerDestroyed", Instead::managerDestroyed, {}, 1}),
                         [](const ::testing::TestParamInfo<InsteadCase>& c) {
                             return std::string(c.param.name);
                         });

} // namespace
} // namespace lumerest::freedesktop

namespace lumerest::freedesktop {
namespace {

// An X server of the test's own (Xvfb on a display number it picks itself), with a connection.
class X11PowerManagerTest : public LinuxPowerManagerTest {
protected:
    void SetUp() override
    {
        // Carries the display number from Xvfb back to the test.
        std::array<int, 2> pipeFds{};
        // O_CLOEXEC keeps both ends out of programs that are merely started by this process; an
        // end left open elsewhere would keep the pipe from ending.
        ASSERT_EQ(::pipe2(pipeFds.data(), O_CLOEXEC), 0);
        // With -displayfd Xvfb looks for a free display number and writes it to descriptor 3 when
        // it is ready, so no number is fixed here and no delay has to be guessed.
        buses.startProcess(
            {"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "320x240x24"},
            pipeFds[1]);
        ::close(pipeFds[1]);
        // This process has closed its write end by now, so if Xvfb exits without a number, the
        // read comes to the end of the pipe and does not wait on.
        const std::string display = PrivateBuses::readLine(pipeFds[0]);
        ::close(pipeFds[0]);
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        // A line of "5" makes the display name ":5".
        x11 = xcb_connect((":" + display).c_str(), nullptr);
        // xcb_connect does not return null on failure; the error is asked for separately, and the
        // object still has to be disconnected.
        ASSERT_EQ(xcb_connection_has_error(x11), 0);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early, and then there may be no connection yet.
        if (x11 != nullptr) {
            xcb_disconnect(x11);
        }
    }

    // The server's own screen-saver state: 0 off, 1 on.
    [[nodiscard]] int saverState() const
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x11)).data->root;
        xcb_screensaver_query_info_reply_t* info =
            xcb_screensaver_query_info_reply(x11, xcb_screensaver_query_info(x11, root), nullptr);
        // -1 is neither of the two states, so a query that failed matches no expectation.
        const int state = info != nullptr ? info->state : -1;
        // Replies from xcb belong to the caller and are released with free, which accepts null as
        // well.
        std::free(info);
        return state;
    }

    xcb_connection_t* x11 = nullptr;
};

TEST_F(X11PowerManagerTest, displaySleepSuspendsTheServersScreenSaverEvenWithoutAnyDesktopService)
{
    // Works on the test's own connection and is declared before the manager that is given its
    // address.
    x11::X11ScreenSaverSuspension suspension(x11);
    ASSERT_TRUE(suspension.isAvailable());
    LinuxPowerManager power(buses.connect(true), buses.connect(false), &suspension);
    // The server blanks after one idle second unless something holds it off.
    xcb_set_screen_saver(x11, 1, 0, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_ALLOWED);
    // Counts as activity, so the idle second starts afresh here.
    xcb_force_screen_saver(x11, XCB_SCREEN_SAVER_RESET);

    AssertionID id = 0;
    // No desktop service was started, so success can come from the X server alone.
    ASSERT_EQ(
        power.createAssertion(LinuxPowerManager::displaySleepType, AssertionLevel::on, displayReason, id), 0);
    // Well past the one idle second, so the saver would be on by now if nothing held it off.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(saverState(), XCB_SCREENSAVER_STATE_OFF);

    ASSERT_EQ(power.releaseAssertion(id), 0);
    // The saver comes on by itself once the hold is gone. This also shows that the timeout was in
    // force during the check above.
    EXPECT_TRUE(PrivateBuses::waitUntil([this] { return saverState() == XCB_SCREENSAVER_STATE_ON; }));
}

} // namespace
} // namespace lumerest::freedesktop
