#pragma once

#include "ddc/linux/Edid.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumerest::ddc::linuxlayer {

// SHA-1 (FIPS 180-4) of the bytes: only for deriving stable names, never for security.
[[nodiscard]] std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> bytes);

// The monitor's identity text: a name-based UUID (version 5 layout, SHA-1 of a fixed Lumerest
// namespace and "vendor|product|serial|serial text"), in upper-case 8-4-4-4-12 form. The same
// monitor gets the same identity on every start and on every port. A monitor without a real
// serial (Edid::hasSerial) also gets the connector's name ("card0-DP-1") and its whole base
// block mixed in, so two identical monitors never share one, and two models that tell
// themselves apart only by their EDID never share one on the same port.
[[nodiscard]] std::string monitorIdentity(const Edid& edid, std::span<const std::uint8_t> baseBlock,
                                          std::string_view connectorName);

// The identity that versions before placeholder serials and base blocks gave the monitor (the
// connector was mixed in only for serial 0 without serial text), when it differs from today's
// one: levels saved under it still belong to this monitor.
[[nodiscard]] std::optional<std::string> formerMonitorIdentity(const Edid& edid,
                                                               std::span<const std::uint8_t> baseBlock,
                                                               std::string_view connectorName);

} // namespace lumerest::ddc::linuxlayer
