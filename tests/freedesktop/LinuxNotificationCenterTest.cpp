/*
 * Tests a notification center that turns D-Bus signals from logind and from desktop screen savers
 * into posted notifications. The fixture gives each test private buses, mock services, a simulated
 * main loop and a list in which subscriber callbacks record what arrived. A test usually starts
 * its mocks, creates the center, triggers a change through a mock, and then runs the loop until
 * the record or the center's own state shows the effect. Mocks come first so that the center's
 * initial lookups find them; the tests about late services create the center first.
 */
#include "platform/freedesktop/LinuxNotificationCenter.h"

#include "platform/qt/LinuxMainLoop.h"
#include "platform/sim/SimMainLoop.h"
#include "tests/support/MockServices.h"
#include "tests/support/PrivateBuses.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace lumerest::freedesktop {
namespace {

using platform::Notification;
using testing::MockServices;
using testing::PrivateBuses;

// The exact entry that logind has to list. sleepDelayListed compares whole entries, so changing
// any of these four strings in the center makes the sleep tests fail. Mode "delay" only postpones
// sleep until the lock is given up, where "block" would prevent it.
const MockServices::LogindInhibitor sleepDelay{"sleep", "Lumerest", "Restoring screens before sleep",
                                               "delay"};

class LinuxNotificationCenterTest : public ::testing::Test {
protected:
    // Declaration order matters: members are destroyed in reverse, so the subscriptions and the
    // center end before the loop they were given, and the buses go last.
    PrivateBuses buses;
    MockServices mocks{buses};
    sim::SimMainLoop loop;
    std::unique_ptr<LinuxNotificationCenter> center;
    // Filled in arrival order by the callbacks that create() registers. It is declared before the
    // subscriptions, so it outlives the callbacks that write to it.
    std::vector<Notification> delivered;
    std::vector<platform::Subscription> subscriptions;

    // Called by each test rather than from SetUp, so that a test decides which services are
    // already running when the center first looks. Passing true to connect asks for the system
    // bus, where logind lives, and false for the session bus of the screen savers.
    void create()
    {
        center = std::make_unique<LinuxNotificationCenter>(loop, buses.connect(true), buses.connect(false));
        // Only these five kinds are recorded; a notification of another kind would go unnoticed.
        // The order counts too, because one test releases the first subscription and expects it to
        // be the one for screenParametersChanged.
        for (const Notification kind :
             {Notification::screenParametersChanged, Notification::applicationBecameActive,
              Notification::willSleep, Notification::sessionResignedActive, Notification::sessionBecameActive}) {
            subscriptions.push_back(center->subscribe(kind, [this, kind] { delivered.push_back(kind); }));
        }
    }

    // Runs the simulated loop while waiting. Notifications are queued on that loop and nothing
    // else turns it, so a wait on the buses alone would never see a delivery.
    bool waitUntil(const std::function<bool()>& done)
    {
        return PrivateBuses::waitUntil(done, [this] { loop.runPending(); });
    }

    // Asks logind's side for the lock, while holdsSleepDelay() tells what the center believes.
    // Tests compare the two, since either could be wrong alone.
    [[nodiscard]] bool sleepDelayListed()
    {
        const auto held = mocks.logindInhibitors();
        return std::find(held.begin(), held.end(), sleepDelay) != held.end();
    }

    // Ready once the session is found and its first state read: a change after this is news.
    void createWatchingSession()
    {
        mocks.startLogind();
        mocks.addSession(QStringLiteral("c1"), true);
        create();
        ASSERT_TRUE(waitUntil([this] { return center->sessionPath().has_value(); }));
        EXPECT_EQ(center->sessionPath(), MockServices::sessionPath(QStringLiteral("c1")));
        // The first reading is an answer to GetAll: once another round trip is done, it has arrived.
        ASSERT_TRUE(waitUntil([this] { return center->holdsSleepDelay(); }));
        (void)mocks.logindInhibitors();
        // The answer is in, but its effects may still be queued. Both loops are run so that
        // nothing from the start-up reading is later taken for the change under test.
        loop.runPending();
        QCoreApplication::processEvents();
    }
};

// Posting only queues: the list is still empty after two posts and fills in posting order once the
// loop runs. The third post loses its subscriber before the loop turns, so the count stays at 2.
TEST_F(LinuxNotificationCenterTest, postedNotificationsArriveInALaterTurnOnlyForTheirSubscribers)
{
    create();
    center->post(Notification::screenParametersChanged);
    center->post(Notification::applicationBecameActive);
    EXPECT_TRUE(delivered.empty());
    loop.runPending();
    EXPECT_EQ(delivered, (std::vector<Notification>{Notification::screenParametersChanged,
                                                    Notification::applicationBecameActive}));

    // A subscription ended before its delivery runs gets nothing.
    center->post(Notification::screenParametersChanged);
    // The first subscription is the one for screenParametersChanged, the kind just posted.
    // Releasing it between the post and the loop turn is what the test is about.
    subscriptions.front().release();
    loop.runPending();
    EXPECT_EQ(delivered.size(), 2U);
}

// Follows one sleep cycle. PrepareForSleep(true) announces sleep, the center delivers willSleep
// with the delay lock still held and then gives it up, which lets the machine go down.
// PrepareForSleep(false) means waking, when the lock must be taken again for the next cycle.
TEST_F(LinuxNotificationCenterTest, theSleepDelayLockIsHeldUntilTheWillSleepSubscribersRanAndTakenAgainOnWake)
{
    mocks.startLogind();
    create();
    ASSERT_TRUE(waitUntil([this] { return center->holdsSleepDelay(); }));
    EXPECT_TRUE(sleepDelayListed());

    // Stays empty until the callback runs, so the wait below can tell "not run yet" from "run
    // without the lock".
    std::optional<bool> lockedWhileRestoring;
    // Looks at logind's list from inside the callback, the one moment at which the order of
    // delivery and release shows.
    auto restore =
        center->subscribe(Notification::willSleep, [&] { lockedWhileRestoring = sleepDelayListed(); });
    mocks.emitPrepareForSleep(true);

    ASSERT_TRUE(waitUntil([&] { return lockedWhileRestoring.has_value(); }));
    EXPECT_TRUE(*lockedWhileRestoring);
    // The list belongs to another process and may change a little later, so it is polled. By the
    // time the entry is gone, the center's own flag must be down as well.
    EXPECT_TRUE(waitUntil([this] { return !sleepDelayListed(); }));
    EXPECT_FALSE(center->holdsSleepDelay());
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), Notification::willSleep), 1);

    mocks.emitPrepareForSleep(false);
    // Waking restores the lock on both sides, but it is no second announcement: the number of
    // willSleep deliveries must remain 1.
    EXPECT_TRUE(waitUntil([this] { return sleepDelayListed() && center->holdsSleepDelay(); }));
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), Notification::willSleep), 1);
}

// An inhibitor lock is a file descriptor that logind watches, and the entry goes once the last
// copy is closed. A center that leaked it on destruction would keep the entry listed and delay
// sleep for as long as the program runs.
TEST_F(LinuxNotificationCenterTest, theSleepDelayLockEndsWithTheCenter)
{
    mocks.startLogind();
    create();
    ASSERT_TRUE(waitUntil([this] { return center->holdsSleepDelay(); }));
    center.reset();
    EXPECT_TRUE(waitUntil([this] { return !sleepDelayListed(); }));
}

// One event that must resign the session. The name becomes part of the test's name, so it has to
// be unique and made of letters, digits or underscores.
struct ResignCase {
    const char* name;
    std::function<void(PrivateBuses&, MockServices&)> act;
};

class SessionResignTest : public LinuxNotificationCenterTest,
                          public ::testing::WithParamInterface<ResignCase> {};

// Every way our session can stop being the one on screen, and a lock screen appearing.
TEST_P(SessionResignTest, resignsTheSessionOnce)
{
    // Started for every case, though just one uses it, so that the cases differ in nothing but
    // their event.
    mocks.startScreenSaver();
    createWatchingSession();
    // If start-up alone had already resigned the session, the wait below would succeed at once and
    // prove nothing about the event.
    ASSERT_TRUE(delivered.empty());

    GetParam().act(buses, mocks);

    EXPECT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    // Comparing the whole list, not just its first entry, also catches a resignation delivered
    // twice or another recorded kind beside it.
    EXPECT_EQ(delivered, std::vector<Notification>{Notification::sessionResignedActive});
}

// Changes a property through the mock's control interface, because a logind client cannot write
// Active itself. The path is fixed to session c1, so the test must have added that session first.
void updateSession(PrivateBuses& buses, const QString& property, bool value)
{
    buses.call(true, MockServices::login1, MockServices::sessionPath(QStringLiteral("c1")),
               MockServices::mock, QStringLiteral("UpdateProperties"),
               {QStringLiteral("org.freedesktop.login1.Session"), QVariantMap{{property, value}}});
}

// Uses logind's own Session methods on c1, such as Lock and SetLockedHint, the way a desktop
// would. Properties without such a method go through updateSession.
void callSession(PrivateBuses& buses, const QString& method, const QVariantList& arguments = {})
{
    buses.call(true, MockServices::login1, MockServices::sessionPath(QStringLiteral("c1")),
               QStringLiteral("org.freedesktop.login1.Session"), method, arguments);
}

// The events reach the center by different routes: a property turning false, a signal, a property
// turning true, and a screen saver on the session bus. The outcome must be the same single
// resignation.
INSTANTIATE_TEST_SUITE_P(
    Events, SessionResignTest,
    ::testing::Values(ResignCase{"activeTurnsFalse",
                                 [](PrivateBuses& b, MockServices&) {
                                     updateSession(b, QStringLiteral("Active"), false);
                                 }},
                      ResignCase{"lockSignal", [](PrivateBuses& b,
                                                  MockServices&) { callSession(b, QStringLiteral("Lock")); }},
                      ResignCase{"lockedHintTurnsTrue",
                                 [](PrivateBuses& b, MockServices&) {
                                     callSession(b, QStringLiteral("SetLockedHint"), {true});
                                 }},
                      ResignCase{"screenSaverTurnsActive",
                                 [](PrivateBuses&, MockServices& m) { m.emitScreenSaverActive(true); }}),
    [](const ::testing::TestParamInfo<ResignCase>& c) { return std::string(c.param.name); });

// A state that can begin and end: unlock has to undo exactly what lock did, on the same source.
// The center is passed along because one case reports to it directly instead of over a bus.
struct LockCase {
    const char* name;
    std::function<void(PrivateBuses&, MockServices&, LinuxNotificationCenter&)> lock;
    std::function<void(PrivateBuses&, MockServices&, LinuxNotificationCenter&)> unlock;
};

class SessionLockTest : public LinuxNotificationCenterTest, public ::testing::WithParamInterface<LockCase> {};

// Each state that puts a lock screen up holds the session locked until it ends.
TEST_P(SessionLockTest, isLockedUntilItEndsThenBecomesActive)
{
    mocks.startScreenSaver();
    // All four savers run in every case, so a case for one of them also shows that the idle ones
    // beside it neither lock nor unlock the session.
    for (const char* name : {"org.gnome.ScreenSaver", "org.mate.ScreenSaver", "org.cinnamon.ScreenSaver",
                             "org.xfce.ScreenSaver"}) {
        mocks.startNamedScreenSaver(QString::fromLatin1(name));
    }
    createWatchingSession();
    std::vector<bool> observed;
    // Set once the start-up reading is done, so the observer should hear of changes only: true
    // when the lock begins, then false when it ends.
    center->setLockObserver([&observed](bool locked) { observed.push_back(locked); });
    ASSERT_FALSE(center->sessionLocked());

    GetParam().lock(buses, mocks, *center);
    ASSERT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<Notification>{Notification::sessionResignedActive});
    EXPECT_TRUE(center->sessionLocked());
    // The observer must have run by the time the notification is delivered, and just once.
    EXPECT_EQ(observed, std::vector<bool>{true});

    GetParam().unlock(buses, mocks, *center);
    // The first entry is the resignation, so a second one means that something followed it; the
    // checks below say what.
    ASSERT_TRUE(waitUntil([this] { return delivered.size() >= 2; }));
    EXPECT_EQ(delivered.back(), Notification::sessionBecameActive);
    EXPECT_FALSE(center->sessionLocked());
    EXPECT_EQ(observed, (std::vector<bool>{true, false}));
}

// Builds the case for one named saver, with its bus name serving as the test name too. The lambdas
// outlive this call, so they hold their own copy of the QString, while the case keeps the bare
// pointer: pass a string literal.
LockCase savers(const char* name)
{
    const QString bus = QString::fromLatin1(name);
    return {name, [bus](PrivateBuses&, MockServices& m, LinuxNotificationCenter&) { m.emitNamedScreenSaverActive(bus, true); },
            [bus](PrivateBuses&, MockServices& m, LinuxNotificationCenter&) { m.emitNamedScreenSaverActive(bus, false); }};
}

// The second action of each pair ends what the first began. Mind the polarity of switchedOut,
// where Active turning false locks and turning true unlocks.
INSTANTIATE_TEST_SUITE_P(
    States, SessionLockTest,
    ::testing::Values(
        LockCase{"lockedHint",
                 [](PrivateBuses& b, MockServices&, LinuxNotificationCenter&) { callSession(b, QStringLiteral("SetLockedHint"), {true}); },
                 [](PrivateBuses& b, MockServices&, LinuxNotificationCenter&) { callSession(b, QStringLiteral("SetLockedHint"), {false}); }},
        LockCase{"switchedOut",
                 [](PrivateBuses& b, MockServices&, LinuxNotificationCenter&) { updateSession(b, QStringLiteral("Active"), false); },
                 [](PrivateBuses& b, MockServices&, LinuxNotificationCenter&) { updateSession(b, QStringLiteral("Active"), true); }},
        LockCase{"freedesktopScreenSaver", [](PrivateBuses&, MockServices& m, LinuxNotificationCenter&) { m.emitScreenSaverActive(true); },
                 [](PrivateBuses&, MockServices& m, LinuxNotificationCenter&) { m.emitScreenSaverActive(false); }},
        savers("org.gnome.ScreenSaver"), savers("org.mate.ScreenSaver"), savers("org.cinnamon.ScreenSaver"),
        savers("org.xfce.ScreenSaver"),
        LockCase{"reportedByTheDisplayServer",
                 [](PrivateBuses&, MockServices&, LinuxNotificationCenter& c) {
                     // No bus takes part here: the report is a direct call that names its source,
                     // and the same name is used to switch it off again.
                     c.reportScreenSaver(QStringLiteral("xscreensaver"), true);
                 },
                 [](PrivateBuses&, MockServices&, LinuxNotificationCenter& c) {
                     c.reportScreenSaver(QStringLiteral("xscreensaver"), false);
                 }}),
    [](const ::testing::TestParamInfo<LockCase>& c) {
        // GoogleTest allows only letters, digits and underscores in such names, so
        // org.gnome.ScreenSaver becomes org_gnome_ScreenSaver.
        std::string name = c.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// Locks the session from three sources at once: GNOME's saver, a display server report and the
// locked hint. Two of them end and the session must stay locked; the third disappears from the bus
// without ever signalling that it is off, and that must count as its end.
TEST_F(LinuxNotificationCenterTest, theSessionStaysLockedUntilEverySourceIsOffAndASaverThatLeavesIsOff)
{
    mocks.startScreenSaver();
    const pid_t gnome = mocks.startNamedScreenSaver(QStringLiteral("org.gnome.ScreenSaver"));
    createWatchingSession();

    mocks.emitNamedScreenSaverActive(QStringLiteral("org.gnome.ScreenSaver"), true);
    center->reportScreenSaver(QStringLiteral("xscreensaver"), true);
    callSession(buses, QStringLiteral("SetLockedHint"), {true});
    // Each source that turns on gives a resignation of its own, even when the session is locked
    // already, hence three deliveries.
    ASSERT_TRUE(waitUntil([this] { return delivered.size() >= 3; }));
    EXPECT_TRUE(center->sessionLocked());

    callSession(buses, QStringLiteral("SetLockedHint"), {false});
    center->reportScreenSaver(QStringLiteral("xscreensaver"), false);
    // A later signal of the same logind: once it is here, the one before it has been handled.
    updateSession(buses, QStringLiteral("IdleHint"), true);
    (void)mocks.logindInhibitors();
    // A wrong unlock would be waiting in one of the two loops by now, so both are run before the
    // check.
    loop.runPending();
    QCoreApplication::processEvents();
    EXPECT_TRUE(center->sessionLocked());

    // GNOME's saver goes away while it shows: it cannot be showing anything any more.
    buses.stop(gnome, false, QStringLiteral("org.gnome.ScreenSaver"));
    EXPECT_TRUE(waitUntil([this] { return !center->sessionLocked(); }));
    // The lock state changes first and the notification follows through the loop, so it needs a
    // wait of its own.
    EXPECT_TRUE(waitUntil([this] { return delivered.back() == Notification::sessionBecameActive; }));
    // Two sources ended earlier without a word; only the end of the last one makes the session
    // active again.
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), Notification::sessionBecameActive), 1);
}

// The hint is set before the center exists, so no change signal will tell it. The lock has to come
// from the first reading of the session, and it is still delivered as a resignation.
TEST_F(LinuxNotificationCenterTest, aSessionFoundLockedAtStartIsLocked)
{
    mocks.startLogind();
    mocks.addSession(QStringLiteral("c1"), true);
    callSession(buses, QStringLiteral("SetLockedHint"), {true});
    create();
    EXPECT_TRUE(waitUntil([this] { return center->sessionLocked(); }));
    EXPECT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<Notification>{Notification::sessionResignedActive});
}

TEST_F(LinuxNotificationCenterTest, changesThatLeaveTheSessionOnScreenResignNothing)
{
    mocks.startScreenSaver();
    createWatchingSession();

    updateSession(buses, QStringLiteral("Active"), true);
    callSession(buses, QStringLiteral("SetLockedHint"), {false});
    updateSession(buses, QStringLiteral("IdleHint"), true);
    mocks.emitScreenSaverActive(false);
    // Signals from one sender arrive in order: once this one is here, the ones before it are too.
    updateSession(buses, QStringLiteral("Active"), false);
    ASSERT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<Notification>{Notification::sessionResignedActive});

    // Still inactive: a repeated report is no new switch.
    updateSession(buses, QStringLiteral("Active"), false);
    // Lock resigns again even while the session is inactive, which makes it a marker: one earlier
    // resignation plus this one is 2, and a repeated report counted as a switch would have made it
    // 3.
    callSession(buses, QStringLiteral("Lock"));
    ASSERT_TRUE(waitUntil([this] { return delivered.size() >= 2; }));
    EXPECT_EQ(delivered.size(), 2U);
}

// Sets XDG_SESSION_ID for one scope and then restores what was there. A null value removes the
// variable, while "" sets it to an empty string; the two are different inputs for the lookup. The
// environment belongs to the whole process, so one scope must end before an unrelated one begins.
class ScopedSessionId {
public:
    explicit ScopedSessionId(const char* value)
    {
        // The value is copied into a string, since the pointer from getenv may no longer be valid
        // after setenv or unsetenv.
        if (const char* old = std::getenv("XDG_SESSION_ID")) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv("XDG_SESSION_ID", value, 1);
        } else {
            ::unsetenv("XDG_SESSION_ID");
        }
    }
    ScopedSessionId(const ScopedSessionId&) = delete;
    ScopedSessionId& operator=(const ScopedSessionId&) = delete;
    ~ScopedSessionId()
    {
        if (old_) {
            ::setenv("XDG_SESSION_ID", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_SESSION_ID");
        }
    }

private:
    // Empty when the variable was not set before, in which case the destructor removes it instead
    // of leaving an empty value.
    std::optional<std::string> old_;
};

// The first three cases fall back to the variable and then to "auto", which an empty variable
// gives just like an unset one. In the last case logind answers by process with c1, and that must
// win over the variable's c7, a session that was never added.
TEST_F(LinuxNotificationCenterTest, findsTheSessionByProcessThenBySessionIdThenAsLogindsAutoSession)
{
    mocks.startLogind();
    mocks.addSession(QStringLiteral("c1"), false);
    struct Case {
        bool byPid;
        const char* sessionId;
        const char* expected;
    };
    for (const Case& c : {Case{false, "c1", "c1"}, Case{false, nullptr, "auto"}, Case{false, "", "auto"},
                          Case{true, "c7", "c1"}}) {
        // This case has to stay last: the method added here remains in the mock and would answer
        // for later rounds as well.
        if (c.byPid) {
            mocks.addSession(QStringLiteral("c2"), true);
            // The new method takes one unsigned number, the process ID, and returns an object
            // path. It gives c1 for whichever process asks.
            buses.call(true, MockServices::login1, MockServices::login1Path, MockServices::mock,
                       QStringLiteral("AddMethod"),
                       {MockServices::manager, QStringLiteral("GetSessionByPID"), QStringLiteral("u"),
                        QStringLiteral("o"), QStringLiteral("ret = '/org/freedesktop/login1/session/c1'")});
        }
        // Set before the watcher is built, because the lookup starts with it. Both live for one
        // round only, and the watcher goes first.
        const ScopedSessionId id(c.sessionId);
        LinuxNotificationCenter watcher(loop, buses.connect(true), buses.connect(false));
        EXPECT_TRUE(waitUntil([&] { return watcher.sessionPath().has_value(); }));
        EXPECT_EQ(watcher.sessionPath(), MockServices::sessionPath(QString::fromLatin1(c.expected)))
            << (c.sessionId ? c.sessionId : "(unset)");
    }
}

TEST_F(LinuxNotificationCenterTest, withoutServicesOrBusesOnlyTheirEventsAreMissing)
{
    create();
    // Nothing answers: the lookups fail and nothing is retried over and over.
    for (int turn = 0; turn < 20; ++turn) {
        // Twenty turns of at most 10 ms each give the failed lookups time to come back and any
        // retry a chance to show.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        loop.runPending();
    }
    EXPECT_FALSE(center->holdsSleepDelay());
    EXPECT_FALSE(center->sessionPath().has_value());
    // An empty queue shows that no retry is waiting on the loop.
    EXPECT_EQ(loop.pendingCount(), 0U);
    center->post(Notification::screenParametersChanged);
    loop.runPending();
    EXPECT_EQ(delivered, std::vector<Notification>{Notification::screenParametersChanged});

    // No connection of this name was ever opened, so this center is without a bus from the start.
    // Posting needs only the loop and must work all the same.
    LinuxNotificationCenter offline(loop, QDBusConnection(QStringLiteral("nowhere")),
                                    QDBusConnection(QStringLiteral("nowhere")));
    auto token =
        offline.subscribe(Notification::willSleep, [this] { delivered.push_back(Notification::willSleep); });
    offline.post(Notification::willSleep);
    loop.runPending();
    EXPECT_EQ(delivered.back(), Notification::willSleep);
}

// No logind runs at all here: the saver's signal must be heard although no session can be found.
TEST_F(LinuxNotificationCenterTest, logindStartingLaterIsNotNeededForTheScreenSaverEvent)
{
    mocks.startScreenSaver();
    create();
    mocks.emitScreenSaverActive(true);
    EXPECT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<Notification>{Notification::sessionResignedActive});
}

} // namespace
} // namespace lumerest::freedesktop

namespace lumerest::freedesktop {
namespace {

// The center exists before logind does, so it has to notice the service appearing, going away and
// coming back, and take its lock anew each time.
TEST_F(LinuxNotificationCenterTest, aLogindThatStartsOrRestartsLaterIsPickedUp)
{
    create();
    const pid_t first = mocks.startLogind();
    EXPECT_TRUE(waitUntil([this] { return center->holdsSleepDelay() && sleepDelayListed(); }));
    // No session was added, so only the presence of a path is checked; which one it is depends on
    // XDG_SESSION_ID in the test's environment.
    EXPECT_TRUE(waitUntil([this] { return center->sessionPath().has_value(); }));

    buses.stop(first, true, MockServices::login1);
    // The old lock died with its logind. Waiting for the center to see that keeps the next wait
    // from being met by a flag left over from the first instance.
    EXPECT_TRUE(waitUntil([this] { return !center->holdsSleepDelay(); }));
    mocks.startLogind();
    EXPECT_TRUE(waitUntil([this] { return center->holdsSleepDelay() && sleepDelayListed(); }));

    // Signals of the second instance must arrive too, and only once: a handler connected again
    // beside the old one would deliver willSleep twice.
    mocks.emitPrepareForSleep(true);
    EXPECT_TRUE(waitUntil([this] { return !delivered.empty(); }));
    EXPECT_EQ(delivered, std::vector<Notification>{Notification::willSleep});
}

} // namespace
} // namespace lumerest::freedesktop

#include "platform/qt/LinuxMainLoop.h"

namespace lumerest::freedesktop {
namespace {

// The same promise on the program's own Qt loop: the lock goes only after the restore ran.
TEST_F(LinuxNotificationCenterTest, onTheQtMainLoopTheSleepDelayLockAlsoOutlivesTheWillSleepHandlers)
{
    mocks.startLogind();
    qt::LinuxMainLoop qtLoop;
    // The fixture's own center stays unset in this test, so the delay lock that logind lists can
    // only be this one's.
    LinuxNotificationCenter qtCenter(qtLoop, buses.connect(true), buses.connect(false));
    ASSERT_TRUE(waitUntil([&] { return qtCenter.holdsSleepDelay(); }));

    std::vector<bool> lockedWhileRestoring;
    // The two handlers look from both sides, one at logind's list and one at the center's flag. A
    // lock given up between them would leave a false in the record.
    auto first = qtCenter.subscribe(Notification::willSleep,
                                    [&] { lockedWhileRestoring.push_back(sleepDelayListed()); });
    auto second = qtCenter.subscribe(Notification::willSleep,
                                     [&] { lockedWhileRestoring.push_back(qtCenter.holdsSleepDelay()); });
    mocks.emitPrepareForSleep(true);

    ASSERT_TRUE(waitUntil([&] { return lockedWhileRestoring.size() == 2; }));
    EXPECT_EQ(lockedWhileRestoring, (std::vector<bool>{true, true}));
    EXPECT_TRUE(waitUntil([this] { return !sleepDelayListed(); }));
}

} // namespace
} // namespace lumerest::freedesktop
