/*
 * Runs callbacks for tests from one queue: posted work, expired timers and readable descriptors
 * all end up there, and runUntil drains it, calls the before-waiting work and then polls. Timers,
 * watches and waiters live in maps keyed by serials from one counter, and the Subscription handed
 * out for each carries a callable that erases its entry. Nothing is locked, so the loop and its
 * callbacks belong to one thread.
 */
#pragma once

#include "platform/MainLoop.h"

#include <poll.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace lumerest::wayland::testing {

// A real main loop over poll(2), turned by the test until a condition holds: posted work and
// due timers, then the before-waiting work, then a wait for the watched descriptors.
class PollMainLoop final : public platform::MainLoop {
public:
    using Clock = std::chrono::steady_clock;

    void post(std::function<void()> work) override { queue_.push_back(std::move(work)); }

    [[nodiscard]] platform::Subscription postAfter(std::chrono::milliseconds delay,
                                                   std::function<void()> work) override
    {
        const std::uint64_t serial = next_++;
        (*timers_)[serial] = Timer{Clock::now() + delay, std::move(work)};
        auto* timers = timers_.get();
        return platform::Subscription(timers_, [timers, serial] { timers->erase(serial); });
    }

    [[nodiscard]] platform::Subscription watchReadable(int fd, std::function<void()> ready) override
    {
        // The callback sits behind a shared pointer so that a queued call can hold it weakly: when
        // the entry is erased between the poll and the call, the lock fails and nothing runs.
        const std::uint64_t serial = next_++;
        (*watches_)[serial] = Watch{fd, std::make_shared<std::function<void()>>(std::move(ready))};
        auto* watches = watches_.get();
        return platform::Subscription(watches_, [watches, serial] { watches->erase(serial); });
    }

    [[nodiscard]] platform::Subscription beforeWaiting(std::function<void()> work) override
    {
        const std::uint64_t serial = next_++;
        (*waiters_)[serial] = std::make_shared<std::function<void()>>(std::move(work));
        auto* waiters = waiters_.get();
        return platform::Subscription(waiters_, [waiters, serial] { waiters->erase(serial); });
    }

    // Turns the loop until `done` holds or `timeout` passed; whether it held.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            runQueued();
            if (done()) {
                return true;
            }
            const auto now = Clock::now();
            // Checked after the queue and the condition, so even a zero timeout runs one pass of
            // queued work and asks done once.
            if (now >= deadline) {
                return false;
            }
            // Copied out before the calls, since a waiter may add or erase waiters, which would
            // upset a loop over the map. One erased by an earlier waiter is skipped.
            std::vector<std::weak_ptr<std::function<void()>>> waiters;
            for (const auto& [serial, work] : *waiters_) {
                waiters.emplace_back(work);
            }
            for (const auto& weak : waiters) {
                if (const auto work = weak.lock()) {
                    (*work)();
                }
            }
            // Work posted by a waiter goes first instead of sitting through the poll.
            if (!queue_.empty()) {
                continue;
            }
            auto wake = deadline;
            for (const auto& [serial, timer] : *timers_) {
                wake = std::min(wake, timer.due);
            }
            std::vector<pollfd> fds;
            std::vector<std::weak_ptr<std::function<void()>>> readers;
            for (const auto& [serial, watch] : *watches_) {
                fds.push_back({watch.fd, POLLIN, 0});
                readers.emplace_back(watch.ready);
            }
            // Rounded up, because a timer 0.4 ms away would otherwise give a timeout of 0 and
            // spin; held at zero or above, because poll takes a negative timeout as no limit. With
            // a timer 35 ms away, the first poll lasts up to 20 ms and the next about 15.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                std::max(wake - Clock::now(), Clock::duration{}));
            // Short waits: a condition may also change outside the loop (a child process).
            const int timeoutMs = static_cast<int>(std::min<long long>(wait.count(), 20));
            if (::poll(fds.data(), fds.size(), timeoutMs) > 0) {
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                        queue_.push_back([weak = readers[i]] {
                            if (const auto ready = weak.lock()) {
                                (*ready)();
                            }
                        });
                    }
                }
            }
        }
    }

    // Runs what is queued and due now, and turns once more for anything the socket has.
    void turn()
    {
        runUntil([] { return false; }, std::chrono::milliseconds(0));
    }

    [[nodiscard]] std::size_t watchCount() const { return watches_->size(); }

private:
    struct Timer {
        Clock::time_point due;
        std::function<void()> work;
    };
    struct Watch {
        int fd;
        std::shared_ptr<std::function<void()>> ready;
    };

    void runQueued()
    {
        const auto now = Clock::now();
        std::vector<std::uint64_t> due;
        for (const auto& [serial, timer] : *timers_) {
            if (timer.due <= now) {
                due.push_back(serial);
            }
        }
        // Due timers run in the order they were added, not by due time, and after work already
        // queued.
        for (const auto serial : due) {
            if (const auto found = timers_->find(serial); found != timers_->end()) {
                auto work = std::move(found->second.work);
                timers_->erase(found);
                queue_.push_back(std::move(work));
            }
        }
        std::deque<std::function<void()>> turn;
        // Work that posts more work fills the emptied queue_, which waits for the next pass.
        // Looping over queue_ itself would let push_back invalidate the iterators.
        turn.swap(queue_);
        for (auto& work : turn) {
            work();
        }
    }

    std::deque<std::function<void()>> queue_;
    std::uint64_t next_ = 1;
    std::shared_ptr<std::map<std::uint64_t, Timer>> timers_ =
        std::make_shared<std::map<std::uint64_t, Timer>>();
    std::shared_ptr<std::map<std::uint64_t, Watch>> watches_ =
        std::make_shared<std::map<std::uint64_t, Watch>>();
    std::shared_ptr<std::map<std::uint64_t, std::shared_ptr<std::function<void()>>>> waiters_ =
        std::make_shared<std::map<std::uint64_t, std::shared_ptr<std::function<void()>>>>();
};

} // namespace lumerest::wayland::testing
