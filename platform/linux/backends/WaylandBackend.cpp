// Built where the native Wayland backend is.
#include "platform/linux/BackendChoice.h"
#include "platform/wayland/SwayOutputs.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandDisplayServer.h"
#include "platform/wayland/WaylandIdleInhibitor.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

namespace lumerest::linuxdesktop {

namespace {

// Called from inside the roundtrip in probeWayland, once for each global the compositor announces;
// `data` is that function's probe, and interfaces other than the layer shell are ignored.
void globalAdded(void* data, wl_registry* /*registry*/, std::uint32_t /*name*/, const char* interface,
                 std::uint32_t /*version*/)
{
    if (std::strcmp(interface, "zwlr_layer_shell_v1") == 0) {
        static_cast<WaylandProbe*>(data)->layerShell = true;
    }
}

// Does nothing, but must exist: libwayland calls listener entries without a fallback, and a null
// one aborts the process when its event arrives.
void globalRemoved(void* /*data*/, wl_registry* /*registry*/, std::uint32_t /*name*/)
{
}

// libwayland keeps the pointer and does not copy the struct, so it has to outlive the registry.
constexpr wl_registry_listener probeListener{globalAdded, globalRemoved};

// The inhibitor with the connection it lives on.
class OwnConnectionIdle final : public platform::DisplayIdleInhibitor {
public:
    explicit OwnConnectionIdle(std::unique_ptr<wayland::WaylandConnection> connection)
        : connection_(std::move(connection)), inhibitor_(*connection_, {})
    {
    }
    [[nodiscard]] bool hold() override { return inhibitor_.hold(); }
    void release() override { inhibitor_.release(); }
    [[nodiscard]] std::string unavailableReason() const override { return inhibitor_.unavailableReason(); }

private:
    // Declared before the inhibitor, which is built from it and must be destroyed first.
    std::unique_ptr<wayland::WaylandConnection> connection_;
    wayland::WaylandIdleInhibitor inhibitor_;
};

} // namespace

// A null `display` lets libwayland take $WAYLAND_DISPLAY, then "wayland-0". When the connection
// fails, the probe goes back with its default values.
WaylandProbe probeWayland(const char* display)
{
    WaylandProbe probe;
    wl_display* connection = wl_display_connect(display);
    if (connection == nullptr) {
        return probe;
    }
    wl_registry* registry = wl_display_get_registry(connection);
    wl_registry_add_listener(registry, &probeListener, &probe);
    // The listener runs only while events are dispatched. The roundtrip returns after the
    // compositor has handled the registry request, so its globals have been seen by then; -1 means
    // the connection broke.
    probe.answers = wl_display_roundtrip(connection) >= 0;
    // Proxies go before the connection they belong to.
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
    return std::unique_ptr<platform::DisplayServer>(
        std::get<std::unique_ptr<wayland::WaylandDisplayServer>>(std::move(opened)));
}

CompositorIdle openCompositorIdle(platform::MainLoop& loop)
{
    auto opened = wayland::WaylandConnection::open(loop);
    if (auto* problem = std::get_if<std::string>(&opened)) {
        return {nullptr, "the compositor can’t be reached over Wayland (" + *problem + ")"};
    }
    auto connection = std::get<std::unique_ptr<wayland::WaylandConnection>>(std::move(opened));
    // Returning here also drops the connection just opened, as the local pointer owns it.
    if (connection->idleInhibitManager() == nullptr) {
        return {nullptr, "the compositor offers no idle inhibitor (zwp_idle_inhibit_manager_v1)"};
    }
    return {std::make_unique<OwnConnectionIdle>(std::move(connection)), {}};
}

// Empty when $SWAYSOCK is unset; a variable set to nothing is still passed on.
std::string swayNewWindowOutput()
{
    const char* socket = std::getenv("SWAYSOCK");
    return socket != nullptr ? wayland::swayipc::focusedOutput(socket) : std::string();
}

} // namespace lumerest::linuxdesktop
