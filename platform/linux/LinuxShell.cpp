#include "platform/linux/LinuxShell.h"

#include "platform/freedesktop/StatusNotifierHost.h"
#include "platform/x11/X11SystemTray.h"

#include <QAbstractNativeEventFilter>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <utility>

namespace lumerest::linuxdesktop {

namespace {
const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
} // namespace

// The X server's events about the tray selection's owner, read from Qt's own connection.
class LinuxShell::X11TrayWatch final : public QAbstractNativeEventFilter {
public:
    X11TrayWatch(std::uint8_t responseType, std::function<void()> changed)
        : responseType_(responseType), changed_(std::move(changed))
    {
        qGuiApp->installNativeEventFilter(this);
    }
    X11TrayWatch(const X11TrayWatch&) = delete;
    X11TrayWatch& operator=(const X11TrayWatch&) = delete;
    ~X11TrayWatch() override
    {
        if (qGuiApp != nullptr) {
            qGuiApp->removeNativeEventFilter(this);
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) override
    {
        if (eventType == "xcb_generic_event_t" &&
            x11::isSystemTrayManagerChange(static_cast<const xcb_generic_event_t*>(message), responseType_)) {
            changed_();
        }
        return false; // Qt's own tray icon follows the same changes
    }

private:
    std::uint8_t responseType_;
    std::function<void()> changed_;
};

LinuxShell::LinuxShell(Options options)
    : options_(std::move(options)), application_(options_.version, options_.description)
{
    if (!options_.trayHostPresent) {
        options_.trayHostPresent = &LinuxShell::desktopHasTrayHost;
        watchTrayHosts();
        // On Wayland only a StatusNotifierItem host can show the icon, and Qt would never
        // reach one that starts after the icon was made: the icon waits for the host.
        statusBar_.setIconWaits([] {
            return QGuiApplication::platformName() == QLatin1String("wayland") &&
                   !freedesktop::statusNotifierHostRegistered(QDBusConnection::sessionBus());
        });
    }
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

LinuxShell::~LinuxShell() = default;

void LinuxShell::watchTrayHosts()
{
    // Told by the bus and the X server, in a later turn, so nothing wakes up while none comes.
    const auto changed = [this] {
        QMetaObject::invokeMethod(
            &context_, [this] { trayHostsChanged(); }, Qt::QueuedConnection);
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        watcherOwner_ = std::make_unique<QDBusServiceWatcher>(watcherName, bus,
                                                              QDBusServiceWatcher::WatchForOwnerChange);
        QObject::connect(watcherOwner_.get(), &QDBusServiceWatcher::serviceOwnerChanged, &context_, changed);
        // A host that registers with a watcher already running (or just after starting one).
        hostRegistered_ = std::make_unique<BusSignal>(changed);
        bus.connect(QString(), QStringLiteral("/StatusNotifierWatcher"), watcherName,
                    QStringLiteral("StatusNotifierHostRegistered"), hostRegistered_.get(), SLOT(arrived()));
    }
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 != nullptr) {
        if (const auto type = x11::watchSystemTrayManager(x11->connection(), x11::defaultScreenNumber())) {
            x11Watch_ = std::make_unique<X11TrayWatch>(*type, changed);
        }
    }
}

void LinuxShell::trayHostsChanged()
{
    if (withoutTray_) {
        checkAgain();
    }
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
    // The interface is null when Qt runs on another platform plugin, such as Wayland, so an XEmbed
    // tray is looked for on X11 only.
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
        if (qt::TrayStatusItemButton* button = button_.data(); button != nullptr) {
            button->makeIcon();
        }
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
}

void LinuxShell::checkAgain()
{
    if (!options_.trayHostPresent()) {
        return;
    }
    withoutTray_ = false;
    if (qt::TrayStatusItemButton* button = button_.data(); button != nullptr) {
        button->makeIcon();
    }
    if (qt::TrayPopover* popover = popover_.data()) {
        popover->setStandalone(std::nullopt);
    }
}

} // namespace lumerest::linuxdesktop

