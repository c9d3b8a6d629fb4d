#pragma once

#include "platform/MainLoop.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace lumerest::sim {

// A main loop that only turns when a test says so, with a monotonic clock that moves only when
// a test advances it.
class SimMainLoop final : public platform::MainLoop {
public:
    SimMainLoop() = default;
    SimMainLoop(const SimMainLoop&) = delete;
    SimMainLoop& operator=(const SimMainLoop&) = delete;
    ~SimMainLoop() override = default;

    void post(std::function<void()> work) override;
    [[nodiscard]] platform::Subscription postAfter(std::chrono::milliseconds delay,
                                                   std::function<void()> work) override;
    [[nodiscard]] platform::Subscription watchReadable(int fd, std::function<void()> ready) override;
    [[nodiscard]] platform::Subscription beforeWaiting(std::function<void()> work) override;

    // Queues the watchers of `fd` as if it had become readable; returns how many were queued.
    std::size_t signalReadable(int fd);
    // Runs the before-waiting work once, as the loop does when it runs out of events.
    void runBeforeWaiting();
    // Descriptors watched right now.
    [[nodiscard]] std::size_t watchCount() const { return watchers_->size(); }

    // Runs what is queued now, and what that work posts, until the queue is empty.
    // Returns how many items ran.
    std::size_t runPending();
    // Runs only the items queued before the call (one turn of the loop).
    std::size_t runOneTurn();
    [[nodiscard]] std::size_t pendingCount() const { return queue_.size(); }

    // The simulated monotonic clock, starting at 0.
    [[nodiscard]] std::chrono::milliseconds now() const { return now_; }
    // Moves the clock on; timers that fall due are queued in due order (and by posting order
    // when due together), then everything queued runs as in runPending.
    std::size_t advance(std::chrono::milliseconds by);
    // Timers waiting to fall due.
    [[nodiscard]] std::size_t timerCount() const { return timers_->size(); }

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::function<void()> work;
    };
    // Keyed by (due, posting serial), so iteration is due order.
    using Timers = std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, std::function<void()>>;

    std::deque<std::function<void()>> queue_;
    std::chrono::milliseconds now_{0};
    std::uint64_t nextSerial_ = 1;
    // Shared with the tokens, so a token outliving the loop does nothing.
    std::shared_ptr<Timers> timers_ = std::make_shared<Timers>();
    // By serial; shared with their tokens for the same reason as the timers.
    struct Watcher {
        int fd;
        std::shared_ptr<const std::function<void()>> ready;
    };
    std::shared_ptr<std::map<std::uint64_t, Watcher>> watchers_ = std::make_shared<std::map<std::uint64_t, Watcher>>();
    std::shared_ptr<std::map<std::uint64_t, std::shared_ptr<const std::function<void()>>>> waiters_ =
        std::make_shared<std::map<std::uint64_t, std::shared_ptr<const std::function<void()>>>>();
};

} // namespace lumerest::sim
