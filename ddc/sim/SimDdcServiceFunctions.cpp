/*
 * Connects registry entries to the monitors behind them. A caller first asks for the create
 * function and then calls it with an entry; the service it gets passes each write and read to the
 * node's monitor, stamped with the simulated time of that moment. Services share one set of counts
 * with the object that opened them.
 */
#include "SimDdcServiceFunctions.h"

#include "SimDdcClock.h"
#include "SimDdcMonitor.h"
#include "SimDdcRegistry.h"

namespace lumerest::sim {
namespace {

class SimDdcService final : public ddc::I2CService {
public:
    SimDdcService(SimDdcMonitor& monitor, const SimDdcClock& clock,
                  std::shared_ptr<SimDdcServiceFunctions::Counts> counts)
        : monitor_(monitor), clock_(clock), counts_(std::move(counts))
    {
        ++counts_->opened;
    }
    SimDdcService(const SimDdcService&) = delete;
    SimDdcService& operator=(const SimDdcService&) = delete;
    ~SimDdcService() override { ++counts_->released; }

    [[nodiscard]] ddc::Status write(std::uint8_t chipAddress, std::uint8_t dataAddress,
                                    std::span<const std::uint8_t> bytes) override
    {
        return monitor_.receive(chipAddress, dataAddress, bytes, clock_.now());
    }

    [[nodiscard]] ddc::Status read(std::uint8_t chipAddress, std::uint8_t offset,
                                   std::span<std::uint8_t> buffer) override
    {
        return monitor_.transmit(chipAddress, offset, buffer, clock_.now());
    }

private:
    // Held by reference, so the monitor and the clock must outlive the service's transfers.
    SimDdcMonitor& monitor_;
    const SimDdcClock& clock_;
    std::shared_ptr<SimDdcServiceFunctions::Counts> counts_;
};

} // namespace

SimDdcServiceFunctions::SimDdcServiceFunctions(const SimDdcRegistry& registry, const SimDdcClock& clock)
    : registry_(registry), clock_(clock)
{
}

ddc::I2CServiceFunctions::CreateService SimDdcServiceFunctions::findCreateService()
{
    // Availability is checked when the function is looked up; one obtained earlier keeps working
    // after it is switched off.
    if (!createAvailable_) {
        return {};
    }
    // Captures this, so the function must not be called after this object is gone. The node is
    // looked up at each call, so changes to its monitor or opens count at once.
    return [this](const ddc::RegistryEntry& entry) -> std::unique_ptr<ddc::I2CService> {
        const SimDdcRegistryNode* node = registry_.nodeOf(entry);
        if (node == nullptr || node->monitor == nullptr || !node->opens) {
            return nullptr;
        }
        return std::make_unique<SimDdcService>(*node->monitor, clock_, counts_);
    };
}

ddc::I2CServiceFunctions::WriteI2C SimDdcServiceFunctions::findWriteI2C()
{
    return writeAvailable_ ? serviceWrite() : WriteI2C{};
}

ddc::I2CServiceFunctions::ReadI2C SimDdcServiceFunctions::findReadI2C()
{
    return readAvailable_ ? serviceRead() : ReadI2C{};
}

} // namespace lumerest::sim
