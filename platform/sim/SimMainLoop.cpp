/*
 * Runs work by hand on a simulated clock, without real waiting. Posted work, due timers and
 * signalled watchers all end up in one queue, which the run methods empty from the front.
 * Before-waiting work bypasses that queue and is called directly. Timers, watchers and waiters sit
 * in maps keyed by a shared serial counter, and each subscription erases its own entry by that
 * key.
 */
#include "platform/sim/SimMainLoop.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lumerest::sim {

void SimMainLoop::post(std::function<void()> work)
{
    queue_.push_back(std::move(work));
}

platform::Subscription SimMainLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    // A negative delay counts as zero. The serial keeps timers with the same due time apart and in
    // order: on a new loop, two timers of 50 ms get the keys (50, 1) and (50, 2). Even a zero
    // delay waits for the next advance.
    const auto key = std::make_pair(now_ + std::max(delay, std::chrono::milliseconds(0)), nextSerial_++);
    timers_->emplace(key, std::move(work));
    Timers* timers = timers_.get();
    return platform::Subscription(timers_, [timers, key] { timers->erase(key); });
}

platform::Subscription SimMainLoop::watchReadable(int fd, std::function<void()> ready)
{
    const std::uint64_t serial = nextSerial_++;
    watchers_->emplace(serial, Watcher{fd, std::make_shared<const std::function<void()>>(std::move(ready))});
    auto* watchers = watchers_.get();
    return platform::Subscription(watchers_, [watchers, serial] { watchers->erase(serial); });
}

platform::Subscription SimMainLoop::beforeWaiting(std::function<void()> work)
{
    const std::uint64_t serial = nextSerial_++;
    waiters_->emplace(serial, std::make_shared<const std::function<void()>>(std::move(work)));
    auto* waiters = waiters_.get();
    return platform::Subscription(waiters_, [waiters, serial] { waiters->erase(serial); });
}

std::size_t SimMainLoop::signalReadable(int fd)
{
    std::size_t queued = 0;
    for (const auto& [serial, watcher] : *watchers_) {
        if (watcher.fd != fd) {
            continue;
        }
        // A watcher released before its turn comes does not run.
        std::weak_ptr<const std::function<void()>> ready = watcher.ready;
        queue_.push_back([ready] {
            // The locked pointer keeps the function alive during the call, so a watcher may
            // release itself.
            if (const auto run = ready.lock()) {
                (*run)();
            }
        });
        ++queued;
    }
    return queued;
}

void SimMainLoop::runBeforeWaiting()
{
    // A snapshot, so work may release itself or others.
    std::vector<std::weak_ptr<const std::function<void()>>> snapshot;
    for (const auto& [serial, work] : *waiters_) {
        snapshot.emplace_back(work);
    }
    for (const auto& weak : snapshot) {
        if (const auto work = weak.lock()) {
            (*work)();
        }
    }
}

std::size_t SimMainLoop::advance(std::chrono::milliseconds by)
{
    // The clock jumps to its final value before any work runs. After advance(100) from 0, work
    // that was due at 30 sees now() as 100, and a 30 ms timer it sets is due at 130, so it waits
    // for another advance.
    now_ += by;
    while (!timers_->empty() && timers_->begin()->first.first <= now_) {
        auto work = std::move(timers_->begin()->second);
        timers_->erase(timers_->begin());
        queue_.push_back(std::move(work));
    }
    return runPending();
}

std::size_t SimMainLoop::runOneTurn()
{
    // Fixed before anything runs, so work posted meanwhile stays for the next turn: with two items
    // queued and the first posting a third, this returns 2 and leaves one. The empty check below
    // covers work that runs the loop itself and drains the queue.
    std::size_t count = queue_.size();
    std::size_t ran = 0;
    while (ran < count && !queue_.empty()) {
        auto work = std::move(queue_.front());
        queue_.pop_front();
        work();
        ++ran;
    }
    return ran;
}

std::size_t SimMainLoop::runPending()
{
    std::size_t ran = 0;
    // Bounded so that work that keeps re-posting itself cannot hang a test.
    for (int turn = 0; turn < 10000 && !queue_.empty(); ++turn) {
        ran += runOneTurn();
    }
    return ran;
}

} // namespace lumerest::sim
