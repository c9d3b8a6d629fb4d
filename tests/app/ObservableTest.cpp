// Published properties and the subscription tokens that end them.

#include "Lumerest/Observable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest {
namespace {

using ::testing::ElementsAre;

TEST(Observable, ObserversHearEveryAssignmentBeforeItWithTheOldValueInPlace)
{
    Observable<int> property(1);
    std::vector<std::string> heard;
    // The observer reads the property during the call, so each entry pairs the stored value with
    // the incoming one. An observer that needs the new value has to take it from its argument, not
    // from get().
    auto token = property.subscribe([&](const int& next) {
        heard.push_back(std::to_string(property.get()) + "->" + std::to_string(next));
    });

    property.set(2);
    // Assigning an equal value is announced too, which gives "2->2". An observer that cares only
    // about changes must compare for itself.
    property.set(2);
    property.set(3);

    EXPECT_THAT(heard, ElementsAre("1->2", "2->2", "2->3"));
    EXPECT_EQ(property.get(), 3);
}

TEST(Observable, SinkDeliversTheCurrentValueFirst)
{
    Observable<std::optional<std::string>> property(std::string("first"));
    std::vector<std::optional<std::string>> heard;
    // Unlike subscribe, sink calls the observer at once, so "first" is heard before anything is
    // assigned.
    auto token = property.sink([&](const auto& value) { heard.push_back(value); });

    property.set(std::nullopt);

    EXPECT_THAT(heard, ElementsAre(std::optional<std::string>("first"), std::nullopt));
}

TEST(Observable, ReleasingOrDestroyingATokenEndsOnlyItsSubscription)
{
    Observable<int> property(0);
    std::vector<std::string> heard;
    auto kept = property.subscribe([&](const int&) { heard.push_back("kept"); });
    auto released = property.subscribe([&](const int&) { heard.push_back("released"); });
    {
        // This token is destroyed at the closing brace, before the assignment, so its observer
        // never runs.
        auto scoped = property.subscribe([&](const int&) { heard.push_back("scoped"); });
    }
    released.release();
    released.release();

    property.set(1);

    EXPECT_THAT(heard, ElementsAre("kept"));
    EXPECT_TRUE(kept.isActive());
    EXPECT_FALSE(released.isActive());
}

TEST(Observable, AMovedTokenKeepsTheSubscriptionAndAReplacedOneEndsIt)
{
    Observable<int> property(0);
    std::vector<std::string> heard;
    auto first = property.subscribe([&](const int&) { heard.push_back("first"); });
    auto second = property.subscribe([&](const int&) { heard.push_back("second"); });

    platform::Subscription moved = std::move(first);
    moved = std::move(second); // ends "first"

    property.set(1);

    EXPECT_THAT(heard, ElementsAre("second"));
}

TEST(Observable, ObserversMayEndSubscriptionsWhileBeingNotified)
{
    Observable<int> property(0);
    std::vector<std::string> heard;
    platform::Subscription second;
    platform::Subscription third;
    platform::Subscription joined;
    auto first = property.subscribe([&](const int&) {
        heard.push_back("first");
        // Ends a subscription whose turn in this same round is still to come; "second" must then
        // stay silent.
        second.release();
        // An observer added during a round first hears the next one, so "joined" is missing from
        // the first list.
        joined = property.subscribe([&](const int&) { heard.push_back("joined"); });
    });
    second = property.subscribe([&](const int&) { heard.push_back("second"); });
    third = property.subscribe([&](const int&) {
        heard.push_back("third");
        third.release(); // ends itself while it runs
    });

    property.set(1);
    EXPECT_THAT(heard, ElementsAre("first", "third"));

    heard.clear();
    // If "first" ran again it would replace the token in joined, ending that subscription before
    // its turn, and "joined" would not be heard.
    first.release();
    property.set(2);
    EXPECT_THAT(heard, ElementsAre("joined"));
}

TEST(Observable, ATokenMayOutliveItsProperty)
{
    platform::Subscription token;
    {
        Observable<int> property(0);
        token = property.subscribe([](const int&) {});
    }
    // An active token is one that has not been released; it says nothing about whether the
    // property still exists. Releasing it afterwards must not reach into the destroyed property.
    EXPECT_TRUE(token.isActive());
    token.release();
    EXPECT_FALSE(token.isActive());
}

TEST(Subscription, EndsAtMostOnceAndOnlyWhileItsSourceExists)
{
    int ended = 0;
    auto source = std::make_shared<int>(0);
    {
        platform::Subscription token(source, [&] { ++ended; });
        token.release();
        token.release();
    }
    EXPECT_EQ(ended, 1);

    {
        platform::Subscription token(source, [&] { ++ended; });
        // Drops the source while the token is still in scope. The token does not keep it alive, so
        // its destructor skips the callback and the count stays at 1.
        source.reset();
    }
    EXPECT_EQ(ended, 1);
}

} // namespace
} // namespace lumerest
