#pragma once

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"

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

    // --- control surface for tests ---

    // Queues one delivery on the main loop for each subscriber of `kind` right now.
    void post(platform::Notification kind);
    [[nodiscard]] std::size_t subscriberCount(platform::Notification kind) const;

private:
    struct Subscriber {
        platform::Notification kind;
        std::shared_ptr<const std::function<void()>> handler;
    };
    struct Registry {
        // Ordered by subscription, which is also the order of delivery.
        std::map<std::uint64_t, Subscriber> subscribers;
        std::uint64_t nextID = 1;
    };

    platform::MainLoop& mainLoop_;
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

} // namespace lumerest::sim
