#pragma once

#include "ddc/DdcLayer.h"
#include "ddc/linux/I2CDevice.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::ddc::linuxlayer {

// What the window server knows of one of a display's outputs: its name ("DP-1") and the EDID
// it read (empty when it has none).
struct ConnectorHint {
    std::string name;
    std::vector<std::uint8_t> edid;

    friend bool operator==(const ConnectorHint&, const ConnectorHint&) = default;
};

// The outputs of a display identifier, as the composition learns them from the window server.
using ConnectorHints = std::function<std::vector<ConnectorHint>(std::uint32_t displayID)>;

// The transport's layer on Linux, everything read under a root folder ("/" normally):
// - display information: the display's DRM connector, matched by name with the EDID as its
//   confirmation, else by an EDID only one connected monitor has, else by name; the identity
//   from the connector's EDID (monitorIdentity, and formerMonitorIdentity when that differs),
//   the framebuffer location the connector's sysfs path;
// - registry: every connected connector, in a stable order, is a framebuffer entry, followed
//   by one service entry per I2C adapter that reaches its monitor ("External" unless the
//   connector is the built-in panel's);
// - services: <root>/dev/i2c-N through the device opener;
// - a sleeper that really sleeps.
class LinuxDdcLayer final : public DdcLayer {
public:
    LinuxDdcLayer(std::filesystem::path root, ConnectorHints hints,
                  std::unique_ptr<I2CDeviceOpener> devices = kernelI2CDevices(),
                  std::unique_ptr<Sleeper> sleeper = std::make_unique<BlockingSleeper>());
    LinuxDdcLayer(const LinuxDdcLayer&) = delete;
    LinuxDdcLayer& operator=(const LinuxDdcLayer&) = delete;
    ~LinuxDdcLayer() override;

    [[nodiscard]] DisplayInformationSource& displayInformation() override;
    [[nodiscard]] Registry& registry() override;
    [[nodiscard]] I2CServiceFunctions& serviceFunctions() override;
    [[nodiscard]] Sleeper& sleeper() override;

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }

    // For when the window server is gone and its display identifiers name nothing any more:
    // from now on identifier N is the Nth connected connector with an EDID that is not the
    // built-in panel (N from 1, in listDrmConnectors order, as listed now), found by its own
    // name and EDID; no other identifier names a display. Returns those identifiers.
    std::vector<std::uint32_t> addressConnectorsDirectly();

private:
    class Information;
    class SysfsRegistry;
    class Functions;

    std::filesystem::path root_;
    std::unique_ptr<Information> information_;
    std::unique_ptr<SysfsRegistry> registry_;
    std::unique_ptr<Functions> functions_;
    std::unique_ptr<Sleeper> sleeper_;
};

// The EDID of the connected connector that the hints lead to; none when no connector matches
// or its EDID is empty. Also what gives displays without an EDID in X their names.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> connectorEdid(const std::filesystem::path& root,
                                                                     const std::vector<ConnectorHint>& hints);

} // namespace lumerest::ddc::linuxlayer
