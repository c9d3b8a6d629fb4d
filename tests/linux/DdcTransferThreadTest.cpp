/*
 * Drives DdcTransferThread against a main loop that the test turns by hand. Five pairs of a
 * transfer and a result callback are handed over from the test's thread. The transfers must all
 * have run when wait() returns, while the callbacks sit in the loop's queue until runOnce() calls
 * them on the test's thread.
 */
#include "platform/linux/DdcTransferThread.h"
#include "platform/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lumerest::linuxdesktop {
namespace {

// A main loop the transfer thread may post to from its own thread; the test turns it.
class PostedWork final : public platform::MainLoop {
public:
    void post(std::function<void()> work) override
    {
        const std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(work));
        posted_.notify_all();
    }
    // Work given to these three is dropped and never runs; only post() queues anything.
    platform::Subscription postAfter(std::chrono::milliseconds, std::function<void()>) override { return {}; }
    platform::Subscription watchReadable(int, std::function<void()>) override { return {}; }
    platform::Subscription beforeWaiting(std::function<void()>) override { return {}; }

    // Runs what was posted, once `count` pieces have come.
    void runOnce(std::size_t count)
    {
        std::deque<std::function<void()>> work;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // There is no timeout: a count higher than the number of posts blocks the test for
            // good.
            posted_.wait(guard, [&] { return queue_.size() >= count; });
            // Taken out under the lock but run after it is released, so a piece may itself post
            // without deadlocking.
            work.swap(queue_);
        }
        for (auto& piece : work) {
            piece();
        }
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

TEST(DdcTransferThread, RunsTransfersOneAtATimeInOrderOffTheCallersThreadAndPostsEachResult)
{
    PostedWork loop;
    std::vector<int> ran;
    std::vector<int> heard;
    std::atomic<int> running = 0;
    bool overlapped = false;
    bool onCallersThread = false;
    const auto caller = std::this_thread::get_id();
    {
        DdcTransferThread transfers(loop);
        for (int i = 0; i < 5; ++i) {
            transfers.run(
                [&, i] {
                    // fetch_add returns the count before this transfer: 0 when it is alone, 1 when
                    // another has not yet reached fetch_sub.
                    overlapped = overlapped || running.fetch_add(1) != 0;
                    onCallersThread = onCallersThread || std::this_thread::get_id() == caller;
                    // Widens the window in which a parallel transfer would be noticed.
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    ran.push_back(i);
                    running.fetch_sub(1);
                },
                [&, i] { heard.push_back(i); });
        }
        transfers.wait();
        EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4})) << "all done once wait() returns";
        EXPECT_TRUE(heard.empty()) << "results only in a turn of the main loop";
        loop.runOnce(5);
    }
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(onCallersThread);
    EXPECT_EQ(heard, (std::vector<int>{0, 1, 2, 3, 4}));
}

} // namespace
} // namespace lumerest::linuxdesktop
