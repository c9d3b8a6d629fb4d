#pragma once

#include "ddc/DdcLayer.h"

#include <cstdint>
#include <memory>

namespace lumerest::ddc {

// The opened DDC service of a display's external monitor, found afresh by walking the registry;
// none after writing the reason to the last-error text. Releasing it is the caller's (by dropping it).
[[nodiscard]] std::unique_ptr<I2CService> copyDDCService(DdcLayer& layer, std::uint32_t displayID);

} // namespace lumerest::ddc
