#pragma once

#include "platform/Shell.h"
#include "platform/qt/LinuxApplication.h"
#include "platform/freedesktop/LinuxDesktopNotifications.h"
#include "platform/qt/TrayPopover.h"
#include "platform/qt/TrayStatusBar.h"

#include <QObject>
#include <QPointer>

class QDBusServiceWatcher;

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lumerest::linuxdesktop {

// A D-Bus signal's receiver: QDBusConnection delivers signals to slots only.
class BusSignal final : public QObject {
    Q_OBJECT

public:
    explicit BusSignal(std::function<void()> arrived) : arrived_(std::move(arrived)) {}

public Q_SLOTS:
    void arrived() { arrived_(); }

private:
    std::function<void()> arrived_;
};

// The Linux desktop's shell: the system tray, the popup window, the Qt application and the
// freedesktop notifications. Needs a QApplication for its whole life.
//
// Where the desktop shows no tray icons (neither a StatusNotifierItem host nor an XEmbed tray),
// the popup opens at launch as an ordinary small window that says so and how to open it again;
// once a tray host appears, the icon docks (Qt shows it there) and the popup opens at the icon
// again.
class LinuxShell final : public platform::Shell {
public:
    struct Options {
        QString version;
        QString description;
        // Makes the widget that shows the popup's view tree.
        qt::PopupContentViewFactory makeContentView;
        // Runs whenever the popup opens: the application became active.
        std::function<void()> applicationBecameActive;
        // Whether the desktop has a tray host now; empty: ask the session bus and the X server.
        std::function<bool()> trayHostPresent;
        // The name of the screen a compositor that places windows itself puts a new one on
        // (Qt's QScreen::name); empty: the popup goes by the icon and the pointer alone.
        std::function<QString()> newWindowScreen = {};
    };

    // The line the window shows where there is no tray.
    static constexpr const char* noTrayNote =
        "This desktop shows no tray icons, so Lumerest opens in this window. It keeps running when "
        "you close it: to open it again, choose Lumerest in the applications menu or run lumerest.";
    explicit LinuxShell(Options options);
    LinuxShell(const LinuxShell&) = delete;
    LinuxShell& operator=(const LinuxShell&) = delete;
    ~LinuxShell() override;

    [[nodiscard]] qt::TrayStatusBar& statusBar() override { return statusBar_; }
    [[nodiscard]] std::unique_ptr<platform::Popover> makePopover() override;
    [[nodiscard]] qt::LinuxApplication& application() override { return application_; }
    [[nodiscard]] freedesktop::LinuxDesktopNotifications& desktopNotifications() override { return notifications_; }

    // Whether the desktop was last found without a tray host.
    [[nodiscard]] bool withoutTray() const { return withoutTray_; }
    // A tray host may have started or ended: asked again at once. The shell's own watches call
    // it (the owner of org.kde.StatusNotifierWatcher changing, its StatusNotifierHostRegistered
    // signal, the owner of the X selection _NET_SYSTEM_TRAY_S<n> changing); nothing polls.
    void trayHostsChanged();

    // The session bus's StatusNotifierItem host or the X server's XEmbed tray.
    [[nodiscard]] static bool desktopHasTrayHost();
    // The visible frame of the screen the popup opens on, in the popup's own measure: Qt's
    // device-independent pixels of that screen (the X server counts device pixels, twice as
    // many at a pixel ratio of 2), less the line above the content in the window. Before a
    // popup exists, the primary screen's; empty without a screen.
    [[nodiscard]] std::optional<platform::Rect> popupVisibleFrame() const;

private:
    class X11TrayWatch;

    void checkAtLaunch();
    void checkAgain();
    void watchTrayHosts();

    Options options_;
    qt::TrayStatusBar statusBar_;
    qt::LinuxApplication application_;
    freedesktop::LinuxDesktopNotifications notifications_;
    QObject context_; // for queued work, gone with the shell
    std::unique_ptr<QDBusServiceWatcher> watcherOwner_;
    std::unique_ptr<X11TrayWatch> x11Watch_;
    std::unique_ptr<QObject> hostRegistered_;
    QPointer<qt::TrayStatusItemButton> button_;
    QPointer<qt::TrayPopover> popover_;
    bool launchCheckPending_ = false;
    bool withoutTray_ = false;
};

} // namespace lumerest::linuxdesktop
