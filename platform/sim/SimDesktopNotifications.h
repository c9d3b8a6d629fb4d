#pragma once

#include "platform/DesktopNotifications.h"
#include "platform/sim/SimShellLog.h"

#include <string>
#include <utility>
#include <vector>

namespace lumerest::sim {

// Notifications that are kept for tests to read instead of being shown.
class SimDesktopNotifications final : public platform::DesktopNotifications {
public:
    struct Shown {
        std::string title;
        std::string body;
        friend bool operator==(const Shown&, const Shown&) = default;
    };

    explicit SimDesktopNotifications(SimShellLog& log) : log_(log) {}

    [[nodiscard]] bool isAvailable() const override { return available_; }
    void show(const std::string& title, const std::string& body) override;

    // --- control surface for tests ---

    // Whether a notification server is there (it is unless told otherwise).
    void setAvailable(bool available) { available_ = available; }
    [[nodiscard]] const std::vector<Shown>& shown() const { return shown_; }

private:
    SimShellLog& log_;
    bool available_ = true;
    std::vector<Shown> shown_;
};

} // namespace lumerest::sim
