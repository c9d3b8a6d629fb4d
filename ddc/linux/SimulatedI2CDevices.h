#pragma once

#include "ddc/linux/I2CDevice.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace lumerest::sim {
class SimDdcMonitor;
}

namespace lumerest::ddc::linuxlayer {

// I2C devices answered by simulated DDC/CI monitors, for running the real Linux path on a
// machine without the hardware. A device <root>/dev/i2c-N opens when that file exists; the
// monitor behind it is described in <root>/monitors.json:
//
//   {"adapters": {"i2c-5": {"brightness": 70, "maximum": 100, "fault": "none"}}}
//
// fault: "none"; "nullReplies" (every reply is the null message); "nullRepliesAfterSet" (replies
// are fine until the first Set, null from then on: dimming fails at its read-back); "wrongChecksum";
// "noAcknowledge" (nothing answers at the chip address); "ignoresSets" (sets are acknowledged
// but the value stays). The file is read at every open (once per call of the transport, not at
// every transfer), so a test outside the process may change it between calls; it is read
// without blocking, and one that is not a plain file, larger than 1 MiB or nested more than 16
// levels is refused with a reason. "holdFirstTransferMs": N makes the first transfer to that adapter in
// the run wait N ms first, with "holding": true in the file meanwhile, so a test can look at the
// screen while the program is about to talk to the monitor. After every transfer the monitor's
// brightness is written back to it (replaced atomically), so that test can see what the program
// did. An adapter without an entry has nothing at the chip address.
class SimulatedI2CDevices final : public I2CDeviceOpener {
public:
    explicit SimulatedI2CDevices(std::filesystem::path root);
    SimulatedI2CDevices(const SimulatedI2CDevices&) = delete;
    SimulatedI2CDevices& operator=(const SimulatedI2CDevices&) = delete;
    ~SimulatedI2CDevices() override;

    [[nodiscard]] std::unique_ptr<I2CService> open(const std::filesystem::path& device,
                                                   I2CServiceFunctions::OpenFailure& failure) override;

    // <root>/monitors.json.
    [[nodiscard]] static std::filesystem::path descriptionFile(const std::filesystem::path& root);

private:
    class Device;

    [[nodiscard]] std::chrono::milliseconds now() const;
    void writeBack(const std::string& adapter, std::uint16_t brightness);
    void holdBeforeFirstTransfer(const std::string& adapter, std::chrono::milliseconds hold);
    // Waits `hold` with "holding": true in the adapter's entry meanwhile.
    void hold(const std::string& adapter, std::chrono::milliseconds hold);
    // Applies `change` to the adapter's entry and replaces the file when it says so.
    void update(const std::string& adapter, const std::function<bool(nlohmann::json&)>& change);

    std::filesystem::path root_;
    std::chrono::steady_clock::time_point start_;
    // One monitor per adapter for the whole run, so its DDC/CI timing carries across calls.
    std::map<std::string, std::unique_ptr<sim::SimDdcMonitor>> monitors_;
    // Adapters whose monitor has taken a Set while failing after one.
    std::set<std::string> setsReceived_;
    // Adapters whose first transfer has been held already.
    std::set<std::string> held_;
    // The description as the latest open read it, with what the transfers since wrote back.
    nlohmann::json description_;
};

} // namespace lumerest::ddc::linuxlayer
