#pragma once

#include "platform/DisplayIdleInhibitor.h"
#include "platform/HotKeyEventManager.h"
#include "platform/KeyboardLayout.h"
#include "platform/Notice.h"
#include "platform/WindowServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::platform {

// One display-server backend (X11, Wayland) as the Linux desktop composes it with the services
// every desktop shares: screens and covers, global keys, the display server's own idle
// inhibition, and the connectors behind each screen for the DDC layer. Main thread only; every
// reference stays valid as long as the backend does.
class DisplayServer {
public:
    // One connector behind a display, with the EDID found for it (empty when there is none).
    struct Connector {
        std::string name;
        std::vector<std::uint8_t> edid;

        friend bool operator==(const Connector&, const Connector&) = default;
    };

    // Finds the EDID of a connector by its name where the display server has none (in sysfs).
    using EdidLookup = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& connectorName)>;

    DisplayServer() = default;
    DisplayServer(const DisplayServer&) = delete;
    DisplayServer& operator=(const DisplayServer&) = delete;
    virtual ~DisplayServer() = default;

    // "X11", "Wayland": for messages.
    [[nodiscard]] virtual std::string name() const = 0;
    [[nodiscard]] virtual WindowServer& windowServer() = 0;
    [[nodiscard]] virtual HotKeyEventManager& hotKeyEventManager() = 0;
    // Null when the display server has no idle inhibition of its own.
    [[nodiscard]] virtual DisplayIdleInhibitor* displayIdleInhibitor() = 0;
    // The connectors of a display (by its identifier), for the DDC layer; empty when unknown.
    [[nodiscard]] virtual std::vector<Connector> connectorsOf(DisplayID display) const = 0;
    // Used from now on for connectors whose EDID the display server does not give.
    virtual void setEdidLookup(EdidLookup lookup) = 0;
    // Called once per burst of screen changes (added, removed, moved, work area), in a later turn.
    virtual void setScreensChangedObserver(std::function<void()> observer) = 0;
    // The keyboard layout as the display server has it now; null when it cannot tell.
    [[nodiscard]] virtual std::unique_ptr<KeyboardLayout> keyboardLayout() = 0;
    // Runs once, in a later turn, when the connection to the display server breaks.
    virtual void setConnectionLostHandler(std::function<void()> handler) = 0;
    // Runs with true when a screen saver or locker that tells only the display server (on X11,
    // xscreensaver's root-window property) comes on, and false when it goes off; at once with
    // true when it is on already. Null to stop.
    virtual void setScreenLockerObserver(std::function<void(bool active)> observer) = 0;
    // While the session is locked, covers leave alone whatever window appears above them: it
    // may be the lock screen.
    virtual void setSessionLocked(bool locked) = 0;
    // Sends every request still buffered; used before the process ends.
    virtual void flush() = 0;
    // What does not work with this backend on this desktop, in one or two sentences for the
    // user (Xwayland's limits, keys the compositor will not hand out), with what it is about
    // (usually a desktop limitation); empty when all works.
    [[nodiscard]] virtual std::optional<Notice> limitation() const = 0;
    // Runs, in a later turn, with a sentence for the user when the covers went away behind the
    // application's back (a shell extension drawing them was disabled): every display is to be
    // restored. Backends whose covers are their own windows never call it.
    virtual void setCoversLostHandler(std::function<void(const std::string& why)> handler)
    {
        handler = nullptr;
    }
};

} // namespace lumerest::platform
