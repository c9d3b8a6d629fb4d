/*
 * Builds the Wayland backend, passes its queries on to the parts that hold the answers, and words
 * the notice about keys that won't work here. open() connects first and turns down a compositor
 * without the needed globals, then creates the window server, the idle inhibitor and the hot keys,
 * all on that one connection. Covers and inhibitor reach each other through callbacks, so the
 * destructor takes the parts down in a fixed order. limitation() joins the desktop settled in
 * open() with what the hot key manager reports.
 */
#include "platform/wayland/WaylandDisplayServer.h"

#include "platform/HotKeyEventManager.h"
#include "platform/PlatformWords.h"
#include "platform/wayland/SwayBindings.h"
#include "platform/xkb/XkbKeyboardLayout.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace lumerest::wayland {

namespace {

constexpr platform::FourCharCode lumerestSignature = platform::fourCharCode("LUMR");
// The restore keys (the backup restore key and the one held during a blackout) work even
// while a window inhibits the compositor's shortcuts.
const std::set<std::pair<platform::FourCharCode, std::uint32_t>> restoreKeys{{lumerestSignature, 1},
                                                                             {lumerestSignature, 2}};
// The restore key held during a blackout, Command-Escape.
constexpr std::uint32_t restoreKeyCode = 53;
constexpr std::uint32_t restoreModifiers = 0x100;
// The standard blackout combination, Control-Option-Command-B.
constexpr std::uint32_t blackoutKeyCode = 11;
// The sum of the Carbon bits 0x1000 (Control), 0x0800 (Option) and 0x0100 (Command).
constexpr std::uint32_t blackoutModifiers = 0x1900;

} // namespace

WaylandDisplayServer::Desktop WaylandDisplayServer::desktopOf(const std::string& swaySocket,
                                                              const std::string& currentDesktop)
{
    // A known socket outweighs the desktop's name: with one given, even "KDE" yields sway.
    if (!swaySocket.empty()) {
        return Desktop::sway;
    }
    std::string::size_type start = 0;
    // Compares whole names, case included, and the first known one wins. For "ubuntu:KDE" (10
    // characters) the first colon is at 6, so the next name starts at 7; no colon follows, end
    // becomes 10 and "KDE" gives plasma. An empty string makes one pass with an empty name, then
    // start is 1 and the loop ends.
    while (start <= currentDesktop.size()) {
        const auto end = std::min(currentDesktop.find(':', start), currentDesktop.size());
        const std::string_view name = std::string_view(currentDesktop).substr(start, end - start);
        if (name == "KDE") {
            return Desktop::plasma;
        }
        if (name == "sway") {
            return Desktop::sway;
        }
        start = end + 1;
    }
    return Desktop::other;
}

std::variant<std::unique_ptr<WaylandDisplayServer>, std::string>
WaylandDisplayServer::open(platform::MainLoop& loop, Environment environment)
{
    auto connected = WaylandConnection::open(loop, environment.waylandDisplay);
    if (auto* problem = std::get_if<std::string>(&connected)) {
        return *problem;
    }
    auto connection = std::move(std::get<std::unique_ptr<WaylandConnection>>(connected));
    if (!connection->hasLayerShell()) {
        return std::string(
            "The Wayland compositor offers no layer shell (zwlr_layer_shell_v1), so Lumerest can’t "
            "cover its screens natively.");
    }
    if (connection->compositor() == nullptr || connection->shm() == nullptr) {
        return std::string("The Wayland compositor offers no surfaces or shared-memory buffers.");
    }
    std::string swaySocket;
    // An empty string given here still counts as given: $SWAYSOCK is then not read, and the hot
    // keys get no socket.
    if (environment.swaySocket) {
        swaySocket = *environment.swaySocket;
    } else if (const char* fromEnvironment = std::getenv("SWAYSOCK")) {
        swaySocket = fromEnvironment;
    }
    std::unique_ptr<WaylandDisplayServer> server(new WaylandDisplayServer(std::move(connection)));
    if (environment.desktop) {
        server->desktop_ = *environment.desktop;
    } else {
        const char* currentDesktop = std::getenv("XDG_CURRENT_DESKTOP");
        server->desktop_ = desktopOf(swaySocket, currentDesktop != nullptr ? currentDesktop : "");
    }
    server->windowServer_ = std::make_unique<WaylandWindowServer>(*server->connection_);
    // The two callbacks below capture the objects by reference, not the unique_ptr members. Both
    // objects stay at their address for as long as the server owns them, so returning the server's
    // pointer moves neither.
    WaylandWindowServer& windows = *server->windowServer_;
    server->idleInhibitor_ = std::make_unique<WaylandIdleInhibitor>(
        *server->connection_, [&windows] { return windows.coverSurfaces(); });
    WaylandIdleInhibitor& inhibitor = *server->idleInhibitor_;
    windows.setCoversChanged([&inhibitor] { inhibitor.coversChanged(); });
    if (environment.hotKeys) {
        // sway's bindings would deliver every press a second time.
        server->hotKeys_ = std::make_unique<WaylandHotKeyEventManager>(*server->connection_, loop,
                                                                       std::string(), restoreKeys);
        server->givenHotKeys_ =
            std::make_unique<GlobalKeysBesideCovers>(std::move(environment.hotKeys), *server->hotKeys_);
    } else {
        server->hotKeys_ =
            std::make_unique<WaylandHotKeyEventManager>(*server->connection_, loop, swaySocket, restoreKeys);
    }
    return server;
}

WaylandDisplayServer::~WaylandDisplayServer()
{
    // Bindings and inhibitors go before the covers, the covers before the connection.
    givenHotKeys_.reset();
    // Goes after givenHotKeys_, which was built with a reference to this manager.
    hotKeys_.reset();
    if (windowServer_) {
        // The callback refers to the inhibitor, which is destroyed next. Without clearing it, a
        // cover going off screen while the window server is torn down could call into the dead
        // inhibitor.
        windowServer_->setCoversChanged(nullptr);
    }
    idleInhibitor_.reset();
    windowServer_.reset();
    connection_.reset();
}

platform::DisplayIdleInhibitor* WaylandDisplayServer::displayIdleInhibitor()
{
    // The inhibitor object exists either way; null tells the caller that this compositor has no
    // idle inhibit manager to carry it out.
    return connection_->idleInhibitManager() != nullptr ? idleInhibitor_.get() : nullptr;
}

std::vector<platform::DisplayServer::Connector> WaylandDisplayServer::connectorsOf(DisplayID display) const
{
    return windowServer_->connectorsOf(display);
}

void WaylandDisplayServer::setEdidLookup(EdidLookup lookup)
{
    windowServer_->setEdidLookup(std::move(lookup));
}

void WaylandDisplayServer::setScreensChangedObserver(std::function<void()> observer)
{
    windowServer_->setChangeObserver(std::move(observer));
}

std::unique_ptr<platform::KeyboardLayout> WaylandDisplayServer::keyboardLayout()
{
    // Each call builds a new layout from the text held at that moment, so a caller has to ask
    // again after the compositor sends another keymap.
    const std::string& text = connection_->keymapText();
    if (text.empty()) {
        return nullptr;
    }
    return xkb::XkbKeyboardLayout::fromKeymapText(text);
}

void WaylandDisplayServer::setConnectionLostHandler(std::function<void()> handler)
{
    connection_->setConnectionLostHandler(std::move(handler));
}

void WaylandDisplayServer::flush()
{
    connection_->flush();
}

std::optional<platform::Notice> WaylandDisplayServer::limitation() const
{
    // Given global keys need no word; the covers' keyboard beside them is no limitation.
    if (givenHotKeys_) {
        return std::nullopt;
    }
    const auto& words = platform::PlatformWords::linuxDesktop();
    const auto keys = hotKeys_->limitation();
    // No reported limitation means the keys could be set up, yet the user's own binding may still
    // take Command-Escape, so that one key is checked separately.
    if (!keys) {
        // sway runs a binding of the user's before any client hears the key, covers included.
        const auto users =
            hotKeys_->shadowingBinding(restoreKeyCode, restoreModifiers, {lumerestSignature, 2});
        if (!users) {
            return std::nullopt;
        }
        // Key code 53 with 0x100 (Command) becomes "Mod4+Escape", the spelling found in sway's
        // configuration; the fallback is that same text.
        const std::string combo = sway::combination(restoreKeyCode, restoreModifiers).value_or("Mod4+Escape");
        const std::string key = words.restoreKeys();
        return platform::Notice(
            "Your sway configuration binds " + key + " (" + combo + ") to “" + *users +
                "”, so sway runs that and " + key +
                " doesn’t restore the displays, not even while every screen is blacked out. " +
                words.backupKeys() + " still restores them. To restore with " + key +
                ", remove that binding or bind it to “exec lumerest restore”, then reload sway.",
            platform::NoticeKind::desktopLimitation);
    }
    const std::string restoreOnly = words.restoreKeys() + " and " + words.backupKeys() +
                                    " restore only while every screen is blacked out.";
    // Only the sway case goes on below the switch, where the manager's own reason is quoted. The
    // other two return advice for their desktop and leave that reason out.
    switch (desktop_) {
    case Desktop::sway:
        break;
    case Desktop::plasma:
        return platform::Notice(
            "Lumerest can’t add global keys here: no desktop portal offers global shortcuts (KDE Plasma’s "
            "comes with the package xdg-desktop-portal-kde). " +
                restoreOnly +
                " To black out from the keyboard, add a shortcut that runs the command “lumerest blackout” "
                "in System Settings → Shortcuts.",
            platform::NoticeKind::desktopLimitation);
    case Desktop::other:
        return platform::Notice(
            "Lumerest can’t add global keys here: this compositor offers no desktop portal with global "
            "shortcuts and no sway IPC. " +
                restoreOnly +
                " To black out from the keyboard, bind a key to the command “lumerest blackout” in your "
                "compositor’s configuration.",
            platform::NoticeKind::desktopLimitation);
    }
    // Yields a line for "Ctrl+Mod1+Mod4+b": combination() puts Control, Option and Command in that
    // order, and Shift is not part of 0x1900.
    const std::string line =
        sway::configLine(sway::combination(blackoutKeyCode, blackoutModifiers).value_or("Ctrl+Mod1+Mod4+b"),
                         "lumerest blackout");
    return platform::Notice("Lumerest can’t add global keys here: " + *keys + " " + restoreOnly +
                                " To black out from the keyboard, add this line to your compositor’s "
                                "configuration: " +
                                line,
                            platform::NoticeKind::desktopLimitation);
}

} // namespace lumerest::wayland
