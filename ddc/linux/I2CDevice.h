#pragma once

#include "ddc/I2CService.h"
#include "ddc/Sleeper.h"
#include "ddc/Status.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace lumerest::ddc::linuxlayer {

// Status codes for system errors, with the transport's own I/O Kit style values:
//
// | errno                          | status     | meaning          |
// |--------------------------------|------------|------------------|
// | ENODEV, ENXIO, ENOENT          | 0xE00002C0 | no device        |
// | EIO, EREMOTEIO, EPROTO         | 0xE00002CA | I/O error        |
// | EACCES, EPERM                  | 0xE00002E2 | not permitted    |
// | ETIMEDOUT                      | 0xE00002D6 | timed out        |
// | EBUSY                          | 0xE00002D5 | busy             |
// | EAGAIN                         | 0xE00002ED | not responding   |
// | EOPNOTSUPP, ENOTTY             | 0xE00002C7 | unsupported      |
// | anything else                  | 0xE00002BC | general error    |
[[nodiscard]] Status statusForErrno(int error);

// Why `device` could not be opened, for the user: what is wrong and what to do about it.
[[nodiscard]] std::string openFailureReason(const std::filesystem::path& device, int error);

// Opens an I2C device node (/dev/i2c-N) for DDC/CI. Sets `failure` and gives none when it
// cannot be opened or is not an I2C adapter.
class I2CDeviceOpener {
public:
    I2CDeviceOpener() = default;
    I2CDeviceOpener(const I2CDeviceOpener&) = delete;
    I2CDeviceOpener& operator=(const I2CDeviceOpener&) = delete;
    virtual ~I2CDeviceOpener() = default;

    [[nodiscard]] virtual std::unique_ptr<I2CService> open(const std::filesystem::path& device,
                                                           I2CServiceFunctions::OpenFailure& failure) = 0;
};

// The system calls an i2c-dev node needs, so that tests can stand in for the kernel. ioctl comes
// in two forms: with a pointer argument, and with a plain value (I2C_SLAVE, I2C_TIMEOUT).
struct I2CSystemCalls {
    std::function<int(const char* path, int flags)> open;
    std::function<int(int descriptor)> close;
    std::function<int(int descriptor, unsigned long request, void* argument)> ioctl;
    std::function<int(int descriptor, unsigned long request, unsigned long value)> ioctlValue;
    std::function<long(int descriptor, const void* bytes, std::size_t count)> write;
    std::function<long(int descriptor, void* bytes, std::size_t count)> read;

    // The real ones.
    [[nodiscard]] static I2CSystemCalls kernel();
};

// The kernel's i2c-dev nodes. A write is one I2C_RDWR message {chip, [dataAddress, bytes…]}
// and a read one read message of the buffer's length; adapters without plain I2C transfers
// get I2C_SLAVE and write()/read() instead. The adapter timeout is set low, so no transfer
// hangs.
[[nodiscard]] std::unique_ptr<I2CDeviceOpener> kernelI2CDevices(I2CSystemCalls calls = I2CSystemCalls::kernel());

// Really waits, at least the requested time, resuming after signals.
class BlockingSleeper final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds duration) override;
};

} // namespace lumerest::ddc::linuxlayer
