#pragma once

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/Subscription.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace lumerest::platform {

// The subscriber bookkeeping every notification center shares: subscriptions by kind, and
// deliveries queued on the main loop that look the subscriber up again when they run, so a
// subscription ended meanwhile gets nothing and a handler may end itself.
class NotificationSubscribers {
public:
    NotificationSubscribers() = default;
    NotificationSubscribers(const NotificationSubscribers&) = delete;
    NotificationSubscribers& operator=(const NotificationSubscribers&) = delete;
    ~NotificationSubscribers() = default;

    [[nodiscard]] Subscription subscribe(Notification kind, std::function<void()> handler)
    {
        const std::uint64_t id = registry_->nextID++;
        registry_->subscribers.emplace(
            id, Subscriber{kind, std::make_shared<const std::function<void()>>(std::move(handler))});
        Registry* registry = registry_.get();
        return Subscription(registry_, [registry, id] { registry->subscribers.erase(id); });
    }

    // Queues one delivery on `mainLoop` for each subscriber of `kind` right now, in subscription
    // order.
    void post(Notification kind, MainLoop& mainLoop) const
    {
        for (const auto& [id, subscriber] : registry_->subscribers) {
            if (subscriber.kind != kind) {
                continue;
            }
            mainLoop.post([weakRegistry = std::weak_ptr<Registry>(registry_), subscriberID = id] {
                const auto registry = weakRegistry.lock();
                if (!registry) {
                    return;
                }
                const auto it = registry->subscribers.find(subscriberID);
                if (it == registry->subscribers.end()) {
                    return;
                }
                const auto handler = it->second.handler; // survives the handler ending itself
                (*handler)();
            });
        }
    }

    [[nodiscard]] std::size_t count(Notification kind) const
    {
        return static_cast<std::size_t>(
            std::count_if(registry_->subscribers.begin(), registry_->subscribers.end(),
                          [kind](const auto& entry) { return entry.second.kind == kind; }));
    }

    // Expires when these subscribers go away, so work posted by their owner can tell.
    [[nodiscard]] std::weak_ptr<const void> lifetime() const { return registry_; }

private:
    struct Subscriber {
        Notification kind;
        std::shared_ptr<const std::function<void()>> handler;
    };
    struct Registry {
        // Ordered by subscription, which is also the order of delivery.
        std::map<std::uint64_t, Subscriber> subscribers;
        std::uint64_t nextID = 1;
    };

    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

} // namespace lumerest::platform
