/*
 * Joins the parts that reach GNOME Shell over one bus connection. Callbacks set in the constructor
 * carry extension events and layout changes to the covers, the hot keys and the application's
 * observers. A lock is reported as a state that flips, while lost covers become a message posted
 * to the main loop. open() refreshes the monitor list and renumbers the screens before it hands
 * the server out.
 */
#include "platform/gnome/GnomeDisplayServer.h"

namespace lumerest::gnome {

namespace {

constexpr const char* lostSentence =
    "Lumerest’s GNOME Shell extension went away during a blackout, so Lumerest restored every display.";

} // namespace

std::variant<std::unique_ptr<GnomeDisplayServer>, std::string>
GnomeDisplayServer::open(platform::MainLoop& loop, QDBusConnection bus)
{
    if (!bus.isConnected()) {
        return std::string("Lumerest can’t reach the session bus to talk to GNOME Shell.");
    }
    auto server = std::make_unique<GnomeDisplayServer>(loop, std::move(bus));
    if (auto problem = server->display_->refresh()) {
        return "Lumerest can’t use GNOME Shell natively: " + *problem;
    }
    // The window server first numbered its screens in its constructor, before the refresh above,
    // so it has to take the monitors again here.
    server->windowServer_->renumber();
    return server;
}

GnomeDisplayServer::GnomeDisplayServer(platform::MainLoop& loop, QDBusConnection bus)
    : loop_(loop), bus_(std::move(bus)), shell_(std::make_unique<ShellExtensionClient>(bus_)),
      display_(std::make_unique<MutterDisplayConfig>(bus_)),
      windowServer_(std::make_unique<GnomeWindowServer>(*display_, *shell_)),
      hotKeys_(std::make_unique<GnomeHotKeyEventManager>(*shell_))
{
    ShellExtensionClient::Events events;
    events.keyPressed = [this](std::uint32_t action) { hotKeys_->keyPressed(action); };
    events.coversEnded = [this](const std::string& reason) {
        // Forgotten before anyone is told, so that closing the panels afterwards sends no request
        // for covers that are already gone.
        windowServer_->coversTakenDown();
        if (reason == "locked") {
            reportLocker(true);
        } else {
            coversLost(lostSentence);
        }
    };
    events.left = [this](const std::string& reason) { extensionLeft(reason); };
    events.returned = [this] { extensionReturned(); };
    shell_->setEvents(std::move(events));
    windowServer_->setCoverFailureHandler([this](const std::string& why) {
        coversLost("Lumerest couldn’t black out the displays through its GNOME Shell extension: " + why);
    });
    display_->setChangeObserver([this] {
        windowServer_->renumber();
        if (screensChanged_) {
            screensChanged_();
        }
    });
}

GnomeDisplayServer::~GnomeDisplayServer()
{
    // These callbacks hold a bare `this`, so they are cut before the members they use are
    // destroyed.
    display_->setChangeObserver({});
    shell_->setEvents({});
}

std::vector<platform::DisplayServer::Connector> GnomeDisplayServer::connectorsOf(DisplayID display) const
{
    const auto connector = windowServer_->connectorOf(display);
    if (!connector) {
        return {};
    }
    Connector result{*connector, {}};
    if (edidLookup_) {
        if (auto edid = edidLookup_(*connector)) {
            result.edid = std::move(*edid);
        }
    }
    return {result};
}

void GnomeDisplayServer::setEdidLookup(EdidLookup lookup)
{
    edidLookup_ = lookup;
    windowServer_->setEdidLookup(std::move(lookup));
}

void GnomeDisplayServer::setScreensChangedObserver(std::function<void()> observer)
{
    screensChanged_ = std::move(observer);
}

void GnomeDisplayServer::setScreenLockerObserver(std::function<void(bool active)> observer)
{
    lockerObserver_ = std::move(observer);
    // An observer set while the lock is already on hears it at once; otherwise it would learn of
    // it only from the next change.
    if (lockerObserver_ && lockerActive_) {
        lockerObserver_(true);
    }
}

void GnomeDisplayServer::reportLocker(bool active)
{
    // One lock can arrive twice, as covers ended and as the extension leaving, both with "locked";
    // only the first gets through.
    if (lockerActive_ == active) {
        return;
    }
    lockerActive_ = active;
    if (lockerObserver_) {
        lockerObserver_(active);
    }
}

void GnomeDisplayServer::extensionLeft(const std::string& reason)
{
    // Read first, because coversTakenDown() empties the list.
    const bool covered = !windowServer_->covered().empty();
    windowServer_->coversTakenDown();
    hotKeys_->extensionLeft();
    if (reason == "locked") {
        reportLocker(true);
        return;
    }
    if (covered) {
        coversLost(lostSentence);
    }
}

void GnomeDisplayServer::extensionReturned()
{
    // Keys are grabbed again before the lock's end is reported, so an observer that reacts to it
    // finds them restored. If no lock was reported, the second call does nothing.
    hotKeys_->extensionReturned();
    reportLocker(false);
}

void GnomeDisplayServer::coversLost(const std::string& why)
{
    // Later, as every handler of a display server runs: the cause may be inside a cover's call.
    loop_.post([weak = std::weak_ptr<GnomeDisplayServer*>(self_), why] {
        // self_ dies with the server, so a task still queued by then finds the weak pointer
        // expired and does nothing.
        if (const auto self = weak.lock(); self && (*self)->coversLost_) {
            (*self)->coversLost_(why);
        }
    });
}

} // namespace lumerest::gnome
