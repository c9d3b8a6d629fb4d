#pragma once

#include "platform/MainLoop.h"

#include <cstddef>
#include <deque>
#include <functional>

namespace lumerest::sim {

// A main loop that only turns when a test says so.
class SimMainLoop final : public platform::MainLoop {
public:
    void post(std::function<void()> work) override;

    // Runs what is queued now, and what that work posts, until the queue is empty.
    // Returns how many items ran.
    std::size_t runPending();
    // Runs only the items queued before the call (one turn of the loop).
    std::size_t runOneTurn();
    [[nodiscard]] std::size_t pendingCount() const { return queue_.size(); }

private:
    std::deque<std::function<void()>> queue_;
};

} // namespace lumerest::sim
