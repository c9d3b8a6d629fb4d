#pragma once

#include "ddc/I2CService.h"

#include <cstddef>
#include <memory>

namespace lumerest::sim {

class SimDdcClock;
class SimDdcRegistry;

// Opens services onto the monitors of a simulated registry and counts every service opened
// and released, so tests can prove nothing leaks.
class SimDdcServiceFunctions final : public ddc::I2CServiceFunctions {
public:
    struct Counts {
        std::size_t opened = 0;
        std::size_t released = 0;
    };

    SimDdcServiceFunctions(const SimDdcRegistry& registry, const SimDdcClock& clock);

    // Makes a function missing (false) or present again.
    void setCreateServiceAvailable(bool available) { createAvailable_ = available; }
    void setWriteAvailable(bool available) { writeAvailable_ = available; }
    void setReadAvailable(bool available) { readAvailable_ = available; }

    [[nodiscard]] std::size_t openedServices() const { return counts_->opened; }
    [[nodiscard]] std::size_t releasedServices() const { return counts_->released; }
    [[nodiscard]] std::size_t liveServices() const { return counts_->opened - counts_->released; }

    [[nodiscard]] CreateService findCreateService() override;
    [[nodiscard]] WriteI2C findWriteI2C() override;
    [[nodiscard]] ReadI2C findReadI2C() override;

private:
    const SimDdcRegistry& registry_;
    const SimDdcClock& clock_;
    bool createAvailable_ = true;
    bool writeAvailable_ = true;
    bool readAvailable_ = true;
    // Shared so that a service released after the functions still has a counter to update.
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

} // namespace lumerest::sim
