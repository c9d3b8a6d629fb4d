#pragma once

#include <functional>

namespace lumerest {

// Where DDC/CI transfers run when they must not hold the main loop: a monitor may take seconds
// to answer. Transfers run one at a time, in the order given; each one's `done` runs afterwards
// in a turn of the main loop (in the same order), and never inside run().
class DdcTransfers {
public:
    DdcTransfers() = default;
    DdcTransfers(const DdcTransfers&) = delete;
    DdcTransfers& operator=(const DdcTransfers&) = delete;
    virtual ~DdcTransfers() = default;

    virtual void run(std::function<void()> transfer, std::function<void()> done) = 0;
    // Blocks until every transfer given so far has finished; their `done` may still come.
    virtual void wait() = 0;
};

} // namespace lumerest
