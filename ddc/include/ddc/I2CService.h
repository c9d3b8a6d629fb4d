#pragma once

#include "ddc/Registry.h"
#include "ddc/Status.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lumerest::ddc {

// An opened I2C channel to one monitor; released when destroyed.
class I2CService {
public:
    I2CService() = default;
    I2CService(const I2CService&) = delete;
    I2CService& operator=(const I2CService&) = delete;
    virtual ~I2CService() = default;

    // Sends dataAddress followed by bytes to the 7-bit chip address; 0 or the bus failure code.
    [[nodiscard]] virtual Status write(std::uint8_t chipAddress, std::uint8_t dataAddress,
                                       std::span<const std::uint8_t> bytes) = 0;
    // Fills buffer from the chip address starting at offset; 0 or the bus failure code.
    [[nodiscard]] virtual Status read(std::uint8_t chipAddress, std::uint8_t offset,
                                      std::span<std::uint8_t> buffer) = 0;
};

// The three service functions, looked up at each use because the system may lack any of them.
class I2CServiceFunctions {
public:
    // Opens the I2C service behind a registry entry; none when it cannot be opened.
    using CreateService = std::function<std::unique_ptr<I2CService>(const RegistryEntry& entry)>;
    using WriteI2C = std::function<Status(I2CService& service, std::uint8_t chipAddress,
                                          std::uint8_t dataAddress, std::span<const std::uint8_t> bytes)>;
    using ReadI2C = std::function<Status(I2CService& service, std::uint8_t chipAddress, std::uint8_t offset,
                                         std::span<std::uint8_t> buffer)>;

    I2CServiceFunctions() = default;
    I2CServiceFunctions(const I2CServiceFunctions&) = delete;
    I2CServiceFunctions& operator=(const I2CServiceFunctions&) = delete;
    virtual ~I2CServiceFunctions() = default;

    // The service-creating function; empty when missing.
    [[nodiscard]] virtual CreateService findCreateService() = 0;
    // The write function; empty when missing.
    [[nodiscard]] virtual WriteI2C findWriteI2C() = 0;
    // The read function; empty when missing.
    [[nodiscard]] virtual ReadI2C findReadI2C() = 0;

    // Why a service could not be opened, when the layer can tell: a short cause for the user
    // ("/dev/i2c-5 … permission denied …") and the status code that goes with it.
    struct OpenFailure {
        std::string reason;
        Status code = 0;
    };
    // The cause of the latest failed CreateService call; none when unknown. The transport adds
    // it to its "could not be opened" text.
    [[nodiscard]] virtual std::optional<OpenFailure> lastOpenFailure() const { return std::nullopt; }

    // Functions that call the service's own write and read, for layers whose functions never go missing.
    [[nodiscard]] static WriteI2C serviceWrite()
    {
        return [](I2CService& service, std::uint8_t chip, std::uint8_t address,
                  std::span<const std::uint8_t> bytes) { return service.write(chip, address, bytes); };
    }
    [[nodiscard]] static ReadI2C serviceRead()
    {
        return [](I2CService& service, std::uint8_t chip, std::uint8_t offset,
                  std::span<std::uint8_t> buffer) { return service.read(chip, offset, buffer); };
    }
};

} // namespace lumerest::ddc
