#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// What a Wayland output is called and numbered by: plain C++, no connection needed.
namespace lumerest::wayland {

// The display identifier of the output on connector `name` ("eDP-1", "HDMI-A-1"): the same
// number in every run for the same name, never 0. `taken` holds the numbers other outputs of
// this run have; a name whose number is taken gets the next free one, so two outputs never
// share a number.
[[nodiscard]] std::uint32_t outputIdentifier(std::string_view connectorName,
                                             const std::set<std::uint32_t>& taken = {});

// True for the connectors of built-in panels (eDP, LVDS, DSI), as the kernel names them.
[[nodiscard]] bool isBuiltInConnector(std::string_view connectorName);

// The name shown for an output: the EDID's monitor name, else the compositor's description,
// else the connector name. Empty or blank strings count as missing.
[[nodiscard]] std::string outputDisplayName(const std::optional<std::vector<std::uint8_t>>& edid,
                                            std::string_view description, std::string_view connectorName);

} // namespace lumerest::wayland
