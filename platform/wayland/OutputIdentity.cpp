/*
 * Derives an output's number from its connector name, tells built-in connectors by their prefix
 * and picks the name to show.
 */
#include "platform/wayland/OutputIdentity.h"

#include "ddc/linux/Edid.h"

namespace lumerest::wayland {

std::uint32_t outputIdentifier(std::string_view connectorName, const std::set<std::uint32_t>& taken)
{
    // FNV-1a: stable across runs and builds, unlike std::hash.
    std::uint32_t hash = 2166136261u;
    for (const char ch : connectorName) {
        // The cast keeps a byte above 127 from being sign-extended into the hash's upper bits.
        hash ^= static_cast<unsigned char>(ch);
        hash *= 16777619u;
    }
    std::uint32_t id = hash == 0 ? 1 : hash;
    // Probes upwards, wrapping past 0 to 1: with 7 and 8 taken, a hash of 7 gives 9.
    while (taken.contains(id)) {
        ++id;
        if (id == 0) {
            id = 1;
        }
    }
    return id;
}

bool isBuiltInConnector(std::string_view connectorName)
{
    return connectorName.starts_with("eDP") || connectorName.starts_with("LVDS") ||
           connectorName.starts_with("DSI");
}

std::string outputDisplayName(const std::optional<std::vector<std::uint8_t>>& edid,
                              std::string_view description, std::string_view connectorName)
{
    if (edid && !edid->empty()) {
        // An EDID that does not parse, or names no monitor, falls through to the description.
        if (const auto parsed = ddc::linuxlayer::parseEdid(*edid); parsed && !parsed->monitorName.empty()) {
            return parsed->monitorName;
        }
    }
    // KWin's virtual outputs describe themselves with a single space.
    if (description.find_first_not_of(" \t\n\r\f\v") != std::string_view::npos) {
        return std::string(description);
    }
    return std::string(connectorName);
}

} // namespace lumerest::wayland
