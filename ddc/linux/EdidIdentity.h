#pragma once

#include "ddc/linux/Edid.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumerest::ddc::linuxlayer {

// SHA-1 (FIPS 180-4) of the bytes: only for deriving stable names, never for security.
[[nodiscard]] std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> bytes);

// The monitor's identity text: a name-based UUID (version 5 layout, SHA-1 of a fixed Lumerest
// namespace and "vendor|product|serial|serial text"), in upper-case 8-4-4-4-12 form. The same
// monitor gets the same identity on every start and on every port. A monitor whose EDID has no
// serial at all also gets the connector's name ("card0-DP-1") mixed in, so two identical
// monitors never share one.
[[nodiscard]] std::string monitorIdentity(const Edid& edid, std::string_view connectorName);

} // namespace lumerest::ddc::linuxlayer
