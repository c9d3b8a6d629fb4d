// Built where the program has no native Wayland backend: every session goes through X11.
#include "platform/linux/BackendChoice.h"

namespace lumerest::linuxdesktop {

WaylandProbe probeWayland(const char* /*display*/)
{
    return {};
}

std::variant<std::unique_ptr<platform::DisplayServer>, std::string>
openWaylandBackend(platform::MainLoop& /*loop*/, std::unique_ptr<platform::HotKeyEventManager> /*hotKeys*/)
{
    return std::string("This Lumerest was built without its Wayland backend.");
}

CompositorIdle openCompositorIdle(platform::MainLoop& /*loop*/)
{
    return {nullptr, "this Lumerest was built without Wayland, so it can’t ask the compositor"};
}

std::string swayNewWindowOutput()
{
    return {};
}

} // namespace lumerest::linuxdesktop
