/*
 * Checks a simulated DDC/CI monitor by handing it raw request bytes and reading back raw 12-byte
 * replies, with no transport code in between. A test sends a message at the fixture's current time
 * and then receives, which first moves that clock on, so no real time passes. The answer depends
 * on the bytes, the chip and source addresses and the gap between calls, which makes the order of
 * the clock steps part of what is tested.
 */
#include "SimDdcFixture.h"

namespace lumerest::sim::testing {
namespace {

using std::chrono::milliseconds;

// The last byte is the XOR of 0x6E, 0x51 and the bytes before it: 0x6E ^ 0x51 = 0x3F, then ^ 0x82
// ^ 0x01 ^ 0x10 = 0xAC.
const Bytes kGetBrightness = {0x82, 0x01, 0x10, 0xAC};
// receive() hands in a zeroed buffer, so the 0xFF tail has to come from the monitor.
const Bytes kNullMessage = {0x6E, 0x80, 0xBE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Drives the monitor directly, as a service would, on a clock of its own.
class SimDdcMonitorTest : public ::testing::Test {
protected:
    ddc::Status send(const Bytes& message, std::uint8_t chip = 0x37, std::uint8_t source = 0x51)
    {
        return monitor.receive(chip, source, message, now);
    }

    Bytes receive(milliseconds after = milliseconds(40), std::uint8_t chip = 0x37)
    {
        now += after;
        Bytes reply(12, 0);
        lastStatus = monitor.transmit(chip, 0, reply, now);
        return reply;
    }

    SimDdcMonitor monitor{70, 100};
    milliseconds now{1000};
    ddc::Status lastStatus = 0;
};

TEST_F(SimDdcMonitorTest, AnswersBrightnessAndKeepsAValueThatWasSet)
{
    ASSERT_EQ(send(kGetBrightness), 0U);
    EXPECT_EQ(receive(), brightnessReply(100, 70));

    now += milliseconds(100);
    // For a value below 256 the checksum of a Set is 0xA8 XOR the low byte; 0x2A is 42.
    ASSERT_EQ(send({0x84, 0x03, 0x10, 0x00, 0x2A, 0xA8 ^ 0x2A}), 0U);
    EXPECT_EQ(monitor.brightness(), 42);
    now += milliseconds(50);
    ASSERT_EQ(send(kGetBrightness), 0U);
    EXPECT_EQ(receive(), brightnessReply(100, 42));
}

TEST_F(SimDdcMonitorTest, IgnoresMessagesADdcCiDeviceWouldIgnore)
{
    struct Case {
        const char* name;
        Bytes message;
        std::uint8_t source;
    };
    // The second and third messages have a checksum that fits their bytes, so the length byte
    // alone gets them ignored. An ignored message still returns status 0; the null reply is what
    // shows it.
    const Case cases[] = {
        {"wrong checksum", {0x82, 0x01, 0x10, 0xAD}, 0x51},
        {"length byte disagrees", {0x83, 0x01, 0x10, 0xAD}, 0x51},
        {"no length flag", {0x02, 0x01, 0x10, 0x2C}, 0x51},
        {"not from the host", {0x82, 0x01, 0x10, 0xAC}, 0x50},
        {"too short", {0x82}, 0x51},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(send(testCase.message, 0x37, testCase.source), 0U);
        EXPECT_EQ(receive(), kNullMessage);
    }
    // A Set with a bad checksum changes nothing either.
    EXPECT_EQ(send({0x84, 0x03, 0x10, 0x00, 0x00, 0xA9}), 0U);
    EXPECT_EQ(monitor.brightness(), 70);
}

TEST_F(SimDdcMonitorTest, KeepsDdcCiTiming)
{
    ASSERT_EQ(send(kGetBrightness), 0U);
    EXPECT_EQ(receive(milliseconds(39)), kNullMessage) << "reply ready too early";
    EXPECT_EQ(receive(milliseconds(1)), brightnessReply(100, 70)) << "pending request was lost";
    EXPECT_EQ(receive(milliseconds(100)), kNullMessage) << "a reply is given once";

    ASSERT_EQ(send({0x84, 0x03, 0x10, 0x00, 0x05, 0xA8 ^ 0x05}), 0U);
    // A Set takes 50 ms to apply, so a Get at 49 ms is accepted with status 0 yet leaves no reply
    // pending.
    now += milliseconds(49);
    ASSERT_EQ(send(kGetBrightness), 0U);
    EXPECT_EQ(receive(), kNullMessage) << "request heard while still applying the Set";
}

TEST_F(SimDdcMonitorTest, OnlyItsChipAddressAnswersAndOtherCodesAreUnsupported)
{
    EXPECT_EQ(send(kGetBrightness, 0x50), kIOReturnNoDevice);
    (void)receive(milliseconds(40), 0x50);
    EXPECT_EQ(lastStatus, kIOReturnNoDevice);

    // Get VCP for contrast (0x12): result 0x01, unsupported.
    ASSERT_EQ(send({0x82, 0x01, 0x12, 0xAE}), 0U);
    const Bytes reply = receive();
    EXPECT_EQ(reply[3], 0x01);
    EXPECT_EQ(reply[4], 0x12);
}

TEST_F(SimDdcMonitorTest, SetAboveTheMaximumIsClampedAndScriptedFaultsComeInOrder)
{
    // The value is 0x0100, or 256, against a maximum of 100.
    ASSERT_EQ(send({0x84, 0x03, 0x10, 0x01, 0x00, 0xA8 ^ 0x01}), 0U);
    EXPECT_EQ(monitor.brightness(), 100);

    now += milliseconds(50);
    // One scripted reply is used up per answer, so the third Get below is answered normally.
    monitor.scriptReplies({SimDdcMonitor::Reply::null, SimDdcMonitor::Reply::errorResult});
    ASSERT_EQ(send(kGetBrightness), 0U);
    EXPECT_EQ(receive(), kNullMessage);
    ASSERT_EQ(send(kGetBrightness), 0U);
    EXPECT_EQ(receive()[3], 0x01);
    ASSERT_EQ(send(kGetBrightness), 0U);
    EXPECT_EQ(receive(), brightnessReply(100, 100));
}

} // namespace
} // namespace lumerest::sim::testing
