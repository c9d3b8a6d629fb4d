/*
 * Answers create and release calls from an in-memory list of held assertions. A call is first
 * checked for validity, then may use up one queued failure, and only then changes the list;
 * whatever the outcome, it is recorded with its status. Loss reports are separate: they go
 * straight to the subscribed handlers and leave both the list and the call record alone.
 */
#include "platform/sim/SimPowerManager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace lumerest::sim {

using platform::AssertionID;
using platform::AssertionLevel;
using platform::PowerStatus;

PowerStatus SimPowerManager::createAssertion(const std::string& type, AssertionLevel level,
                                             const std::string& name, AssertionID& id)
{
    Call call{Call::Kind::create, type, name, level, 0, platform::powerStatus::success};
    if (type.empty() || name.empty() || level != AssertionLevel::on) {
        // Invalid arguments are turned down before the failure queue is consulted, so a queued
        // failure stays for the next valid creation. On this and the failure path `id` keeps the
        // caller's value.
        call.status = platform::powerStatus::badArgument;
    } else if (auto failure = takeFailure(creationFailures_, type)) {
        call.status = *failure;
    } else {
        call.id = issueID();
        held_.push_back({type, name, level, call.id});
        id = call.id;
    }
    calls_.push_back(call);
    return call.status;
}

PowerStatus SimPowerManager::releaseAssertion(AssertionID id)
{
    Call call{Call::Kind::release, {}, {}, AssertionLevel::on, id, platform::powerStatus::success};
    auto it = std::find_if(held_.begin(), held_.end(),
                           [id](const Assertion& assertion) { return assertion.id == id; });
    if (it == held_.end()) {
        // Without a held assertion there is no type to match, so an unknown identifier uses up no
        // queued failure.
        call.status = platform::powerStatus::notFound;
    } else {
        // Copied before the erase below, which invalidates `it`.
        call.type = it->type;
        call.name = it->name;
        call.level = it->level;
        if (auto failure = takeFailure(releaseFailures_, it->type)) {
            call.status = *failure;
        } else {
            held_.erase(it);
        }
    }
    calls_.push_back(call);
    return call.status;
}

bool SimPowerManager::isHeld(const std::string& type) const
{
    return std::any_of(held_.begin(), held_.end(),
                       [&type](const Assertion& assertion) { return assertion.type == type; });
}

void SimPowerManager::failNextCreation(PowerStatus status, std::optional<std::string> type)
{
    // A queued success would make createAssertion report success while holding nothing and leaving
    // `id` unset.
    if (status == platform::powerStatus::success) {
        throw std::invalid_argument("a failure needs a non-zero status");
    }
    creationFailures_.push_back({status, std::move(type)});
}

void SimPowerManager::failNextRelease(PowerStatus status, std::optional<std::string> type)
{
    if (status == platform::powerStatus::success) {
        throw std::invalid_argument("a failure needs a non-zero status");
    }
    releaseFailures_.push_back({status, std::move(type)});
}

std::optional<PowerStatus> SimPowerManager::takeFailure(std::vector<Failure>& failures,
                                                        const std::string& type)
{
    // The oldest matching request wins, and one without a type matches any type. With an untyped
    // request queued before one for "a", the first call for "a" takes the untyped one and the
    // second call takes the other.
    auto it = std::find_if(failures.begin(), failures.end(), [&type](const Failure& failure) {
        return !failure.type || *failure.type == type;
    });
    if (it == failures.end()) {
        return std::nullopt;
    }
    PowerStatus status = it->status;
    failures.erase(it);
    return status;
}

AssertionID SimPowerManager::issueID()
{
    auto inUse = [this](AssertionID id) {
        return std::any_of(held_.begin(), held_.end(),
                           [id](const Assertion& assertion) { return assertion.id == id; });
    };
    // Unsigned wrap-around is intended; the held list is far smaller than the number space.
    while (nextID_ == 0 || inUse(nextID_)) {
        ++nextID_;
    }
    // With 5 and 6 held and nextID_ at 5, the loop stops at 7; this returns 7 and continues from 8
    // next time.
    return nextID_++;
}

platform::Subscription SimPowerManager::subscribeToLosses(std::function<void(PowerStatus)> handler)
{
    const std::uint64_t key = nextLossHandler_++;
    lossHandlers_->emplace(key, std::move(handler));
    LossHandlers* handlers = lossHandlers_.get();
    return platform::Subscription(lossHandlers_, [handlers, key] { handlers->erase(key); });
}

void SimPowerManager::reportLoss(PowerStatus status) const
{
    // A copy: a handler may end its own subscription.
    const LossHandlers handlers = *lossHandlers_;
    // Handlers run in subscription order. One that is added or removed by another handler
    // meanwhile is affected only from the next report on.
    for (const auto& [key, handler] : handlers) {
        handler(status);
    }
}

} // namespace lumerest::sim
