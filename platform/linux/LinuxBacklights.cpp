#include "platform/linux/LinuxBacklights.h"

#include "ddc/linux/SimulatedI2CDevices.h"
#include "platform/Platform.h"
#include "platform/freedesktop/LinuxBacklightServices.h"

#include <utility>

namespace lumerest::linuxdesktop {

Backlights makeLinuxBacklights(platform::Platform& platform, const std::optional<std::filesystem::path>& hardwareRoot,
                               ddc::linuxlayer::ConnectorHints hints, QDBusConnection systemBus)
{
    const std::filesystem::path root = hardwareRoot.value_or("/");
    std::unique_ptr<ddc::linuxlayer::I2CDeviceOpener> devices =
        hardwareRoot ? std::make_unique<ddc::linuxlayer::SimulatedI2CDevices>(root)
                     : ddc::linuxlayer::kernelI2CDevices();
    Backlights backlights;
    backlights.ddcLayer = std::make_unique<ddc::linuxlayer::LinuxDdcLayer>(root, std::move(hints), std::move(devices));
    backlights.installation = std::make_unique<ddc::LayerInstallation>(*backlights.ddcLayer);
    backlights.builtIn = std::make_unique<BuiltInBrightnessController>(
        platform.userDefaults(), platform.windowServer(),
        std::make_unique<freedesktop::LinuxBacklightServices>(root, freedesktop::LinuxBacklightServices::logindOn(std::move(systemBus))),
        platform.words());
    backlights.external = std::make_unique<ExternalBrightnessController>(platform.userDefaults(), platform.windowServer());
    return backlights;
}

} // namespace lumerest::linuxdesktop
