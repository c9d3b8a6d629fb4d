#pragma once

#include "platform/Application.h"
#include "platform/DesktopNotifications.h"
#include "platform/Popover.h"
#include "platform/StatusBar.h"

#include <memory>

namespace lumerest::platform {

// The desktop's shell around the application: where it shows itself without a window of its
// own. Kept apart from Platform, whose facilities the model uses; only the menu bar and the
// application's lifecycle use these. Every reference stays valid as long as the shell does.
class Shell {
public:
    Shell() = default;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    virtual ~Shell() = default;

    [[nodiscard]] virtual StatusBar& statusBar() = 0;
    // A new, closed popover without content.
    [[nodiscard]] virtual std::unique_ptr<Popover> makePopover() = 0;
    [[nodiscard]] virtual Application& application() = 0;
    [[nodiscard]] virtual DesktopNotifications& desktopNotifications() = 0;
};

} // namespace lumerest::platform
