#pragma once

#include "ddc/DisplayInformationSource.h"

#include <cstdint>
#include <map>

namespace lumerest::sim {

// Display information that tests set display by display.
class SimDdcDisplayInformation final : public ddc::DisplayInformationSource {
public:
    void set(std::uint32_t displayID, ddc::DisplayInformation information)
    {
        displays_[displayID] = std::move(information);
    }
    void remove(std::uint32_t displayID) { displays_.erase(displayID); }
    [[nodiscard]] ddc::DisplayInformation& at(std::uint32_t displayID) { return displays_.at(displayID); }
    // Unavailable: no display has information, as when the system library cannot be loaded.
    void setAvailable(bool available) { available_ = available; }

    [[nodiscard]] std::optional<ddc::DisplayInformation> informationFor(std::uint32_t displayID) override;

private:
    std::map<std::uint32_t, ddc::DisplayInformation> displays_;
    bool available_ = true;
};

} // namespace lumerest::sim
