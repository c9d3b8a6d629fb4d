#include "platform/linux/LinuxShell.h"

#include "platform/freedesktop/StatusNotifierHost.h"
#include "platform/x11/X11SystemTray.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QScreen>

#include <utility>

namespace lumerest::linuxdesktop {

LinuxShell::LinuxShell(Options options)
    : options_(std::move(options)), application_(options_.version, options_.description)
{
    if (!options_.trayHostPresent) {
        options_.trayHostPresent = &LinuxShell::desktopHasTrayHost;
    }
    trayCheck_.setInterval(trayCheckIntervalMs);
    QObject::connect(&trayCheck_, &QTimer::timeout, &context_, [this] { checkAgain(); });
    statusBar_.setItemMade([this](qt::TrayStatusItemButton& button) {
        button_ = &button;
        // Once the application has set the item and its popup up, in the next turn.
        if (!launchCheckPending_) {
            launchCheckPending_ = true;
            QMetaObject::invokeMethod(
                &context_, [this] { checkAtLaunch(); }, Qt::QueuedConnection);
        }
    });
}

std::unique_ptr<platform::Popover> LinuxShell::makePopover()
{
    auto popover =
        std::make_unique<qt::TrayPopover>(options_.makeContentView, options_.applicationBecameActive);
    popover_ = popover.get();
    popover->setNewWindowScreen(options_.newWindowScreen);
    popover->setBeforeShow([this] {
        if (withoutTray_) {
            checkAgain();
        }
    });
    if (withoutTray_) {
        popover->setStandalone(QString::fromUtf8(noTrayNote));
    }
    return popover;
}

bool LinuxShell::desktopHasTrayHost()
{
    if (freedesktop::statusNotifierHostRegistered(QDBusConnection::sessionBus())) {
        return true;
    }
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr && x11::systemTrayManagerPresent(x11->connection(), x11::defaultScreenNumber());
}

std::optional<platform::Rect> LinuxShell::popupVisibleFrame() const
{
    std::optional<QRect> found;
    if (const qt::TrayPopover* popover = popover_.data()) {
        found = popover->contentArea();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        found = screen->availableGeometry();
    }
    if (!found) {
        return std::nullopt;
    }
    const QRect area = *found;
    return platform::Rect{static_cast<double>(area.x()), static_cast<double>(area.y()),
                          static_cast<double>(area.width()), static_cast<double>(area.height())};
}

void LinuxShell::checkAtLaunch()
{
    launchCheckPending_ = false;
    if (options_.trayHostPresent()) {
        return;
    }
    bool shown = false;
    if (qt::TrayPopover* popover = popover_.data()) {
        popover->setStandalone(QString::fromUtf8(noTrayNote));
        shown = popover->isShown();
    }
    // As a click on the icon would: the application opens its popup, here as a window.
    if (qt::TrayStatusItemButton* button = button_.data(); button != nullptr && !shown) {
        button->trigger();
    }
    // Only now: the opening just made needs no second question.
    withoutTray_ = true;
    trayCheck_.start();
}

void LinuxShell::checkAgain()
{
    if (!options_.trayHostPresent()) {
        return;
    }
    trayCheck_.stop();
    withoutTray_ = false;
    if (qt::TrayPopover* popover = popover_.data()) {
        popover->setStandalone(std::nullopt);
    }
}

} // namespace lumerest::linuxdesktop
