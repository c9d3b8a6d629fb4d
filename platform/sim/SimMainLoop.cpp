#include "platform/sim/SimMainLoop.h"

#include <algorithm>
#include <utility>

namespace lumerest::sim {

void SimMainLoop::post(std::function<void()> work)
{
    queue_.push_back(std::move(work));
}

platform::Subscription SimMainLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    const auto key = std::make_pair(now_ + std::max(delay, std::chrono::milliseconds(0)), nextSerial_++);
    timers_->emplace(key, std::move(work));
    Timers* timers = timers_.get();
    return platform::Subscription(timers_, [timers, key] { timers->erase(key); });
}

std::size_t SimMainLoop::advance(std::chrono::milliseconds by)
{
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
