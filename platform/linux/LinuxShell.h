#pragma once

#include "platform/Shell.h"
#include "platform/qt/LinuxApplication.h"
#include "platform/freedesktop/LinuxDesktopNotifications.h"
#include "platform/qt/TrayPopover.h"
#include "platform/qt/TrayStatusBar.h"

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
        qt::PopupContentViewFactory makeContentView;
        // Runs whenever the popup opens: the application became active.
        std::function<void()> applicationBecameActive;
    };

    explicit LinuxShell(Options options);

    [[nodiscard]] qt::TrayStatusBar& statusBar() override { return statusBar_; }
    [[nodiscard]] std::unique_ptr<platform::Popover> makePopover() override;
    [[nodiscard]] qt::LinuxApplication& application() override { return application_; }
    [[nodiscard]] freedesktop::LinuxDesktopNotifications& desktopNotifications() override { return notifications_; }

private:
    Options options_;
    qt::TrayStatusBar statusBar_;
    qt::LinuxApplication application_;
    freedesktop::LinuxDesktopNotifications notifications_;
};

} // namespace lumerest::linuxdesktop
