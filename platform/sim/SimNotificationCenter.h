#pragma once

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationSubscribers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace lumerest::sim {

// A notification center that tests post to; deliveries go through the main loop like the
// system's do.
class SimNotificationCenter final : public platform::NotificationCenter {
public:
    explicit SimNotificationCenter(platform::MainLoop& mainLoop);

    [[nodiscard]] platform::Subscription subscribe(platform::Notification kind,
                                                   std::function<void()> handler) override;
    [[nodiscard]] bool sessionLocked() const override { return locked_; }

    // --- control surface for tests ---

    // Queues one delivery on the main loop for each subscriber of `kind` right now.
    void post(platform::Notification kind);
    [[nodiscard]] std::size_t subscriberCount(platform::Notification kind) const;
    // The session locks (posts sessionResignedActive) or comes back (sessionBecameActive);
    // the same state again posts nothing.
    void setSessionLocked(bool locked);

private:
    platform::MainLoop& mainLoop_;
    platform::NotificationSubscribers subscribers_;
    bool locked_ = false;
};

} // namespace lumerest::sim
