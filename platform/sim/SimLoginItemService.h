#pragma once

#include "platform/LoginItemService.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace lumerest::sim {

// A login item whose status tests set, whose changes can be refused, and which counts calls.
class SimLoginItemService final : public platform::LoginItemService {
public:
    [[nodiscard]] platform::LoginItemStatus status() const override { return status_; }
    [[nodiscard]] std::optional<platform::LoginItemError> registerItem() override;
    [[nodiscard]] std::optional<platform::LoginItemError> unregisterItem() override;
    void openLoginItemsSettings() override { ++settingsOpenings_; }

    // --- control surface for tests ---

    // The status from now on, as if the user had changed it in the system's settings.
    void setStatus(platform::LoginItemStatus status) { status_ = status; }
    // The status a successful registration leaves: enabled unless the system wants approval.
    void setStatusAfterRegistering(platform::LoginItemStatus status) { statusAfterRegistering_ = status; }
    // Until called again with nothing, registering fails with `description` (status unchanged).
    void failRegister(std::optional<std::string> description) { registerFailure_ = std::move(description); }
    // Until called again with nothing, unregistering fails with `description` (status unchanged).
    void failUnregister(std::optional<std::string> description)
    {
        unregisterFailure_ = std::move(description);
    }

    [[nodiscard]] std::size_t registerCalls() const { return registerCalls_; }
    [[nodiscard]] std::size_t unregisterCalls() const { return unregisterCalls_; }
    [[nodiscard]] std::size_t settingsOpenings() const { return settingsOpenings_; }

private:
    platform::LoginItemStatus status_ = platform::LoginItemStatus::notRegistered;
    platform::LoginItemStatus statusAfterRegistering_ = platform::LoginItemStatus::enabled;
    std::optional<std::string> registerFailure_;
    std::optional<std::string> unregisterFailure_;
    std::size_t registerCalls_ = 0;
    std::size_t unregisterCalls_ = 0;
    std::size_t settingsOpenings_ = 0;
};

} // namespace lumerest::sim
