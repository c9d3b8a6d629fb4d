/*
 * Posts closures to the loop, then pumps events and checks what the captured locals recorded.
 * Together the tests cover posting order, minimum delay, cancelling through the returned token,
 * and a loop destroyed with work still queued.
 */
#include "platform/qt/LinuxMainLoop.h"
#include "tests/support/PrivateXServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace lumerest::qt {
namespace {

using lumerest::testing::pumpFor;
using lumerest::testing::pumpUntil;
using std::chrono::milliseconds;

class LinuxMainLoopTest : public ::testing::Test {
protected:
    void SetUp() override { lumerest::testing::ensureApplication(); }
    LinuxMainLoop loop;
};

TEST_F(LinuxMainLoopTest, PostedWorkRunsLaterInPostingOrder)
{
    std::vector<int> ran;
    loop.post([&] {
        ran.push_back(1);
        // Posted from inside work: after everything already queued.
        loop.post([&] { ran.push_back(3); });
    });
    loop.post([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty()) << "ran inside the caller";
    ASSERT_TRUE(pumpUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(LinuxMainLoopTest, DelayedWorkWaitsAtLeastItsDelayAndReleasedWorkNeverRuns)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // The default time point stands for "not fired yet"; the pump below waits for it to change.
    Clock::time_point firedAt{};
    bool cancelledRan = false;
    platform::Subscription kept = loop.postAfter(milliseconds(80), [&] { firedAt = Clock::now(); });
    platform::Subscription cancelled = loop.postAfter(milliseconds(40), [&] { cancelledRan = true; });
    cancelled.release();
    ASSERT_TRUE(pumpUntil([&] { return firedAt != Clock::time_point{}; }));
    EXPECT_GE(firedAt - start, milliseconds(80));
    // The cancelled work was due at 40 ms, before the kept one at 80, so this wait gives a late
    // run time to show.
    pumpFor(milliseconds(60));
    EXPECT_FALSE(cancelledRan);
    kept.release(); // after firing: nothing happens
}

TEST_F(LinuxMainLoopTest, WorkMayReleaseItsOwnTokenAndTokensMayOutliveTheLoop)
{
    platform::Subscription self;
    int runs = 0;
    // The closure reads self when the pump runs it, after the assignment has stored the token.
    self = loop.postAfter(milliseconds(0), [&] {
        ++runs;
        self.release();
    });
    ASSERT_TRUE(pumpUntil([&] { return runs == 1; }));
    pumpFor(milliseconds(30));
    EXPECT_EQ(runs, 1);

    bool ran = false;
    // Declared outside the block so that it still holds its token when the loop is destroyed.
    platform::Subscription orphan;
    {
        LinuxMainLoop shortLived;
        orphan = shortLived.postAfter(milliseconds(10), [&] { ran = true; });
        shortLived.post([&] { ran = true; });
    }
    pumpFor(milliseconds(50));
    orphan.release();
    EXPECT_FALSE(ran) << "work of a destroyed loop ran";
}

} // namespace
} // namespace lumerest::qt
