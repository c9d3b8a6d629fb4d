#pragma once

#include "platform/PowerManager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::sim {

// An in-memory power manager that records every call and fails on request.
class SimPowerManager final : public platform::PowerManager {
public:
    struct Assertion {
        std::string type;
        std::string name;
        platform::AssertionLevel level = platform::AssertionLevel::on;
        platform::AssertionID id = 0;

        friend bool operator==(const Assertion&, const Assertion&) = default;
    };

    struct Call {
        enum class Kind { create, release };
        Kind kind = Kind::create;
        // For a release: what the released identifier stood for, empty when it was unknown.
        std::string type;
        std::string name;
        platform::AssertionLevel level = platform::AssertionLevel::on;
        // The identifier handed out (0 when the creation failed) or the one asked to release.
        platform::AssertionID id = 0;
        platform::PowerStatus status = platform::powerStatus::success;

        friend bool operator==(const Call&, const Call&) = default;
    };

    platform::PowerStatus createAssertion(const std::string& type, platform::AssertionLevel level,
                                          const std::string& name,
                                          platform::AssertionID& id) override;
    platform::PowerStatus releaseAssertion(platform::AssertionID id) override;
    [[nodiscard]] platform::Subscription
    subscribeToLosses(std::function<void(platform::PowerStatus)> handler) override;

    // --- control surface for tests ---

    // The assertions held now, oldest first.
    [[nodiscard]] const std::vector<Assertion>& held() const { return held_; }
    [[nodiscard]] bool isHeld(const std::string& type) const;
    // Every call since construction or the last clearCalls(), in order.
    [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

    // The next creation (only of `type`, when given) fails with `status`, which must not be 0.
    // Requests queue up; each is used once, by the first call it matches.
    void failNextCreation(platform::PowerStatus status, std::optional<std::string> type = {});
    // The same for releases; `type` names the type of the assertion being released, and a
    // failed release leaves the assertion held.
    void failNextRelease(platform::PowerStatus status, std::optional<std::string> type = {});
    // Where identifiers continue; ones still held are skipped, and 0 is never handed out.
    void setNextID(platform::AssertionID id) { nextID_ = id; }
    // The process ended: the system drops every assertion.
    void dropAll() { held_.clear(); }
    // A held assertion stopped working and could not be taken again: every loss subscriber
    // hears `status` now. What is held does not change.
    void reportLoss(platform::PowerStatus status) const;

private:
    struct Failure {
        platform::PowerStatus status;
        std::optional<std::string> type;
    };

    static std::optional<platform::PowerStatus> takeFailure(std::vector<Failure>& failures,
                                                            const std::string& type);
    platform::AssertionID issueID();

    std::vector<Assertion> held_;
    std::vector<Call> calls_;
    std::vector<Failure> creationFailures_;
    std::vector<Failure> releaseFailures_;
    platform::AssertionID nextID_ = 1;
    using LossHandlers = std::map<std::uint64_t, std::function<void(platform::PowerStatus)>>;
    std::shared_ptr<LossHandlers> lossHandlers_ = std::make_shared<LossHandlers>();
    std::uint64_t nextLossHandler_ = 1;
};

} // namespace lumerest::sim
