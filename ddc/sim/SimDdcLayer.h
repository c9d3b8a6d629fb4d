#pragma once

#include "ddc/DdcLayer.h"
#include "ddc/sim/SimDdcClock.h"
#include "ddc/sim/SimDdcDisplayInformation.h"
#include "ddc/sim/SimDdcMonitor.h"
#include "ddc/sim/SimDdcRegistry.h"
#include "ddc/sim/SimDdcServiceFunctions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace lumerest::sim {

// A complete simulated system for the transport: display information, a registry, service
// functions and a fake clock, plus monitors plugged in the way a real external display appears.
// Drive it from one thread at a time.
class SimDdcLayer final : public ddc::DdcLayer {
public:
    SimDdcLayer();

    // An external monitor on displayID with that identity: its display information, its
    // framebuffer and, below it, an external service proxy leading to the returned monitor.
    SimDdcMonitor& connectMonitor(std::uint32_t displayID, std::string identity,
                                  std::uint16_t brightness = 50, std::uint16_t maximum = 100);
    // Unplugs what connectMonitor plugged in; the monitor object stays valid until the layer goes.
    void disconnectMonitor(std::uint32_t displayID);
    // The monitor connected on displayID, or null.
    [[nodiscard]] SimDdcMonitor* monitor(std::uint32_t displayID);
    // The registry path connectMonitor gives a display's framebuffer.
    [[nodiscard]] static std::string framebufferPath(std::uint32_t displayID);

    [[nodiscard]] SimDdcClock& clock() { return clock_; }
    [[nodiscard]] const SimDdcClock& clock() const { return clock_; }
    [[nodiscard]] SimDdcDisplayInformation& displays() { return displays_; }
    [[nodiscard]] SimDdcRegistry& simRegistry() { return registry_; }
    [[nodiscard]] SimDdcServiceFunctions& functions() { return functions_; }
    [[nodiscard]] const SimDdcServiceFunctions& functions() const { return functions_; }

    [[nodiscard]] ddc::DisplayInformationSource& displayInformation() override { return displays_; }
    [[nodiscard]] ddc::Registry& registry() override { return registry_; }
    [[nodiscard]] ddc::I2CServiceFunctions& serviceFunctions() override { return functions_; }
    [[nodiscard]] ddc::Sleeper& sleeper() override { return clock_; }

private:
    SimDdcClock clock_;
    SimDdcDisplayInformation displays_;
    SimDdcRegistry registry_;
    SimDdcServiceFunctions functions_;
    std::map<std::uint32_t, std::unique_ptr<SimDdcMonitor>> connected_;
    std::vector<std::unique_ptr<SimDdcMonitor>> unplugged_;
};

} // namespace lumerest::sim
