#pragma once

#include "platform/Shell.h"
#include "platform/sim/SimApplication.h"
#include "platform/sim/SimDesktopNotifications.h"
#include "platform/sim/SimPopover.h"
#include "platform/sim/SimShellLog.h"
#include "platform/sim/SimStatusBar.h"

#include <cstddef>
#include <memory>

namespace lumerest::sim {

// A complete simulated shell: status bar, popovers, application and notifications, all
// writing to one log.
class SimShell final : public platform::Shell {
public:
    SimShell() = default;
    SimShell(const SimShell&) = delete;
    SimShell& operator=(const SimShell&) = delete;
    ~SimShell() override = default;

    [[nodiscard]] SimStatusBar& statusBar() override { return statusBar_; }
    [[nodiscard]] std::unique_ptr<platform::Popover> makePopover() override;
    [[nodiscard]] SimApplication& application() override { return application_; }
    [[nodiscard]] SimDesktopNotifications& desktopNotifications() override { return notifications_; }

    // --- control surface for tests ---

    [[nodiscard]] SimShellLog& log() { return log_; }
    // The most recently made popover; valid while its owner keeps it.
    [[nodiscard]] SimPopover* lastPopover() const { return lastPopover_; }
    [[nodiscard]] std::size_t popoversMade() const { return popoversMade_; }

private:
    SimShellLog log_;
    SimStatusBar statusBar_{log_};
    SimApplication application_{log_};
    SimDesktopNotifications notifications_{log_};
    SimPopover* lastPopover_ = nullptr;
    std::size_t popoversMade_ = 0;
};

} // namespace lumerest::sim
