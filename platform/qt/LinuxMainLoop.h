#pragma once

#include "platform/MainLoop.h"

#include <QObject>

#include <memory>

namespace lumerest::qt {

// The main loop on Qt's event loop of the main thread. Needs a QCoreApplication (or a derived
// application) for as long as it lives; work still queued when it is destroyed never runs.
class LinuxMainLoop final : public platform::MainLoop {
public:
    LinuxMainLoop();
    LinuxMainLoop(const LinuxMainLoop&) = delete;
    LinuxMainLoop& operator=(const LinuxMainLoop&) = delete;
    ~LinuxMainLoop() override;

    // A queued call: runs after the caller has returned to the loop, in posting order.
    void post(std::function<void()> work) override;
    // A single-shot timer on the monotonic clock; releasing the token stops and deletes it.
    [[nodiscard]] platform::Subscription postAfter(std::chrono::milliseconds delay,
                                                   std::function<void()> work) override;
    // A QSocketNotifier on the descriptor.
    [[nodiscard]] platform::Subscription watchReadable(int fd, std::function<void()> ready) override;
    // The event dispatcher's aboutToBlock.
    [[nodiscard]] platform::Subscription beforeWaiting(std::function<void()> work) override;

private:
    // Owns the timers and receives the queued calls; its destruction drops both.
    std::unique_ptr<QObject> context_;
    // Tokens hold this weakly, so one that outlives the loop does nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace lumerest::qt
