#pragma once

#include "ddc/Sleeper.h"

#include <chrono>
#include <vector>

namespace lumerest::sim {

// A clock that never sleeps: every wait is recorded and moves simulated time forward.
class SimDdcClock final : public ddc::Sleeper {
public:
    void sleep(std::chrono::milliseconds duration) override;

    // Time passing outside any wait (between calls, say).
    void advance(std::chrono::milliseconds duration);
    [[nodiscard]] std::chrono::milliseconds now() const { return now_; }
    // Every wait so far, in order.
    [[nodiscard]] const std::vector<std::chrono::milliseconds>& waits() const { return waits_; }
    void clearWaits() { waits_.clear(); }

private:
    std::chrono::milliseconds now_{0};
    std::vector<std::chrono::milliseconds> waits_;
};

} // namespace lumerest::sim
