#pragma once

#include "platform/Shell.h"
#include "platform/linux/LinuxApplication.h"
#include "platform/linux/LinuxDesktopNotifications.h"
#include "platform/linux/TrayPopover.h"
#include "platform/linux/TrayStatusBar.h"

#include <functional>
#include <memory>

namespace lumerest::linuxdesktop {

// The Linux desktop's shell: the system tray, the popup window, the Qt application and the
// freedesktop notifications. Needs a QApplication for its whole life.
class LinuxShell final : public platform::Shell {
public:
    struct Options {
        QString version;
        QString description;
        // Makes the widget that shows the popup's view tree.
        PopupContentViewFactory makeContentView;
        // Runs whenever the popup opens: the application became active.
        std::function<void()> applicationBecameActive;
    };

    explicit LinuxShell(Options options);

    [[nodiscard]] TrayStatusBar& statusBar() override { return statusBar_; }
    [[nodiscard]] std::unique_ptr<platform::Popover> makePopover() override;
    [[nodiscard]] LinuxApplication& application() override { return application_; }
    [[nodiscard]] LinuxDesktopNotifications& desktopNotifications() override { return notifications_; }

private:
    Options options_;
    TrayStatusBar statusBar_;
    LinuxApplication application_;
    LinuxDesktopNotifications notifications_;
};

} // namespace lumerest::linuxdesktop
