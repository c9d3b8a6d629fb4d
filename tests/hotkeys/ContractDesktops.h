#pragma once

#include "platform/HotKeyEventManager.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace lumerest::testing {

// One backend's hot-key manager on a desktop of the test's own, and a user who presses keys.
class ContractDesktop {
public:
    ContractDesktop() = default;
    ContractDesktop(const ContractDesktop&) = delete;
    ContractDesktop& operator=(const ContractDesktop&) = delete;
    // Stops every server it started.
    virtual ~ContractDesktop() = default;

    virtual platform::HotKeyEventManager& manager() = 0;
    // Presses and releases the combination as this desktop's user would.
    virtual void press(std::uint32_t keyCode, std::uint32_t modifiers) = 0;
    // Turns the manager's loop until `done` holds; false when it still does not after a while.
    [[nodiscard]] virtual bool runUntil(const std::function<bool()>& done) = 0;
};

struct ContractBackend {
    const char* name;
    // Null, with the reason in `unavailable`, when this machine cannot give the desktop.
    std::function<std::unique_ptr<ContractDesktop>(std::string& unavailable)> open;
};

// Test names and failure messages name the backend.
inline void PrintTo(const ContractBackend& backend, std::ostream* out)
{
    *out << backend.name;
}

// Every backend built here.
std::vector<ContractBackend> contractBackends();

} // namespace lumerest::testing
