/*
 * Follows LRReadBrightness from the request through the wait to the judged reply. The tests script
 * what the monitor answers, then compare the outputs, the error text, the recorded transfers and
 * the simulated waits. A null message leads to another attempt, up to three, whereas a malformed
 * reply or a failed bus call ends the read at once. After a failure both outputs must still hold
 * the marker value they started with.
 */
#include "SimDdcFixture.h"

#include <functional>

namespace lumerest::sim::testing {
namespace {

class ReadBrightnessTest : public SimDdcFixture {
protected:
    // The layer belongs to the base class and therefore already exists when this member connects a
    // monitor to it.
    SimDdcMonitor& monitor = layer.connectMonitor(kDisplay, "UUID-1", 70, 100);
    // The marker differs from the brightness values used here, so a stray write to an output on a
    // failing path becomes visible.
    std::uint16_t current = kUntouched;
    std::uint16_t maximum = kUntouched;

    void expectOutputsUntouched() const
    {
        EXPECT_EQ(current, kUntouched);
        EXPECT_EQ(maximum, kUntouched);
    }
};

TEST_F(ReadBrightnessTest, AsksOnceWithTheGetRequestAndReadsTheReplyAfterWaiting)
{
    ASSERT_TRUE(LRReadBrightness(kDisplay, &current, &maximum)) << lastError();
    EXPECT_EQ(current, 70);
    EXPECT_EQ(maximum, 100);
    EXPECT_EQ(lastError(), "");

    const auto& transfers = monitor.transfers();
    ASSERT_EQ(transfers.size(), 2U);
    // The last request byte is a checksum that also covers the address bytes: 0x6E (0x37 shifted
    // left by one) ^ 0x51 ^ 0x82 ^ 0x01 ^ 0x10 = 0xAC.
    EXPECT_EQ(transfers[0],
              (SimDdcMonitor::Transfer{Direction::write, 0x37, 0x51, {0x82, 0x01, 0x10, 0xAC}, {}, 0}));
    EXPECT_EQ(transfers[1].direction, Direction::read);
    EXPECT_EQ(transfers[1].chipAddress, 0x37);
    EXPECT_EQ(transfers[1].address, 0x00);
    EXPECT_EQ(transfers[1].bytes.size(), 12U);
    // The simulated time of the read proves the order: the 50 ms passed before the reply was
    // fetched, not after it.
    EXPECT_EQ(transfers[1].at.count(), 50);
    EXPECT_EQ(waits(), (std::vector<long long>{50}));
}

TEST_F(ReadBrightnessTest, FindsTheServiceAfreshForEveryCall)
{
    ASSERT_TRUE(LRReadBrightness(kDisplay, &current, &maximum));
    monitor.setBrightness(12);
    ASSERT_TRUE(LRReadBrightness(kDisplay, &current, &maximum));
    EXPECT_EQ(current, 12);
    // One service is opened for each call, so a monitor that has changed in the meantime is not
    // reached through a stale one.
    EXPECT_EQ(layer.functions().openedServices(), 2U);
}

TEST_F(ReadBrightnessTest, ThreeNullRepliesFailAfterThreeRequestsWithGrowingWaits)
{
    monitor.scriptReplies(
        {SimDdcMonitor::Reply::null, SimDdcMonitor::Reply::null, SimDdcMonitor::Reply::null});

    EXPECT_FALSE(LRReadBrightness(kDisplay, &current, &maximum));
    EXPECT_EQ(lastError(), "Monitor returned a null brightness response after retrying (0xe00002d8)");
    EXPECT_EQ(messages(monitor, Direction::write), std::vector<Bytes>(3, Bytes{0x82, 0x01, 0x10, 0xAC}));
    EXPECT_EQ(messages(monitor, Direction::read).size(), 3U);
    // The wait for the reply doubles from 50 to 100 to 200 ms, with 20 ms more between attempts.
    // No wait follows the last null reply.
    EXPECT_EQ(waits(), (std::vector<long long>{50, 20, 100, 20, 200}));
    expectOutputsUntouched();
}

TEST_F(ReadBrightnessTest, NullReplyThenValidReplyGivesTheSecondReplysValues)
{
    monitor.scriptReplies({SimDdcMonitor::Reply::null});
    // Scripted replies are used up in order, so this one answers the second attempt. The maximum
    // comes first in the argument list, and the trailing 0x5A lies outside the judged bytes.
    monitor.scriptRawReply(brightnessReply(0x0200, 0x0123, 0x5A));

    ASSERT_TRUE(LRReadBrightness(kDisplay, &current, &maximum)) << lastError();
    EXPECT_EQ(current, 0x0123);
    EXPECT_EQ(maximum, 0x0200);
    EXPECT_EQ(waits(), (std::vector<long long>{50, 20, 100}));
}

TEST_F(ReadBrightnessTest, StartsWithAnEmptyText)
{
    // The first call has to leave a text behind; otherwise the empty text after the second would
    // prove nothing.
    layer.functions().setReadAvailable(false);
    ASSERT_FALSE(LRReadBrightness(kDisplay, &current, &maximum));
    layer.functions().setReadAvailable(true);

    ASSERT_TRUE(LRReadBrightness(kDisplay, &current, &maximum));
    EXPECT_EQ(lastError(), "");
}

// The monitor is at 70 of 100 (0x46 of 0x64); each fault alters that reply.
struct MalformedReplyCase {
    const char* name;
    SimDdcMonitor::Reply reply;
    // The eleven judged bytes in hexadecimal, as the error text shows them; the twelfth byte read
    // is left out.
    const char* dump;
};

class MalformedReplyTest : public ReadBrightnessTest,
                           public ::testing::WithParamInterface<MalformedReplyCase> {};

TEST_P(MalformedReplyTest, FailsWithTheDumpOfTheReplyAndIsNotRetried)
{
    monitor.scriptReplies({GetParam().reply});

    EXPECT_FALSE(LRReadBrightness(kDisplay, &current, &maximum));
    EXPECT_EQ(lastError(), std::string("Invalid DDC brightness reply [") + GetParam().dump + "]");
    // One request and one wait show that the reply was judged once; a null reply would have led to
    // a second request.
    EXPECT_EQ(messages(monitor, Direction::write).size(), 1U);
    EXPECT_EQ(waits(), (std::vector<long long>{50}));
    expectOutputsUntouched();
}

// The unaltered reply ends in 0x86, the XOR of 0x50 and the ten bytes before it. Apart from
// WrongChecksum, the faulty replies carry a checksum that fits their bytes, so the altered field
// alone must cause the refusal. For CurrentAboveMaximum, 0x65 in place of 0x46 turns 0x86 into
// 0xA5.
INSTANTIATE_TEST_SUITE_P(
    EachFault, MalformedReplyTest,
    ::testing::Values(MalformedReplyCase{"WrongChecksum", SimDdcMonitor::Reply::wrongChecksum,
                                         "6e 88 02 00 10 00 00 64 00 46 87"},
                      MalformedReplyCase{"ZeroMaximum", SimDdcMonitor::Reply::zeroMaximum,
                                         "6e 88 02 00 10 00 00 00 00 00 a4"},
                      MalformedReplyCase{"CurrentAboveMaximum", SimDdcMonitor::Reply::currentAboveMaximum,
                                         "6e 88 02 00 10 00 00 64 00 65 a5"},
                      MalformedReplyCase{"OtherVcpCode", SimDdcMonitor::Reply::otherVcpCode,
                                         "6e 88 02 00 12 00 00 64 00 46 84"},
                      MalformedReplyCase{"ErrorResult", SimDdcMonitor::Reply::errorResult,
                                         "6e 88 02 01 10 00 00 64 00 46 87"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ReadBrightnessTest, RawRepliesAreJudgedOnBytesZeroToTen)
{
    struct Case {
        Bytes reply;
        bool valid;
        const char* dump;
    };
    // A real null message is 6e 80 be, where 0xBE = 0x50 ^ 0x6E ^ 0x80. With 0x00 as its third
    // byte the reply counts as malformed instead, so it is dumped and not retried.
    const Case cases[] = {
        // Byte 11 is outside the message.
        {brightnessReply(100, 100, 0x00), true, ""},
        // Current may equal the maximum, and 16-bit values use both bytes.
        {brightnessReply(0xFFFF, 0xFFFF), true, ""},
        // Cut short: the rest of the buffer is what an idle bus reads.
        {{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x46},
         false,
         "6e 88 02 00 10 00 00 64 00 46 ff"},
        {{0xAB, 0xCD, 0xEF}, false, "ab cd ef ff ff ff ff ff ff ff ff"},
        // Looks like a null message but for its checksum: judged, not retried.
        {{0x6E, 0x80, 0x00}, false, "6e 80 00 ff ff ff ff ff ff ff ff"},
        // Each header byte wrong on its own, with bytes 4 to 10 of a valid reply.
        {{0x6F, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x46, 0x86},
         false,
         "6f 88 02 00 10 00 00 64 00 46 86"},
        {{0x6E, 0x87, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x46, 0x86},
         false,
         "6e 87 02 00 10 00 00 64 00 46 86"},
        {{0x6E, 0x88, 0x03, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x46, 0x86},
         false,
         "6e 88 03 00 10 00 00 64 00 46 86"},
        {{0x6E, 0x88, 0x02, 0x01, 0x10, 0x00, 0x00, 0x64, 0x00, 0x46, 0x86},
         false,
         "6e 88 02 01 10 00 00 64 00 46 86"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(::testing::PrintToString(testCase.reply));
        monitor.scriptRawReply(testCase.reply);
        // A valid case overwrites the outputs, so the marker is restored before each call for the
        // untouched check to mean something.
        current = kUntouched;
        maximum = kUntouched;
        const bool read = LRReadBrightness(kDisplay, &current, &maximum);
        ASSERT_EQ(read, testCase.valid) << lastError();
        EXPECT_EQ(messages(monitor, Direction::write).size(), 1U);
        // The monitor is shared by the cases; without this the count of one request would hold for
        // the first case alone.
        monitor.clearTransfers();
        if (testCase.valid) {
            // Values arrive with the high byte first: 0x00 0x64 gives 100, and 0xFF 0xFF gives
            // 65535.
            EXPECT_EQ(maximum, (testCase.reply[6] << 8) | testCase.reply[7]);
            EXPECT_EQ(current, (testCase.reply[8] << 8) | testCase.reply[9]);
        } else {
            EXPECT_EQ(lastError(), std::string("Invalid DDC brightness reply [") + testCase.dump + "]");
            expectOutputsUntouched();
        }
    }
}

TEST_F(ReadBrightnessTest, ShortReplyIsNeverCompletedByAnEarlierAttemptsBytes)
{
    // Without padding, a short reply leaves the rest of the transport's buffer as it was. The
    // first reply starts with 6e 80 be and is retried. If its bytes 4 to 10 survived, the four
    // header bytes of the second would complete a valid reply of 70 out of 100. The zeros in the
    // expected dump show that the buffer is cleared between attempts.
    monitor.setPadsReplies(false);
    // A null message followed by the tail of a valid reply, then only a reply's header.
    monitor.scriptRawReply({0x6E, 0x80, 0xBE, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x46, 0x86, 0x00});
    monitor.scriptRawReply({0x6E, 0x88, 0x02, 0x00});

    EXPECT_FALSE(LRReadBrightness(kDisplay, &current, &maximum));
    EXPECT_EQ(lastError(), "Invalid DDC brightness reply [6e 88 02 00 00 00 00 00 00 00 00]");
    expectOutputsUntouched();
}

TEST_F(ReadBrightnessTest, MissingOutputFailsLikeAMalformedReplyAfterTheBusExchange)
{
    // The reply itself is the valid one for 70 of 100; the null pointer alone makes the read fail,
    // and it does so with the malformed reply's text.
    const std::string validDump = "Invalid DDC brightness reply [6e 88 02 00 10 00 00 64 00 46 86]";

    EXPECT_FALSE(LRReadBrightness(kDisplay, nullptr, &maximum));
    EXPECT_EQ(lastError(), validDump);
    EXPECT_FALSE(LRReadBrightness(kDisplay, &current, nullptr));
    EXPECT_EQ(lastError(), validDump);
    EXPECT_FALSE(LRReadBrightness(kDisplay, nullptr, nullptr));
    EXPECT_EQ(lastError(), validDump);

    // When one output is missing, the other one is not filled either.
    expectOutputsUntouched();
    EXPECT_EQ(messages(monitor, Direction::write).size(), 3U);
    EXPECT_EQ(messages(monitor, Direction::read).size(), 3U);
}

TEST_F(ReadBrightnessTest, BusAndApiFailuresStopTheReadWithTheirOwnText)
{
    struct Case {
        const char* name;
        std::function<void(SimDdcLayer&, SimDdcMonitor&)> arrange;
        const char* text;
        // Counts the recorded request messages. A request that fails on the bus is still recorded,
        // while a missing read or write function is noticed before anything is sent.
        std::size_t requests;
    };
    const Case cases[] = {
        {"request fails", [](SimDdcLayer&, SimDdcMonitor& m) { m.failWrites(0xE00002CA); },
         "DDC request failed (0xe00002ca)", 1},
        {"reply fails", [](SimDdcLayer&, SimDdcMonitor& m) { m.failReads(0xE00002EB); },
         "DDC reply failed (0xe00002eb)", 1},
        {"read function missing",
         [](SimDdcLayer& l, SimDdcMonitor&) { l.functions().setReadAvailable(false); },
         "DDC read API unavailable (0xe00002c7)", 0},
        {"write function missing",
         [](SimDdcLayer& l, SimDdcMonitor&) { l.functions().setWriteAvailable(false); },
         "DDC write API unavailable (0xe00002c7)", 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case changes its own layer, so a fault set for one cannot leak into the next. This
        // layer stands in for the fixture's while the case runs.
        SimDdcLayer fresh;
        ddc::LayerInstallation installed(fresh);
        SimDdcMonitor& freshMonitor = fresh.connectMonitor(kDisplay, "UUID-1", 70, 100);
        testCase.arrange(fresh, freshMonitor);

        EXPECT_FALSE(LRReadBrightness(kDisplay, &current, &maximum));
        EXPECT_EQ(lastError(), testCase.text);
        EXPECT_EQ(messages(freshMonitor, Direction::write).size(), testCase.requests);
        // The fixture's teardown looks at its own layer only, so the release has to be checked
        // here for the fresh one.
        EXPECT_EQ(fresh.functions().liveServices(), 0U);
        expectOutputsUntouched();
    }
}

} // namespace
} // namespace lumerest::sim::testing
