/*
 * Opens one xcb connection, shares it among the covers, the hot keys, the idle suspension and the
 * screen-saver watch, and passes the backend's calls on to whichever of them does the work. A
 * failed connection ends in `open` as a sentence, before those parts are built. Observers set here
 * live in the parts until the destructor empties them.
 */
#include "platform/x11/X11DisplayServer.h"

#include "platform/x11/X11KeyboardLayout.h"

#include <utility>

namespace lumerest::x11 {

std::variant<std::unique_ptr<X11DisplayServer>, std::string> X11DisplayServer::open(const char* display,
                                                                                   platform::MainLoop& mainLoop)
{
    auto opened = XcbConnection::open(display, mainLoop);
    if (auto* message = std::get_if<std::string>(&opened)) {
        return std::move(*message);
    }
    return std::make_unique<X11DisplayServer>(std::get<std::unique_ptr<XcbConnection>>(std::move(opened)), mainLoop);
}

// The other members are built on `*x_`, so it has to be the first one declared: it is then
// constructed before them and destroyed after them.
X11DisplayServer::X11DisplayServer(std::unique_ptr<XcbConnection> x, platform::MainLoop& mainLoop)
    : x_(std::move(x)), windowServer_(*x_, mainLoop), hotKeys_(*x_), screenSaver_(x_->get()),
      xscreensaver_(*x_)
{
}

X11DisplayServer::~X11DisplayServer()
{
    // Both observers are emptied while every member still exists, so the caller's functions are
    // let go before the teardown of the parts begins.
    xscreensaver_.setObserver({});
    windowServer_.setChangeObserver({});
}

void X11DisplayServer::setScreenLockerObserver(std::function<void(bool active)> observer)
{
    xscreensaver_.setObserver(std::move(observer));
}

void X11DisplayServer::setSessionLocked(bool locked)
{
    windowServer_.setSessionLocked(locked);
}

platform::DisplayIdleInhibitor* X11DisplayServer::displayIdleInhibitor()
{
    return screenSaver_.isAvailable() ? &screenSaver_ : nullptr;
}

std::vector<platform::DisplayServer::Connector> X11DisplayServer::connectorsOf(DisplayID display) const
{
    std::vector<Connector> result;
    for (auto& output : windowServer_.outputsOf(display)) {
        result.push_back({std::move(output.name), std::move(output.edid)});
    }
    return result;
}

void X11DisplayServer::setEdidLookup(EdidLookup lookup)
{
    windowServer_.setEdidLookup(std::move(lookup));
}

void X11DisplayServer::setScreensChangedObserver(std::function<void()> observer)
{
    windowServer_.setChangeObserver(std::move(observer));
}

std::unique_ptr<platform::KeyboardLayout> X11DisplayServer::keyboardLayout()
{
    return readKeyboardLayout(*x_);
}

void X11DisplayServer::setConnectionLostHandler(std::function<void()> handler)
{
    x_->setConnectionLostHandler(std::move(handler));
}

} // namespace lumerest::x11
