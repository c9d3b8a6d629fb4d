#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::freedesktop {

// The EDID the kernel read from a connector, from the DRM class folder (normally
// /sys/class/drm), whose entries are named cardN-CONNECTOR. X drivers name some connectors
// differently from the kernel ("HDMI-1" for the kernel's "HDMI-A-1"), so both spellings match.
// Empty when no connector matches or its EDID is empty or unreadable.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> readConnectorEdid(const std::filesystem::path& drmFolder,
                                                                         const std::string& connector);

} // namespace lumerest::freedesktop
