#pragma once

#include <optional>
#include <string>

namespace lumerest::platform {

// Where the application stands as a login item; the values are the system's own.
enum class LoginItemStatus : int {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2,
    notFound = 3,
};

// A registration change the system refused.
struct LoginItemError {
    // The system's own text, shown after the application's lead-in.
    std::string description;

    friend bool operator==(const LoginItemError&, const LoginItemError&) = default;
};

// Starting the application itself when the user logs in.
class LoginItemService {
public:
    LoginItemService() = default;
    LoginItemService(const LoginItemService&) = delete;
    LoginItemService& operator=(const LoginItemService&) = delete;
    virtual ~LoginItemService() = default;

    // The status right now, read from the system each time.
    [[nodiscard]] virtual LoginItemStatus status() const = 0;
    // Registers the application to start at login (the system may still ask for approval).
    [[nodiscard]] virtual std::optional<LoginItemError> registerItem() = 0;
    // Stops the application from starting at login.
    [[nodiscard]] virtual std::optional<LoginItemError> unregisterItem() = 0;
    // Shows the system's login-items settings to the user.
    virtual void openLoginItemsSettings() = 0;
};

} // namespace lumerest::platform
