#include "platform/sim/SimMainLoop.h"

#include <utility>

namespace lumerest::sim {

void SimMainLoop::post(std::function<void()> work)
{
    queue_.push_back(std::move(work));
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
