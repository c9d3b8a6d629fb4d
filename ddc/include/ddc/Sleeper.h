#pragma once

#include <chrono>

namespace lumerest::ddc {

// Blocks the calling thread; the only way the transport waits.
class Sleeper {
public:
    Sleeper() = default;
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;
    virtual ~Sleeper() = default;

    // Returns after at least duration has passed (a simulated clock only records it).
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

} // namespace lumerest::ddc
