/*
 * Talks to I2C chips through the kernel's adapter device files. An opener turns a path into a
 * KernelI2CDevice that owns the descriptor; its reads and writes go out as combined transfers
 * where the adapter offers them, else as a chip selection followed by a plain read or write. The
 * device's system calls go through the I2CSystemCalls table, so other functions can take the
 * kernel's place. A failed call comes back as a status made from errno, which has to be read
 * before another call can change it. The sleeper at the end is independent of the devices.
 */
#include "ddc/linux/I2CDevice.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumerest::ddc::linuxlayer {
namespace {

// The adapter's own timeout, in units of 10 ms: a monitor that holds the bus cannot stall us.
constexpr unsigned long kAdapterTimeout = 20;
constexpr int kInterruptedRetries = 5;

// A call interrupted by a signal is made again, a few times at most.
template <typename Call> auto retried(Call call) -> decltype(call())
{
    // One first call and at most 5 repeats. errno stays as the last call left it, for the caller
    // to translate.
    auto result = call();
    for (int attempt = 0; result < 0 && errno == EINTR && attempt < kInterruptedRetries; ++attempt) {
        result = call();
    }
    return result;
}

// One open adapter. It owns the descriptor and closes it in the destructor, which is why copying
// is deleted. combined_ starts from what the adapter reports and can only turn false; selected_
// remembers the chip address last set on the descriptor. Nothing here locks, so calls from several
// threads need ordering outside.
class KernelI2CDevice final : public I2CService {
public:
    KernelI2CDevice(const I2CSystemCalls& calls, int descriptor, bool combined)
        : calls_(calls), descriptor_(descriptor), combined_(combined)
    {
    }
    KernelI2CDevice(const KernelI2CDevice&) = delete;
    KernelI2CDevice& operator=(const KernelI2CDevice&) = delete;
    ~KernelI2CDevice() override { calls_.close(descriptor_); }

    Status write(std::uint8_t chipAddress, std::uint8_t dataAddress, std::span<const std::uint8_t> bytes) override
    {
        std::vector<std::uint8_t> message;
        message.reserve(bytes.size() + 1);
        // The data address travels as the first byte of the same message: address 0x51 with bytes
        // 0x82 0x01 sends 51 82 01.
        message.push_back(dataAddress);
        message.insert(message.end(), bytes.begin(), bytes.end());
        if (combined_) {
            i2c_msg transfer{chipAddress, 0, static_cast<__u16>(message.size()), message.data()};
            const std::optional<Status> status = transferCombined(transfer);
            if (status) {
                return *status;
            }
        }
        // Reached when combined transfers are off or have just been refused; a refused message is
        // sent this way within the same call.
        if (const Status status = selectChip(chipAddress); status != kIOReturnSuccess) {
            return status;
        }
        const long written = retried([&] { return calls_.write(descriptor_, message.data(), message.size()); });
        if (written < 0) {
            return statusForErrno(errno);
        }
        // A write that stops short counts as an I/O error, since only part of the message was
        // taken.
        return static_cast<std::size_t>(written) == message.size() ? kIOReturnSuccess : statusForErrno(EIO);
    }

    Status read(std::uint8_t chipAddress, std::uint8_t offset, std::span<std::uint8_t> buffer) override
    {
        // DDC/CI reads start where the monitor's reply starts; there is no offset to send.
        static_cast<void>(offset);
        if (combined_) {
            i2c_msg transfer{chipAddress, I2C_M_RD, static_cast<__u16>(buffer.size()), buffer.data()};
            const std::optional<Status> status = transferCombined(transfer);
            if (status) {
                return *status;
            }
        }
        if (const Status status = selectChip(chipAddress); status != kIOReturnSuccess) {
            return status;
        }
        // A short read leaves the rest of the buffer as the caller prepared it.
        const long count = retried([&] { return calls_.read(descriptor_, buffer.data(), buffer.size()); });
        // The byte count is not passed on, so the caller has to judge the reply by the buffer's
        // content.
        return count < 0 ? statusForErrno(errno) : kIOReturnSuccess;
    }

private:
    // The status of a combined transfer; none when the adapter refuses them, so the caller
    // falls back to plain transfers from now on.
    std::optional<Status> transferCombined(i2c_msg& transfer)
    {
        i2c_rdwr_ioctl_data data{&transfer, 1};
        const int result = retried([&] { return calls_.ioctl(descriptor_, I2C_RDWR, &data); });
        if (result >= 0) {
            return kIOReturnSuccess;
        }
        // These two mean that the request itself is not supported. Other errors belong to this one
        // transfer and leave combined_ as it is.
        if (errno == EOPNOTSUPP || errno == ENOTTY) {
            combined_ = false;
            return std::nullopt;
        }
        return statusForErrno(errno);
    }

    Status selectChip(std::uint8_t chipAddress)
    {
        // The kernel keeps the address with the open descriptor, so one request serves all
        // following plain transfers to the same chip. A failed request leaves selected_ unchanged,
        // and the next call tries again.
        if (selected_ == chipAddress) {
            return kIOReturnSuccess;
        }
        if (calls_.ioctlValue(descriptor_, I2C_SLAVE, chipAddress) < 0) {
            return statusForErrno(errno);
        }
        selected_ = chipAddress;
        return kIOReturnSuccess;
    }

    I2CSystemCalls calls_; // a copy: the device may outlive its opener
    int descriptor_;
    bool combined_;
    // -1 equals no 8-bit address, so the first plain transfer always selects its chip.
    int selected_ = -1;
};

class KernelI2CDevices final : public I2CDeviceOpener {
public:
    explicit KernelI2CDevices(I2CSystemCalls calls) : calls_(std::move(calls)) {}

    std::unique_ptr<I2CService> open(const std::filesystem::path& device,
                                     I2CServiceFunctions::OpenFailure& failure) override
    {
        const int descriptor = calls_.open(device.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (descriptor < 0) {
            const int error = errno;
            failure = {openFailureReason(device, error), statusForErrno(error)};
            return nullptr;
        }
        unsigned long functions = 0;
        if (calls_.ioctl(descriptor, I2C_FUNCS, &functions) < 0) {
            const int error = errno;
            calls_.close(descriptor);
            failure = {device.string() + " is not an I2C adapter (" + std::strerror(error) + ")",
                       statusForErrno(error)};
            return nullptr;
        }
        // 20 units make 200 ms. The result is ignored on purpose: an adapter that refuses the
        // setting is still used.
        static_cast<void>(calls_.ioctlValue(descriptor, I2C_TIMEOUT, kAdapterTimeout));
        return std::make_unique<KernelI2CDevice>(calls_, descriptor, (functions & I2C_FUNC_I2C) != 0);
    }

private:
    I2CSystemCalls calls_;
};

} // namespace

// Several errno values share one status, so the exact cause is lost here; openFailureReason keeps
// more of it as text. Unlisted values become the general error.
Status statusForErrno(int error)
{
    switch (error) {
    case ENODEV:
    case ENXIO:
    case ENOENT:
        return 0xE00002C0;
    case EIO:
    case EREMOTEIO:
    case EPROTO:
        return 0xE00002CA;
    case EACCES:
    case EPERM:
        return 0xE00002E2;
    case ETIMEDOUT:
        return 0xE00002D6;
    case EBUSY:
        return 0xE00002D5;
    case EAGAIN:
        return 0xE00002ED;
    case EOPNOTSUPP:
    case ENOTTY:
        return kIOReturnUnsupported;
    default:
        return kIOReturnError;
    }
}

std::string openFailureReason(const std::filesystem::path& device, int error)
{
    const std::string name = device.string();
    switch (error) {
    case ENOENT:
        return name + " does not exist: the i2c-dev kernel module is not loaded (modprobe i2c-dev)";
    case EACCES:
    case EPERM:
        return name + " could not be opened for lack of permission: the user needs read and write access "
                      "to it (often through the i2c group)";
    case ENXIO:
    case ENODEV:
        return name + " has no adapter behind it any more";
    default:
        return name + " could not be opened: " + std::strerror(error);
    }
}

I2CSystemCalls I2CSystemCalls::kernel()
{
    // ioctl takes either a pointer or a plain number as its last argument, hence two entries for
    // it. The entries are matched to the struct's members by position.
    return {
        [](const char* path, int flags) { return ::open(path, flags); },
        [](int descriptor) { return ::close(descriptor); },
        [](int descriptor, unsigned long request, void* argument) { return ::ioctl(descriptor, request, argument); },
        [](int descriptor, unsigned long request, unsigned long value) { return ::ioctl(descriptor, request, value); },
        [](int descriptor, const void* bytes, std::size_t count) -> long { return ::write(descriptor, bytes, count); },
        [](int descriptor, void* bytes, std::size_t count) -> long { return ::read(descriptor, bytes, count); },
    };
}

std::unique_ptr<I2CDeviceOpener> kernelI2CDevices(I2CSystemCalls calls)
{
    return std::make_unique<KernelI2CDevices>(std::move(calls));
}

void BlockingSleeper::sleep(std::chrono::milliseconds duration)
{
    if (duration.count() <= 0) {
        return;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto total = duration.count();
    deadline.tv_sec += static_cast<time_t>(total / 1000);
    // From a clock at 0.7 s past a full second, 1500 ms adds 1 s and 500,000,000 ns; the resulting
    // 1,200,000,000 ns carries below, so the deadline lies 2 s on at 200,000,000 ns.
    deadline.tv_nsec += static_cast<long>((total % 1000) * 1'000'000);
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    // An absolute deadline: a signal in between does not shorten or lengthen the wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

} // namespace lumerest::ddc::linuxlayer
