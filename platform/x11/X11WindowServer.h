#pragma once

#include "platform/MainLoop.h"
#include "platform/WindowServer.h"
#include "platform/x11/X11CoverPanel.h"
#include "platform/x11/XcbConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::x11 {

// The screens are the RandR 1.5 monitors of the X screen, in the server's order with the
// primary one first. A monitor's identifier is its name's atom, which stays the same while it
// is connected. Its name is the monitor name in the EDID of its first output that has one (else
// in the EDID the lookup hook finds, else the monitor's own name); it is built in when an
// output's ConnectorType is "Panel", else when its connector (the first output's name, or the
// monitor's own name when it has no outputs) starts with eDP, LVDS or DSI. Frames are in root
// window coordinates. Panels are X11CoverPanel windows. Main thread only.
class X11WindowServer final : public platform::WindowServer {
public:
    // One output of a monitor with the EDID found for it (empty when there is none).
    struct MonitorOutput {
        std::string name;
        std::vector<std::uint8_t> edid;

        friend bool operator==(const MonitorOutput&, const MonitorOutput&) = default;
    };
    // Finds the EDID of a connector (or of a monitor without outputs, by its name) where the X
    // server has none, for example in sysfs.
    using EdidLookup =
        std::function<std::optional<std::vector<std::uint8_t>>(const std::string& connectorOrMonitorName)>;

    // `x` and `mainLoop` must outlive the server.
    X11WindowServer(XcbConnection& x, platform::MainLoop& mainLoop);
    X11WindowServer(const X11WindowServer&) = delete;
    X11WindowServer& operator=(const X11WindowServer&) = delete;
    ~X11WindowServer() override;

    [[nodiscard]] std::vector<platform::Screen> screens() const override;
    [[nodiscard]] bool isBuiltIn(DisplayID display) const override;
    // _NET_WORKAREA of the current desktop within the primary monitor; the whole monitor when
    // the window manager sets no work area (or one outside it).
    [[nodiscard]] std::optional<platform::Rect> mainScreenVisibleFrame() const override;
    [[nodiscard]] std::unique_ptr<platform::Panel>
    createPanel(const platform::PanelSettings& settings, std::unique_ptr<platform::View> contentView) override;

    void setEdidLookup(EdidLookup lookup);
    // Runs in a later turn after the monitors, their arrangement or the work area changed;
    // changes that arrive together run it once. An empty function removes it.
    void setChangeObserver(std::function<void()> observer);
    // The outputs of a monitor in RandR's order, each with its EDID (from X, else from the
    // lookup). A monitor without outputs gives one entry under its own name, with the EDID the
    // lookup finds for that name. Empty for an unknown identifier.
    [[nodiscard]] std::vector<MonitorOutput> outputsOf(DisplayID display) const;
    // While locked, covers raise themselves over no window: one that appears may be the lock
    // screen.
    void setSessionLocked(bool locked) { covers_->sessionLocked = locked; }

private:
    struct Monitor {
        DisplayID id = 0;
        std::string monitorName;
        platform::Rect frame;
        bool builtIn = false;
        std::string name;
        std::vector<MonitorOutput> outputs;
    };

    // The monitors as last read, read again only once the server has told of a change.
    [[nodiscard]] std::vector<Monitor> readMonitors() const;
    [[nodiscard]] std::vector<Monitor> readMonitorsFromServer() const;
    [[nodiscard]] bool isMonitorChange(const xcb_generic_event_t& event) const;
    void handleEvent(const xcb_generic_event_t& event);
    void changed();

    XcbConnection& x_;
    platform::MainLoop& mainLoop_;
    std::shared_ptr<CoverContext> covers_;
    EdidLookup edidLookup_;
    mutable std::optional<std::vector<Monitor>> monitors_;
    std::function<void()> changeObserver_;
    bool changePending_ = false;
    std::uint8_t randrFirstEvent_ = 0;
    bool hasRandr_ = false;
    platform::Subscription events_;
    // Held weakly by posted work, so a change delivered after destruction does nothing.
    std::shared_ptr<X11WindowServer*> self_;
};

} // namespace lumerest::x11
