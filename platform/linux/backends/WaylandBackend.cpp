// Built where the native Wayland backend is.
#include "platform/linux/BackendChoice.h"
#include "platform/wayland/WaylandDisplayServer.h"

#include <wayland-client.h>

#include <cstring>

namespace lumerest::linuxdesktop {

namespace {

// Runs for each global the compositor announces. `data` is the probe handed to
// wl_registry_add_listener; the layer shell is only noted here, not bound.
void globalAdded(void* data, wl_registry* /*registry*/, std::uint32_t /*name*/, const char* interface,
                 std::uint32_t /*version*/)
{
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) {
        static_cast<WaylandProbe*>(data)->layerShell = true;
    }
}

// A removal does not change the probe, but libwayland calls this entry when the event arrives, so
// the listener needs a function here.
void globalRemoved(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/)
{
}

constexpr wl_registry_listener probeListener{globalAdded, globalRemoved};

} // namespace

WaylandProbe probeWayland(const char* display)
{
    WaylandProbe probe;
    wl_display* connection = wl_display_connect(display);
    if (connection == nullptr) {
        return probe;
    }
    wl_registry* registry = wl_display_get_registry(connection);
    wl_registry_add_listener(registry, &probeListener, &probe);
    // Globals arrive as events, and the roundtrip dispatches them before it returns, so layerShell
    // is settled after this line. A negative result means the connection failed.
    probe.answers = wl_display_roundtrip(connection) >= 0;
    wl_registry_destroy(registry);
    wl_display_disconnect(connection);
    return probe;
}

std::variant<std::unique_ptr<platform::DisplayServer>, std::string>
openWaylandBackend(platform::MainLoop& loop, std::unique_ptr<platform::HotKeyEventManager> hotKeys)
{
    wayland::WaylandDisplayServer::Environment environment;
    environment.hotKeys = std::move(hotKeys);
    auto opened = wayland::WaylandDisplayServer::open(loop, std::move(environment));
    if (auto* problem = std::get_if<std::string>(&opened)) {
        return std::move(*problem);
    }
    // The error case has returned above, so std::get finds the server, whose ownership moves into
    // a pointer to the interface.
    return std::unique_ptr<platform::DisplayServer>(
        std::get<std::unique_ptr<wayland::WaylandDisplayServer>>(std::move(opened)));
}

} // namespace lumerest::linuxdesktop
