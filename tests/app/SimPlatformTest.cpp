// The simulated desktop's own facilities: notifications, settings and their wiring.

#include "platform/sim/SimPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace lumerest::sim {
namespace {

using platform::Notification;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SimNotificationCenter, DeliversInALaterTurnToTheSubscribersOfThatKindInOrder)
{
    SimMainLoop loop;
    SimNotificationCenter center(loop);
    std::vector<std::string> heard;
    // The returned subscriptions are kept in variables because releasing one ends its deliveries.
    auto sleepA = center.subscribe(Notification::willSleep, [&] { heard.push_back("sleep A"); });
    auto active = center.subscribe(Notification::applicationBecameActive, [&] { heard.push_back("active"); });
    auto sleepB = center.subscribe(Notification::willSleep, [&] {
        heard.push_back("sleep B");
        // Posting from a handler is delivered in a turn after this one.
        center.post(Notification::applicationBecameActive);
    });

    center.post(Notification::willSleep);
    EXPECT_THAT(heard, IsEmpty());

    // One turn serves both sleep subscribers in the order they subscribed. The post made by the
    // second waits for the next turn, so "active" is not heard yet.
    loop.runOneTurn();
    EXPECT_THAT(heard, ElementsAre("sleep A", "sleep B"));
    loop.runOneTurn();
    EXPECT_THAT(heard, ElementsAre("sleep A", "sleep B", "active"));
}

TEST(SimNotificationCenter, AQueuedDeliveryIsDroppedWhenItsSubscriptionOrTheCenterIsGone)
{
    SimMainLoop loop;
    std::vector<std::string> heard;
    {
        SimNotificationCenter center(loop);
        auto ended = center.subscribe(Notification::willSleep, [&] { heard.push_back("ended"); });
        auto kept = center.subscribe(Notification::willSleep, [&] { heard.push_back("kept"); });
        center.post(Notification::willSleep);
        // Released after the post, so the delivery is already queued and has to be dropped when
        // its turn comes.
        ended.release();
        EXPECT_EQ(center.subscriberCount(Notification::willSleep), 1U);
        loop.runPending();
        EXPECT_THAT(heard, ElementsAre("kept"));

        // Still queued when the scope ends, where the subscriptions go first and then the center.
        // The loop outlives them and must not call into either.
        center.post(Notification::willSleep);
    }
    loop.runPending();
    EXPECT_THAT(heard, ElementsAre("kept"));
}

TEST(SimUserDefaults, AValueOfAnotherTypeReadsAsMissingAndStaysStored)
{
    SimUserDefaults defaults;
    defaults.preset("Lumerest.externalBrightness", 0.5);

    // Reading with the wrong type gives nothing and must not erase the value, which the number
    // read below still finds.
    EXPECT_FALSE(defaults.dictionary("Lumerest.externalBrightness"));
    EXPECT_FALSE(defaults.data("Lumerest.externalBrightness"));
    EXPECT_EQ(defaults.number("Lumerest.externalBrightness"), 0.5);

    // Writes return an optional error, so false means success. A write of another type replaces
    // the old value.
    ASSERT_FALSE(defaults.setDictionary("Lumerest.externalBrightness", {{"display-uuid", 0.75}}));
    EXPECT_EQ(defaults.dictionary("Lumerest.externalBrightness"),
              (platform::UserDefaults::NumberDictionary{{"display-uuid", 0.75}}));
}

TEST(SimUserDefaults, RefusedWritesKeepThePreviousValue)
{
    SimUserDefaults defaults;
    ASSERT_FALSE(defaults.setNumber("Lumerest.originalBuiltInBrightness", 0.8));
    defaults.failWrites("The disk is full.");

    EXPECT_EQ(defaults.setNumber("Lumerest.originalBuiltInBrightness", 0.1),
              platform::UserDefaultsError{"The disk is full."});
    EXPECT_EQ(defaults.remove("Lumerest.originalBuiltInBrightness"),
              platform::UserDefaultsError{"The disk is full."});
    EXPECT_EQ(defaults.number("Lumerest.originalBuiltInBrightness"), 0.8);
    // Refused attempts count too: one successful write, one refused write and one refused removal
    // make 3.
    EXPECT_EQ(defaults.writeCount("Lumerest.originalBuiltInBrightness"), 3U);

    // Clearing the failure lets the same removal go through, so the refusal left the entry usable.
    defaults.failWrites(std::nullopt);
    ASSERT_FALSE(defaults.remove("Lumerest.originalBuiltInBrightness"));
    EXPECT_FALSE(defaults.number("Lumerest.originalBuiltInBrightness"));
}

TEST(SimPlatform, AScreenChangeIsAnnouncedInALaterTurn)
{
    SimPlatform sim;
    // Subscribes through the general interface while the changes are made on the simulation, which
    // shows that both reach the same notification center.
    platform::Platform& desktop = sim;
    int announced = 0;
    auto token =
        desktop.notificationCenter().subscribe(Notification::screenParametersChanged, [&] { ++announced; });

    const auto screen = sim.windowServer().connectScreen({7, "DELL U2720Q", {0, 0, 2560, 1440}, false, {}});
    sim.windowServer().disconnectScreen(screen);
    EXPECT_EQ(announced, 0);

    sim.mainLoop().runPending();
    // Connecting and disconnecting are announced separately, even though both happened before the
    // loop ran.
    EXPECT_EQ(announced, 2);
}

TEST(SimMainLoop, TimersFireOnlyOnceDueInDueOrderUnlessReleased)
{
    using std::chrono::milliseconds;
    SimMainLoop loop;
    std::vector<std::string> fired;
    auto late = loop.postAfter(milliseconds(2000), [&] { fired.push_back("late"); });
    auto early = loop.postAfter(milliseconds(500), [&] { fired.push_back("early"); });
    // Would be the first to fire, at 100 ms, so its absence at 499 ms shows that the release
    // worked.
    auto cancelled = loop.postAfter(milliseconds(100), [&] { fired.push_back("cancelled"); });
    cancelled.release();

    // Running pending work does not move the clock, so no timer is due yet.
    loop.runPending();
    EXPECT_THAT(fired, IsEmpty());
    loop.advance(milliseconds(499));
    EXPECT_THAT(fired, IsEmpty());
    loop.advance(milliseconds(1));
    EXPECT_THAT(fired, ElementsAre("early"));
    // Moves the clock from 500 to 5500 ms, past the late timer's 2000 ms. It fires once, and the
    // early one does not fire again.
    loop.advance(milliseconds(5000));
    EXPECT_THAT(fired, ElementsAre("early", "late"));
    EXPECT_EQ(loop.timerCount(), 0U);
}

TEST(SimMainLoop, ATimerTokenOutlivingTheLoopDoesNothing)
{
    // Declared outside the scope so that it outlives the loop. Releasing it afterwards must not
    // reach into the destroyed loop, and it ends up inactive.
    platform::Subscription token;
    {
        SimMainLoop loop;
        token = loop.postAfter(std::chrono::milliseconds(10), [] {});
    }
    token.release();
    EXPECT_FALSE(token.isActive());
}

} // namespace
} // namespace lumerest::sim
