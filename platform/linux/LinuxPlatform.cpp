#include "platform/linux/LinuxPlatform.h"

#include "platform/linux/SysfsEdid.h"

#include <utility>

namespace lumerest::linuxdesktop {

std::variant<std::unique_ptr<LinuxPlatform>, std::string> LinuxPlatform::create(const char* display,
                                                                                const Locations& locations)
{
    auto opened = XcbConnection::open(display);
    if (auto* message = std::get_if<std::string>(&opened)) {
        return std::move(*message);
    }
    return std::make_unique<LinuxPlatform>(std::get<std::unique_ptr<XcbConnection>>(std::move(opened)), locations);
}

LinuxPlatform::LinuxPlatform(std::unique_ptr<XcbConnection> x, const Locations& locations)
    : x_(std::move(x)), notifications_(mainLoop_), windowServer_(*x_, mainLoop_), hotKeys_(*x_),
      powerManager_(x_->get()), userDefaults_(locations.settingsFile),
      loginItems_(locations.autostartFile, locations.executable)
{
    windowServer_.setChangeObserver(
        [this] { notifications_.post(platform::Notification::screenParametersChanged); });
    windowServer_.setEdidLookup([drm = locations.drmFolder](const std::string& connector) {
        return readConnectorEdid(drm, connector);
    });
}

LinuxPlatform::~LinuxPlatform()
{
    windowServer_.setChangeObserver({});
}

const platform::PlatformWords& LinuxPlatform::words() const
{
    return platform::PlatformWords::linuxDesktop();
}

} // namespace lumerest::linuxdesktop
