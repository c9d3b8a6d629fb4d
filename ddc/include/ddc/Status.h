#pragma once

#include <cstdint>

namespace lumerest::ddc {

// Result of a platform call: 0 is success, anything else an I/O Kit style failure code that
// error texts carry unchanged.
using Status = std::uint32_t;

inline constexpr Status kIOReturnSuccess = 0;
inline constexpr Status kIOReturnError = 0xE00002BC;
inline constexpr Status kIOReturnUnsupported = 0xE00002C7;
inline constexpr Status kIOReturnNotReady = 0xE00002D8;
inline constexpr Status kIOReturnNotFound = 0xE00002F0;

} // namespace lumerest::ddc
