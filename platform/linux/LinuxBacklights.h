#pragma once

#include "Lumerest/BuiltInBrightnessController.h"
#include "Lumerest/ExternalBrightnessController.h"
#include "ddc/DdcLayer.h"
#include "ddc/linux/LinuxDdcLayer.h"

#include <QDBusConnection>
#include <filesystem>
#include <memory>
#include <optional>

namespace lumerest::platform {
class Platform;
}

namespace lumerest::linuxdesktop {

// Both backlight controllers of the program, and the DDC transport layer they talk through,
// installed for as long as this object lives. The model takes the two controllers; whoever
// composes the program keeps the rest alive for longer than the model.
struct Backlights {
    std::unique_ptr<BuiltInBrightnessController> builtIn;
    std::unique_ptr<ExternalBrightnessController> external;
    std::unique_ptr<ddc::DdcLayer> ddcLayer;
    std::unique_ptr<ddc::LayerInstallation> installation;
};

// The real hardware (`hardwareRoot` empty): sysfs and /dev under "/", i2c-dev, logind on
// `systemBus`. With a hardware root DIR: sysfs and /dev under DIR and I2C answered by the
// simulated monitors DIR/monitors.json describes; nothing else changes. `hints` tells the
// DDC layer which connector a display identifier is on.
[[nodiscard]] Backlights makeLinuxBacklights(platform::Platform& platform,
                                             const std::optional<std::filesystem::path>& hardwareRoot,
                                             ddc::linuxlayer::ConnectorHints hints, QDBusConnection systemBus);

} // namespace lumerest::linuxdesktop
