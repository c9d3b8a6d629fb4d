/*
 * Chooses the display backend, creates the platform object around it and connects the backend with
 * notifications, idle holds and global keys. The usual path is chooseDisplay(), then create() with
 * its result; a GNOME or Wayland backend that does not open falls back to X11 when DISPLAY is set,
 * carrying the reason along as a notice. The constructor registers observers that capture the
 * object, and the destructor removes them before the members go. limitation() later merges the
 * notices of the choice, the backend and the portal into one.
 */
#include "platform/linux/LinuxPlatform.h"

#include "Lumerest/RestoreShortcut.h"
#include "LumerestCore/BlackoutShortcut.h"
#include "platform/freedesktop/PortalGlobalShortcuts.h"
#include "platform/freedesktop/SysfsEdid.h"
#include "platform/gnome/GnomeDisplayServer.h"
#include "platform/x11/X11DisplayServer.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <utility>

namespace lumerest::linuxdesktop {

namespace {

// A running portal answers at once; this only bounds one that is stuck.
constexpr std::chrono::milliseconds portalCheckLimit{1500};
// Where it may be started first (KDE), the start is part of the wait.
constexpr std::chrono::milliseconds portalStartLimit{5000};

// An unset variable and one set to nothing both give an empty string, so callers test with empty()
// alone. The null check is needed because a std::string must not be built from a null pointer.
std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The text the desktop shows for each of our hot keys in its shortcut settings and dialogs.
std::string describeHotKey(platform::HotKeyID id)
{
    using Number = RestoreShortcut::HotKeyNumber;
    // The number comes from outside the enumeration, so a value that matches no case passes the
    // switch and gets the numbered text below.
    switch (static_cast<Number>(id.id)) {
    case Number::backupRestore:
        return "Restore every display (backup shortcut)";
    case Number::restore:
        return "Restore every display";
    case Number::blackout:
        return "Black out every display";
    }
    return "Lumerest hot key " + std::to_string(id.id);
}

// The portal's global keys when the session's portal offers them; null when sway's IPC or the
// covers' keyboard are to be used instead.
std::unique_ptr<freedesktop::PortalGlobalShortcuts> portalHotKeys()
{
    // Decides two things at once: whether the version query may start the portal, and how long it
    // may take, 5000 ms with a start and 1500 ms without.
    const bool mayStart = mayStartPortal(environmentValue("XDG_CURRENT_DESKTOP"));
    KeyFacts facts;
    facts.portalVersion = freedesktop::PortalGlobalShortcuts::version(
        QDBusConnection::sessionBus(), mayStart ? portalStartLimit : portalCheckLimit, mayStart);
    facts.swaySocket = !environmentValue("SWAYSOCK").empty();
    // Checked before the object is made, so a session that uses other keys registers nothing with
    // the portal. The caller passes the null on to the Wayland backend.
    if (chooseWaylandKeys(facts) != WaylandKeys::portal) {
        return nullptr;
    }
    auto keys = std::make_unique<freedesktop::PortalGlobalShortcuts>();
    keys->setDescriptionProvider(describeHotKey);
    // Some portals bind only the shortcuts named when the session is made (KDE Plasma 5.27's),
    // and the restore key is registered only when a blackout starts: every key is offered now.
    using Number = RestoreShortcut::HotKeyNumber;
    const auto id = [](Number number) {
        return platform::HotKeyID{RestoreShortcut::signature, static_cast<std::uint32_t>(number)};
    };
    const std::uint32_t controlOptionCommand = modifier::controlKey | modifier::optionKey | modifier::cmdKey;
    // The ids are built from the same signature and numbers that describeHotKey() reads, so each
    // planned key shows its proper text. The description provider is set first, so that it is in
    // place when bindPlannedNow() runs.
    keys->setPlannedShortcuts({{id(Number::backupRestore), keycode::n, controlOptionCommand},
                               {id(Number::blackout), BlackoutShortcut::standard().keyCode(),
                                BlackoutShortcut::standard().modifiers()},
                               {id(Number::restore), keycode::escape, modifier::cmdKey}});
    // A refusal shows when the keys are registered.
    static_cast<void>(keys->bindPlannedNow());
    return keys;
}

} // namespace

std::optional<std::string> LinuxPlatform::checkDisplay(const char* x11Display)
{
    return x11::XcbConnection::checkDisplay(x11Display);
}

std::variant<BackendChoice, std::string> LinuxPlatform::chooseDisplay()
{
    auto choice = chooseBackend(probeDesktop());
    // Only the X11 choice is tried out here. The other backends show whether they work when
    // create() opens them, and a message from chooseBackend() itself passes through unchanged.
    if (const auto* chosen = std::get_if<BackendChoice>(&choice);
        chosen != nullptr && chosen->backend == Backend::x11) {
        if (auto problem = x11::XcbConnection::checkDisplay(nullptr)) {
            return std::move(*problem);
        }
    }
    return choice;
}

std::variant<std::unique_ptr<LinuxPlatform>, std::string> LinuxPlatform::create(const BackendChoice& choice,
                                                                                const Locations& locations)
{
    if (choice.backend == Backend::x11) {
        auto created = create(nullptr, locations);
        // The overload for a display name knows nothing of the choice, so its notice and refusal
        // are added afterwards. This is also how the reason for a fallback reaches limitation().
        // An error message is returned as it is.
        if (auto* platform = std::get_if<std::unique_ptr<LinuxPlatform>>(&created)) {
            (*platform)->choiceNotice_ = choice.notice;
            (*platform)->fullBlackoutRefusal_ = choice.fullBlackoutRefusal;
        }
        return created;
    }
    if (choice.backend == Backend::gnome) {
        // The server is opened with a reference to this loop, and both then go to the platform.
        // Moving the unique_ptr leaves the loop at its address, so the reference stays valid.
        auto mainLoop = std::make_unique<qt::LinuxMainLoop>();
        // A connection of its own: the extension knows us by its unique name.
        auto opened = gnome::GnomeDisplayServer::open(
            *mainLoop,
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("lumerest-gnome")));
        if (auto* server = std::get_if<std::unique_ptr<gnome::GnomeDisplayServer>>(&opened)) {
            return std::make_unique<LinuxPlatform>(std::move(mainLoop), std::move(*server), locations,
                                                   choice.notice);
        }
        const std::string problem = std::get<std::string>(opened);
        // Without DISPLAY there is no X server to fall back to, so the GNOME problem itself
        // becomes the result.
        if (std::getenv("DISPLAY") == nullptr) {
            return problem;
        }
        // Calls this function again with the X11 choice, which takes the first branch and
        // therefore cannot come back here. The problem is put in front of the standing
        // explanation, so the user reads the cause first.
        return create(BackendChoice{Backend::x11, problem + " " + std::string(gnomeWithoutExtension),
                                    std::string(gnomeFullBlackoutRefused)},
                      locations);
    }
    auto mainLoop = std::make_unique<qt::LinuxMainLoop>();
    auto portal = portalHotKeys();
    // Kept because ownership moves to the backend in the next call, while limitation() still has
    // to ask for keys without a trigger. Null when the portal was not chosen.
    auto* portalKeys = portal.get();
    auto opened = openWaylandBackend(*mainLoop, std::move(portal));
    if (auto* server = std::get_if<std::unique_ptr<platform::DisplayServer>>(&opened)) {
        auto platform = std::make_unique<LinuxPlatform>(std::move(mainLoop), std::move(*server), locations,
                                                        choice.notice);
        // Set only once the backend has opened. On the fallback to X11 the member keeps its
        // initial value, as the keys were handed to the backend that failed.
        platform->portalKeys_ = portalKeys;
        return platform;
    }
    const std::string problem = std::get<std::string>(opened);
    if (std::getenv("DISPLAY") == nullptr) {
        return problem;
    }
    return create(BackendChoice{Backend::x11,
                                problem + " Lumerest runs through Xwayland instead: its keys work "
                                          "only while an X11 window has the focus.",
                                std::nullopt},
                  locations);
}

std::variant<std::unique_ptr<LinuxPlatform>, std::string> LinuxPlatform::create(const char* x11Display,
                                                                                const Locations& locations)
{
    auto mainLoop = std::make_unique<qt::LinuxMainLoop>();
    auto opened = x11::X11DisplayServer::open(x11Display, *mainLoop);
    if (auto* message = std::get_if<std::string>(&opened)) {
        return std::move(*message);
    }
    auto platform = std::make_unique<LinuxPlatform>(
        std::move(mainLoop), std::get<std::unique_ptr<x11::X11DisplayServer>>(std::move(opened)), locations);
    // Through Xwayland the X server may hold nothing; the compositor itself may.
    if (!environmentValue("WAYLAND_DISPLAY").empty()) {
        // Added after the constructor has added the X server's inhibitor, so a joined reason names
        // Xwayland first and the compositor second. A hold then succeeds when either of them
        // grants it.
        platform->addCompositorIdle(openCompositorIdle(platform->mainLoop()));
    }
    return platform;
}

void LinuxPlatform::addCompositorIdle(CompositorIdle compositor)
{
    // The member owns the inhibitor, since idleHolds_ keeps a plain pointer only. It has to be
    // stored first: the pointer passed on is read from the member. When it is null, the missing
    // text gives the reason instead.
    compositorIdle_ = std::move(compositor.inhibitor);
    idleHolds_.add(compositorIdle_.get(), std::move(compositor.missing));
}

// powerManager_ receives the address of idleHolds_ here, before any part is in it. The display
// server's part follows in the body and the compositor's, if there is one, through
// addCompositorIdle(), so both must be added before the first hold is requested.
LinuxPlatform::LinuxPlatform(std::unique_ptr<qt::LinuxMainLoop> mainLoop,
                             std::unique_ptr<platform::DisplayServer> displayServer,
                             const Locations& locations, std::optional<std::string> choiceNotice)
    : mainLoop_(std::move(mainLoop)), displayServer_(std::move(displayServer)), notifications_(*mainLoop_),
      powerManager_(&idleHolds_), userDefaults_(locations.settingsFile),
      loginItems_(locations.autostartFile, locations.executable,
                  [](const std::filesystem::path& folder) {
                      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
                  },
                  freedesktop::LinuxLoginItemService::ownStartupOfThisDesktop()),
      choiceNotice_(std::move(choiceNotice))
{
    // Selects the words for a missing inhibitor: the compositor when the backend is not X11, the X
    // server on a plain X11 session, Xwayland when WAYLAND_DISPLAY is set too. They are used only
    // if displayIdleInhibitor() returns null.
    const bool isX11 = dynamic_cast<const x11::X11DisplayServer*>(displayServer_.get()) != nullptr;
    idleHolds_.add(displayServer_->displayIdleInhibitor(),
                   !isX11 ? "the compositor offers no idle inhibitor "
                            "(zwp_idle_inhibit_manager_v1)"
                   : environmentValue("WAYLAND_DISPLAY").empty()
                       ? "the X server offers no screen-saver extension"
                       : "Xwayland offers no X screen-saver extension");
    displayServer_->setScreensChangedObserver(
        [this] { notifications_.post(platform::Notification::screenParametersChanged); });
    // The folder is captured by value, because the lookup outlives this constructor and the
    // locations reference may not.
    displayServer_->setEdidLookup([drm = locations.drmFolder](const std::string& connector) {
        return freedesktop::readConnectorEdid(drm, connector);
    });
    // Lock states meet here, so the D-Bus side needs no X and the X side no D-Bus.
    notifications_.setLockObserver([this](bool locked) { displayServer_->setSessionLocked(locked); });
    displayServer_->setScreenLockerObserver(
        [this](bool active) { notifications_.reportScreenSaver(QStringLiteral("xscreensaver"), active); });
}

LinuxPlatform::~LinuxPlatform()
{
    // The observers capture this and reach into notifications_ and displayServer_. They are
    // removed while both still exist, so no late report can call into a member already destroyed.
    displayServer_->setScreenLockerObserver({});
    notifications_.setLockObserver({});
    displayServer_->setScreensChangedObserver({});
}

const platform::PlatformWords& LinuxPlatform::words() const
{
    return platform::PlatformWords::linuxDesktop();
}

std::optional<platform::Notice> LinuxPlatform::limitation() const
{
    // Merged in steps: with a choice notice A, a backend notice B and unbound keys C, the text
    // becomes "A B C" with the kind of B. Without B it is "A C", and the kind is
    // desktopLimitation.
    auto notice = displayServer_->limitation();
    if (portalKeys_ != nullptr) {
        // Keys the desktop holds for us without a trigger: it says nothing false, only what the user can set.
        if (const auto unbound = portalKeys_->unboundShortcuts(); !unbound.empty()) {
            // Built anew at each call from the present list, so the sentence disappears once the
            // user has given every key a trigger.
            const std::string text =
                unboundShortcutsNotice(unbound, environmentValue("XDG_CURRENT_DESKTOP"), words());
            notice = notice ? platform::Notice(notice->text + " " + text, notice->kind)
                            : platform::Notice(text, platform::NoticeKind::desktopLimitation);
        }
    }
    if (!choiceNotice_ && !notice) {
        return std::nullopt;
    }
    // Only the choice notice is left at this point, as the case with neither has returned above.
    if (!notice) {
        return platform::Notice(*choiceNotice_, platform::NoticeKind::desktopLimitation);
    }
    // The backend's sentence says what its kind is about; the choice's only adds why.
    if (choiceNotice_) {
        notice->text = *choiceNotice_ + " " + notice->text;
    }
    return notice;
}

} // namespace lumerest::linuxdesktop
