#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The display connectors the kernel's DRM drivers list under /sys/class/drm.
namespace lumerest::ddc::linuxlayer {

struct DrmConnector {
    std::string name;     // the sysfs entry: "card0-DP-1"
    std::string portName; // without the card: "DP-1", as X usually names the output
    unsigned card = 0;
    std::filesystem::path path; // <root>/sys/class/drm/card0-DP-1
    bool connected = false;     // its status file reads "connected"
    bool builtIn = false;       // eDP, LVDS or DSI: the machine's own panel
    // The I2C adapters (N of /dev/i2c-N) that reach the monitor: the connector's `ddc` link
    // first, then the DisplayPort AUX adapters in number order; no number twice.
    std::vector<unsigned> adapters;
    std::vector<std::uint8_t> edid; // empty when the file is empty or unreadable
};

// <root>/sys/class/drm.
[[nodiscard]] std::filesystem::path drmClassFolder(const std::filesystem::path& root);

// Every connector, connected or not, by card, then connector id, then name (numbers in
// names compared as numbers). Nothing at all when the folder is missing.
[[nodiscard]] std::vector<DrmConnector> listDrmConnectors(const std::filesystem::path& root);

// The connector at `path` when it is one (a cardN-NAME entry); none otherwise.
[[nodiscard]] std::optional<DrmConnector> readDrmConnector(const std::filesystem::path& path);

// The connector name of a built-in panel: eDP, LVDS or DSI.
[[nodiscard]] bool isBuiltInConnectorName(const std::string& portName);

} // namespace lumerest::ddc::linuxlayer
