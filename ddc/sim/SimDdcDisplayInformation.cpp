/*
 * Looks a display up in a map and returns a copy, or nothing while unavailable or for an unknown
 * display.
 */
#include "SimDdcDisplayInformation.h"

namespace lumerest::sim {

std::optional<ddc::DisplayInformation> SimDdcDisplayInformation::informationFor(std::uint32_t displayID)
{
    if (!available_) {
        return std::nullopt;
    }
    const auto found = displays_.find(displayID);
    if (found == displays_.end()) {
        return std::nullopt;
    }
    return found->second;
}

} // namespace lumerest::sim
