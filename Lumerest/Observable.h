#pragma once

#include "platform/Subscription.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace lumerest {

// A list of observers to call with the same arguments. Observers may end their own or other
// subscriptions while being called; one that has ended is not called any more, and one that
// joins during a call waits for the next.
template <class... Args> class Signal {
public:
    using Observer = std::function<void(Args...)>;

    Signal() = default;
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    ~Signal() = default;

    // Calls `observer` on every later emit until the token is released.
    [[nodiscard]] platform::Subscription subscribe(Observer observer) const
    {
        const std::uint64_t id = registry_->nextID++;
        registry_->observers.emplace(id, std::make_shared<const Observer>(std::move(observer)));
        Registry* registry = registry_.get();
        return platform::Subscription(registry_, [registry, id] { registry->observers.erase(id); });
    }

    void emit(Args... args) const
    {
        // Kept alive by this call, so an observer may destroy the owner of the signal.
        const auto registry = registry_;
        std::vector<std::uint64_t> ids;
        ids.reserve(registry->observers.size());
        for (const auto& entry : registry->observers) {
            ids.push_back(entry.first);
        }
        for (const std::uint64_t id : ids) {
            const auto it = registry->observers.find(id);
            if (it == registry->observers.end()) {
                continue;
            }
            const auto observer = it->second; // survives the observer ending itself
            (*observer)(args...);
        }
    }

    [[nodiscard]] bool hasObservers() const { return !registry_->observers.empty(); }

private:
    struct Registry {
        // Ordered by subscription, which is also the order of calls.
        std::map<std::uint64_t, std::shared_ptr<const Observer>> observers;
        std::uint64_t nextID = 1;
    };

    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

// A published property. Every assignment, even of an equal value, first tells each observer
// the new value while the old one is still in place, then stores it.
template <class T> class Observable {
public:
    using Observer = std::function<void(const T& newValue)>;

    explicit Observable(T initial = T{}) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;
    ~Observable() = default;

    [[nodiscard]] const T& get() const { return value_; }

    void set(T value)
    {
        willSet_.emit(value);
        value_ = std::move(value);
    }

    // `observer` receives every later assignment's new value until the token is released.
    [[nodiscard]] platform::Subscription subscribe(Observer observer) const
    {
        return willSet_.subscribe(std::move(observer));
    }

    // As subscribe, but `observer` first receives the current value at once.
    [[nodiscard]] platform::Subscription sink(Observer observer) const
    {
        observer(value_);
        return willSet_.subscribe(std::move(observer));
    }

private:
    T value_;
    Signal<const T&> willSet_;
};

} // namespace lumerest
