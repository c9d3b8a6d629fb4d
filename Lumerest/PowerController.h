#pragma once

#include "Lumerest/Errors.h"
#include "Lumerest/ModelCollaborators.h"
#include "platform/PowerManager.h"

#include <optional>
#include <string>

namespace lumerest {

// One power-management assertion: fixed type and name, and the identifier while it is held.
class SleepAssertion {
public:
    SleepAssertion(std::string type, std::string reason);

    [[nodiscard]] const std::string& type() const { return type_; }
    // The name the system shows in its list of assertions.
    [[nodiscard]] const std::string& reason() const { return reason_; }
    [[nodiscard]] const std::optional<platform::AssertionID>& id() const { return id_; }
    [[nodiscard]] bool isHeld() const { return id_.has_value(); }

    // Creates the assertion and keeps its identifier on success.
    [[nodiscard]] platform::PowerStatus take(platform::PowerManager& powerManager);
    // Releases it; only success forgets the identifier, so a failed release is tried again later.
    [[nodiscard]] platform::PowerStatus release(platform::PowerManager& powerManager);

private:
    std::string type_;
    std::string reason_;
    std::optional<platform::AssertionID> id_;
};

// Keeps the system from idle sleep and the display session awake while it is asked to.
class PowerController final : public PowerControlling {
public:
    explicit PowerController(platform::PowerManager& powerManager);
    PowerController(const PowerController&) = delete;
    PowerController& operator=(const PowerController&) = delete;
    // Releases nothing: the owner releases at shut-down, the system drops the rest at exit.
    ~PowerController() override = default;

    // Takes both assertions (system first) or releases both (display first); calls the power
    // manager only for what is not already in the wanted state.
    [[nodiscard]] std::optional<PowerError> update(bool keepAwake) override;

    [[nodiscard]] const SleepAssertion& system() const { return system_; }
    [[nodiscard]] const SleepAssertion& display() const { return display_; }

private:
    std::optional<PowerError> take();
    [[nodiscard]] PowerError creationError(platform::PowerStatus status) const;
    std::optional<PowerError> release();

    SleepAssertion system_;
    SleepAssertion display_;
    platform::PowerManager& powerManager_;
};

} // namespace lumerest
