#pragma once

#include "Lumerest/BuiltInBrightnessController.h"
#include "Lumerest/ExternalBrightnessController.h"
#include "ddc/DdcLayer.h"
#include "ddc/linux/LinuxDdcLayer.h"
#include "platform/linux/DdcTransferThread.h"

#include <QDBusConnection>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lumerest::freedesktop {
class LinuxBacklightServices;
} // namespace lumerest::freedesktop

namespace lumerest::platform {
class Platform;
struct PlatformWords;
} // namespace lumerest::platform

namespace lumerest::linuxdesktop {

// Both backlight controllers of the program, and the DDC transport layer they talk through,
// installed for as long as this object lives. The model takes the two controllers; whoever
// composes the program keeps the rest alive for longer than the model.
struct Backlights {
    std::unique_ptr<BuiltInBrightnessController> builtIn;
    std::unique_ptr<ExternalBrightnessController> external;
    std::unique_ptr<ddc::linuxlayer::LinuxDdcLayer> ddcLayer;
    std::unique_ptr<ddc::LayerInstallation> installation;
    // The DDC/CI transfers' own thread; gone before the layer it talks through.
    std::unique_ptr<DdcTransferThread> transfers;
    // The two controllers once the model owns them; valid as long as the model lives.
    BuiltInBrightnessController* builtInController = nullptr;
    ExternalBrightnessController* externalController = nullptr;
    // The built-in controller's backlight services, which it owns.
    freedesktop::LinuxBacklightServices* builtInServices = nullptr;
};

// The real hardware (`hardwareRoot` empty): sysfs and /dev under "/", i2c-dev, logind on
// `systemBus`. With a hardware root DIR: sysfs and /dev under DIR and I2C answered by the
// simulated monitors DIR/monitors.json describes; nothing else changes. `hints` tells the
// DDC layer which connector a display identifier is on.
[[nodiscard]] Backlights makeLinuxBacklights(platform::Platform& platform,
                                             const std::optional<std::filesystem::path>& hardwareRoot,
                                             ddc::linuxlayer::ConnectorHints hints, QDBusConnection systemBus);

// Puts the pending built-in and external levels back with sysfs, logind and i2c alone, for when
// the display server is gone and lists no displays: the built-in level to the backlight the
// kernel's class names, each external one to the connected monitor whose EDID gives its
// identity (the DDC layer addresses connectors directly from then on). Plain synchronous calls
// only, so it may run while the process ends through exit(): logind, where the backlight file
// may not be written, is asked over a libdbus connection of its own from then on. What cannot be put back
// stays pending in the settings for the next launch. None when nothing was pending; otherwise what happened,
// in sentences for the user.
[[nodiscard]] std::optional<std::string> restoreWithoutDisplayServer(Backlights& backlights,
                                                                     const platform::PlatformWords& words);

} // namespace lumerest::linuxdesktop
