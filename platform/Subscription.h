#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace lumerest::platform {

// A live subscription: releasing or destroying the token ends it. Move-only, so exactly one
// owner decides when it ends. The ending work runs at most once, and only while the source it
// belongs to still exists, so a token may outlive its source.
class Subscription {
public:
    // An empty token that ends nothing.
    Subscription() = default;
    // `end` is run on release while `source` is alive; `source` is usually the state that holds
    // the subscriber, so that a source already destroyed is never touched.
    Subscription(std::weak_ptr<const void> source, std::function<void()> end)
        : source_(std::move(source)), end_(std::move(end))
    {
    }

    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    Subscription(Subscription&& other) noexcept
        : source_(std::move(other.source_)), end_(std::exchange(other.end_, nullptr))
    {
    }

    // The token being replaced ends its own subscription first.
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            release();
            source_ = std::move(other.source_);
            end_ = std::exchange(other.end_, nullptr);
        }
        return *this;
    }

    ~Subscription() { release(); }

    // Ends the subscription now; later calls do nothing.
    void release() noexcept
    {
        auto end = std::exchange(end_, nullptr);
        if (!end) {
            return;
        }
        // Held for the duration of the call, so the source cannot vanish halfway.
        if (const auto alive = source_.lock()) {
            end();
        }
        source_.reset();
    }

    // True until released (even when the source has gone away meanwhile).
    [[nodiscard]] bool isActive() const { return static_cast<bool>(end_); }

private:
    std::weak_ptr<const void> source_;
    std::function<void()> end_;
};

} // namespace lumerest::platform
