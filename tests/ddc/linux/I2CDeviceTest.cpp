/*
 * Tests the I2C device code for Linux without hardware, by replacing the system calls it makes
 * with functions that answer from a FakeKernel. A test sets what the fake adapter supports and
 * which errors it gives, opens a service, and writes or reads through it. It then compares the
 * returned status and, in most tests of the calls, the log of what reached the kernel. That log
 * shows which of two paths was taken: I2C_RDWR messages, or a slave address set once followed by
 * plain write and read.
 */
#include "ddc/linux/I2CDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace lumerest::testing {
namespace {

using namespace ddc::linuxlayer;
using Bytes = std::vector<std::uint8_t>;

std::string hex(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    // Fits a space, two digits and the terminating zero.
    char pair[4];
    for (std::size_t index = 0; index < count; ++index) {
        std::snprintf(pair, sizeof pair, index == 0 ? "%02x" : " %02x", bytes[index]);
        text += pair;
    }
    return text;
}

// The kernel's side of one i2c-dev node: what the adapter can do, what it answers, and a log
// of every call in a readable form.
struct FakeKernel {
    unsigned long functions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
    int openError = 0;
    int transferError = 0;      // errno of every I2C_RDWR
    std::deque<int> interrupts; // errnos for the next calls of any transfer, before they work
    Bytes reply;                // what a read hands back (a plain read may be shorter)
    std::vector<std::string> log;

    // The functions capture this, so a field changed later affects a service that is already open,
    // and the FakeKernel must stay in place and outlive that service. The entries are matched by
    // position: open, close, ioctl with a pointer, ioctl with a number, write, read.
    I2CSystemCalls calls()
    {
        return {
            [this](const char* path, int flags) {
                log.push_back(std::string("open ") + path + ((flags & O_RDWR) != 0 ? " rw" : ""));
                if (openError != 0) {
                    errno = openError;
                    return -1;
                }
                // An arbitrary descriptor; it turns up again as "close 7" in the log.
                return 7;
            },
            [this](int descriptor) {
                log.push_back("close " + std::to_string(descriptor));
                return 0;
            },
            [this](int, unsigned long request, void* argument) { return ioctl(request, argument); },
            [this](int, unsigned long request, unsigned long value) {
                log.push_back((request == I2C_SLAVE ? "slave " : request == I2C_TIMEOUT ? "timeout " : "value ") +
                              std::to_string(value));
                return 0;
            },
            [this](int, const void* bytes, std::size_t count) -> long {
                if (interrupted()) {
                    return -1;
                }
                log.push_back("write " + hex(static_cast<const std::uint8_t*>(bytes), count));
                return static_cast<long>(count);
            },
            [this](int, void* bytes, std::size_t count) -> long {
                if (interrupted()) {
                    return -1;
                }
                // A short reply is copied as far as it goes and its length returned, leaving the
                // rest of the caller's buffer untouched. The I2C_RDWR path below zeroes the rest
                // instead.
                const std::size_t given = std::min(count, reply.size());
                std::copy_n(reply.begin(), given, static_cast<std::uint8_t*>(bytes));
                log.push_back("read " + std::to_string(count) + " got " + std::to_string(given));
                return static_cast<long>(given);
            },
        };
    }

    bool interrupted()
    {
        if (interrupts.empty()) {
            return false;
        }
        // Uses up one scripted errno per call, so N entries make the next N transfer attempts fail
        // before one gets through.
        errno = interrupts.front();
        interrupts.pop_front();
        log.push_back("interrupted");
        return true;
    }

    int ioctl(unsigned long request, void* argument)
    {
        if (request == I2C_FUNCS) {
            *static_cast<unsigned long*>(argument) = functions;
            log.push_back("funcs");
            return 0;
        }
        if (request != I2C_RDWR) {
            errno = ENOTTY;
            return -1;
        }
        // Interruptions are used up before transferError is looked at, and opening a device uses
        // up none, since I2C_FUNCS has returned by now.
        if (interrupted()) {
            return -1;
        }
        // Affects I2C_RDWR alone. Plain write and read go on working, which is what lets a
        // fallback succeed.
        if (transferError != 0) {
            errno = transferError;
            log.push_back("rdwr refused");
            return -1;
        }
        auto* data = static_cast<i2c_rdwr_ioctl_data*>(argument);
        std::string entry = "rdwr " + std::to_string(data->nmsgs);
        for (std::uint32_t index = 0; index < data->nmsgs; ++index) {
            i2c_msg& message = data->msgs[index];
            if ((message.flags & I2C_M_RD) != 0) {
                std::fill_n(message.buf, message.len, std::uint8_t{0});
                std::copy_n(reply.begin(), std::min<std::size_t>(message.len, reply.size()), message.buf);
                // Addresses are logged in decimal, so chip 0x37 shows as 55.
                entry += " read " + std::to_string(message.addr) + " len " + std::to_string(message.len);
            } else {
                entry += " write " + std::to_string(message.addr) + " [" + hex(message.buf, message.len) + "]";
            }
        }
        log.push_back(entry);
        return 1;
    }
};

class I2CDeviceCallsTest : public ::testing::Test {
protected:
    std::unique_ptr<ddc::I2CService> open()
    {
        ddc::I2CServiceFunctions::OpenFailure failure;
        // The opener is a temporary destroyed at the end of this statement, so the returned
        // service must work without it.
        auto service = kernelI2CDevices(kernel.calls())->open("/dev/i2c-5", failure);
        lastFailure = failure;
        return service;
    }

    FakeKernel kernel;
    ddc::I2CServiceFunctions::OpenFailure lastFailure;
    const Bytes request = {0x82, 0x01, 0x10, 0xAC};
};

TEST_F(I2CDeviceCallsTest, ACombinedAdapterGetsOneMessagePerWriteAndPerRead)
{
    kernel.reply = {0x6E, 0x88, 0x02};
    {
        auto service = open();
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->write(0x37, 0x51, request), 0U);
        std::array<std::uint8_t, 12> buffer{};
        EXPECT_EQ(service->read(0x37, 0, buffer), 0U);
        EXPECT_EQ(hex(buffer.data(), 4), "6e 88 02 00");
    }
    // Compared after the inner block, because "close 7" is logged when the service is destroyed.
    // The source address 0x51 travels as the first data byte, in front of the request.
    EXPECT_EQ(kernel.log, (std::vector<std::string>{"open /dev/i2c-5 rw", "funcs", "timeout 20",
                                                    "rdwr 1 write 55 [51 82 01 10 ac]", "rdwr 1 read 55 len 12",
                                                    "close 7"}));
}

TEST_F(I2CDeviceCallsTest, AnAdapterWithoutPlainI2CTransfersIsAddressedOnceAndUsedByWriteAndRead)
{
    // Lacks the I2C_FUNC_I2C bit, so I2C_RDWR must not be tried and the address is set through
    // I2C_SLAVE.
    kernel.functions = I2C_FUNC_SMBUS_BYTE;
    kernel.reply = {0x6E, 0x80, 0xBE};
    auto service = open();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->write(0x37, 0x51, request), 0U);
    std::array<std::uint8_t, 12> buffer{};
    buffer.fill(0xEE);
    EXPECT_EQ(service->read(0x37, 0, buffer), 0U);
    EXPECT_EQ(hex(buffer.data(), 5), "6e 80 be ee ee") << "a short read leaves the rest as it was";
    // "slave 55" appears once although both a write and a read follow. There is no "close" because
    // the service is still alive here.
    EXPECT_EQ(kernel.log, (std::vector<std::string>{"open /dev/i2c-5 rw", "funcs", "timeout 20", "slave 55",
                                                    "write 51 82 01 10 ac", "read 12 got 3"}));
}

TEST_F(I2CDeviceCallsTest, AnAdapterThatRefusesCombinedTransfersFallsBackForGood)
{
    kernel.transferError = EOPNOTSUPP;
    auto service = open();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->write(0x37, 0x51, request), 0U);
    EXPECT_EQ(service->write(0x37, 0x51, request), 0U);
    // The refused write is sent again on the plain path within the same call, so the caller sees
    // success. The second write goes straight there, without another "rdwr refused".
    EXPECT_EQ(kernel.log, (std::vector<std::string>{"open /dev/i2c-5 rw", "funcs", "timeout 20", "rdwr refused",
                                                    "slave 55", "write 51 82 01 10 ac", "write 51 82 01 10 ac"}));
}

TEST_F(I2CDeviceCallsTest, BusErrorsBecomeStatusCodesAndInterruptionsAreRetried)
{
    auto service = open();
    ASSERT_NE(service, nullptr);
    kernel.interrupts = {EINTR, EINTR};
    EXPECT_EQ(service->write(0x37, 0x51, request), 0U);

    kernel.transferError = EREMOTEIO; // the monitor did not acknowledge
    // The fake's plain write would have succeeded, so a failing status also shows that this error
    // does not trigger the fallback.
    EXPECT_EQ(service->write(0x37, 0x51, request), 0xE00002CAU);
    kernel.transferError = ETIMEDOUT;
    std::array<std::uint8_t, 12> buffer{};
    EXPECT_EQ(service->read(0x37, 0, buffer), 0xE00002D6U);

    kernel.transferError = 0;
    // Retrying without a limit would get through on the eleventh attempt and return 0.
    kernel.interrupts.assign(10, EINTR);
    EXPECT_EQ(service->write(0x37, 0x51, request), statusForErrno(EINTR)) << "not forever";
}

TEST_F(I2CDeviceCallsTest, AnOpeningThatFailsSaysWhyWithTheMatchingCode)
{
    kernel.openError = EACCES;
    EXPECT_EQ(open(), nullptr);
    EXPECT_EQ(lastFailure.reason, openFailureReason("/dev/i2c-5", EACCES));
    EXPECT_EQ(lastFailure.code, 0xE00002E2U);
}

} // namespace
} // namespace lumerest::testing
