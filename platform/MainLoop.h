#pragma once

#include "platform/Subscription.h"

#include <chrono>
#include <functional>

namespace lumerest::platform {

// The one main loop: everything runs on its thread.
class MainLoop {
public:
    MainLoop() = default;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;
    virtual ~MainLoop() = default;

    // Runs work in a later turn of the loop, never inside the caller; in posting order.
    virtual void post(std::function<void()> work) = 0;
    // Runs work once, in a turn of the loop at least `delay` later on the monotonic clock, unless
    // the token is released first. Nothing fires while nothing is due.
    [[nodiscard]] virtual Subscription postAfter(std::chrono::milliseconds delay,
                                                 std::function<void()> work) = 0;
    // Runs `ready` in a turn of the loop each time `fd` has data to read, until the token is
    // released. The descriptor stays the caller's; a display connection is read this way.
    [[nodiscard]] virtual Subscription watchReadable(int fd, std::function<void()> ready) = 0;
    // Runs `work` each time the loop is about to wait for new events, until the token is
    // released: where a connection hands out events that a reply wait has already read.
    [[nodiscard]] virtual Subscription beforeWaiting(std::function<void()> work) = 0;
};

} // namespace lumerest::platform
