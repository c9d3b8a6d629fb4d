#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Which output sway puts a new window on: its focused one, named in the GET_OUTPUTS reply.
namespace lumerest::wayland::swayipc {

inline constexpr std::uint32_t getOutputs = 3;

// The name of the focused output in a GET_OUTPUTS reply; empty when none is focused or the
// reply is not the list sway sends.
[[nodiscard]] std::string focusedOutputIn(std::string_view payload);

// Asks sway over `socketPath`; empty without an answer.
[[nodiscard]] std::string focusedOutput(const std::string& socketPath);

} // namespace lumerest::wayland::swayipc
