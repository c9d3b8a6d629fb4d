#include "platform/sim/SimNotificationCenter.h"

#include <algorithm>
#include <utility>

namespace lumerest::sim {

SimNotificationCenter::SimNotificationCenter(platform::MainLoop& mainLoop) : mainLoop_(mainLoop)
{
}

platform::Subscription SimNotificationCenter::subscribe(platform::Notification kind,
                                                        std::function<void()> handler)
{
    const std::uint64_t id = registry_->nextID++;
    registry_->subscribers.emplace(
        id, Subscriber{kind, std::make_shared<const std::function<void()>>(std::move(handler))});
    Registry* registry = registry_.get();
    return platform::Subscription(registry_, [registry, id] { registry->subscribers.erase(id); });
}

void SimNotificationCenter::post(platform::Notification kind)
{
    for (const auto& [id, subscriber] : registry_->subscribers) {
        if (subscriber.kind != kind) {
            continue;
        }
        // Looked up again at delivery: a subscription ended in the meantime gets nothing.
        mainLoop_.post([weakRegistry = std::weak_ptr<Registry>(registry_), subscriberID = id] {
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

std::size_t SimNotificationCenter::subscriberCount(platform::Notification kind) const
{
    return static_cast<std::size_t>(
        std::count_if(registry_->subscribers.begin(), registry_->subscribers.end(),
                      [kind](const auto& entry) { return entry.second.kind == kind; }));
}

} // namespace lumerest::sim
