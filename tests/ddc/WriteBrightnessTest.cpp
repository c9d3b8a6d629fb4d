/*
 * Exercises LRWriteBrightness against a simulated monitor and checks both the outcome and the bus
 * traffic behind it. A write sends one Set request, waits, then reads the value back through a
 * second service and compares it with the value asked for. Success therefore means that the
 * monitor confirmed the value, and a failure can come from either half. The monitor keeps a record
 * of its transfers, so tests that loop over cases clear it and advance the simulated clock between
 * them.
 */
#include "SimDdcFixture.h"

namespace lumerest::sim::testing {
namespace {

class WriteBrightnessTest : public SimDdcFixture {
protected:
    // The base fixture is built first, so layer already exists when this initializer runs.
    SimDdcMonitor& monitor = layer.connectMonitor(kDisplay, "UUID-1", 70, 100);

    [[nodiscard]] std::size_t setRequests() const
    {
        std::size_t count = 0;
        for (const Bytes& message : messages(monitor, Direction::write)) {
            // A Set is 6 bytes with 0x03 in second place, a Get is 4 bytes with 0x01. Testing the
            // size first keeps message[1] in range.
            count += message.size() == 6 && message[1] == 0x03 ? 1U : 0U;
        }
        return count;
    }
};

TEST_F(WriteBrightnessTest, SetRequestOnTheBusCarriesTheValueAndItsChecksum)
{
    struct Case {
        std::uint16_t value;
        Bytes request;
    };
    // The high byte goes first, and the checksum is 0xA8 XOR both value bytes: for 0x0123, 0xA8 ^
    // 0x01 ^ 0x23 = 0x8A.
    const Case cases[] = {
        {0x0000, {0x84, 0x03, 0x10, 0x00, 0x00, 0xA8}},
        {0x0123, {0x84, 0x03, 0x10, 0x01, 0x23, 0x8A}},
        {0xFF00, {0x84, 0x03, 0x10, 0xFF, 0x00, 0x57}},
        {0xFFFF, {0x84, 0x03, 0x10, 0xFF, 0xFF, 0xA8}},
    };
    // With the maximum left at 100 the monitor would clamp the larger values, and the read-back
    // would then fail the write.
    monitor.setMaximum(0xFFFF);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.value);
        monitor.clearTransfers();
        layer.clock().advance(std::chrono::seconds(1));

        ASSERT_TRUE(LRWriteBrightness(kDisplay, testCase.value)) << lastError();
        ASSERT_FALSE(monitor.transfers().empty());
        const auto& first = monitor.transfers().front();
        EXPECT_EQ(first.direction, Direction::write);
        EXPECT_EQ(first.chipAddress, 0x37);
        EXPECT_EQ(first.address, 0x51);
        EXPECT_EQ(first.bytes, testCase.request);
        EXPECT_EQ(monitor.brightness(), testCase.value);
    }
}

TEST_F(WriteBrightnessTest, WritesOnceThenReadsBackAfterWaiting)
{
    ASSERT_TRUE(LRWriteBrightness(kDisplay, 30)) << lastError();
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(monitor.brightness(), 30);

    const std::vector<Bytes> written = messages(monitor, Direction::write);
    ASSERT_EQ(written.size(), 2U);
    EXPECT_EQ(written[1], (Bytes{0x82, 0x01, 0x10, 0xAC}));
    EXPECT_EQ(monitor.transfers()[1].at - monitor.transfers()[0].at, std::chrono::milliseconds(50));
    // One wait lets the monitor apply the Set, the other gives it time to prepare its reply.
    EXPECT_EQ(waits(), (std::vector<long long>{50, 50}));
    // The write's service is released before the read-back looks its own up.
    EXPECT_EQ(layer.functions().openedServices(), 2U);
}

TEST_F(WriteBrightnessTest, ValueThatDoesNotStickFailsWithBothValuesAndIsNotRewritten)
{
    struct Case {
        std::optional<std::uint16_t> settlesAt;
        std::uint16_t requested;
        const char* text;
    };
    const Case cases[] = {
        {3, 0, "Monitor reported brightness 3 after requesting 0"},
        {std::nullopt, 200, "Monitor reported brightness 100 after requesting 200"}, // clamped to its maximum
        {70, 65535, "Monitor reported brightness 70 after requesting 65535"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        // std::nullopt lifts the fixed value of the case before, so the monitor goes back to
        // clamping.
        monitor.settleAt(testCase.settlesAt);
        monitor.clearTransfers();
        layer.clock().advance(std::chrono::seconds(1));

        EXPECT_FALSE(LRWriteBrightness(kDisplay, testCase.requested));
        EXPECT_EQ(lastError(), testCase.text);
        EXPECT_EQ(setRequests(), 1U);
    }
}

TEST_F(WriteBrightnessTest, FailedWriteIsNotRepeatedAndNothingIsReadBack)
{
    monitor.failWrites(0xE00002D5);

    EXPECT_FALSE(LRWriteBrightness(kDisplay, 10));
    EXPECT_EQ(lastError(), "DDC request failed (0xe00002d5)");
    // The refused write is itself recorded, hence one transfer and not none.
    EXPECT_EQ(monitor.transfers().size(), 1U);
    EXPECT_TRUE(waits().empty());
    EXPECT_EQ(monitor.brightness(), 70);
}

TEST_F(WriteBrightnessTest, FailedReadBackFailsTheWriteWithTheReadsText)
{
    monitor.scriptReplies(
        {SimDdcMonitor::Reply::null, SimDdcMonitor::Reply::null, SimDdcMonitor::Reply::null});

    EXPECT_FALSE(LRWriteBrightness(kDisplay, 10));
    EXPECT_EQ(lastError(), "Monitor returned a null brightness response after retrying (0xe00002d8)");
    EXPECT_EQ(setRequests(), 1U);
    // The first 50 follows the Set. The three read attempts then wait 50, 100 and 200 ms for a
    // reply, with 20 ms before each retry.
    EXPECT_EQ(waits(), (std::vector<long long>{50, 50, 20, 100, 20, 200}));
}

TEST_F(WriteBrightnessTest, ApiMissingFailsBeforeOrAfterTheWrite)
{
    layer.functions().setWriteAvailable(false);
    EXPECT_FALSE(LRWriteBrightness(kDisplay, 10));
    EXPECT_EQ(lastError(), "DDC write API unavailable (0xe00002c7)");
    EXPECT_TRUE(monitor.transfers().empty());

    layer.functions().setWriteAvailable(true);
    layer.functions().setReadAvailable(false);
    EXPECT_FALSE(LRWriteBrightness(kDisplay, 10));
    EXPECT_EQ(lastError(), "DDC read API unavailable (0xe00002c7)");
    // The Set had gone out before the read API was found missing, so a false result does not mean
    // that the brightness is unchanged.
    EXPECT_EQ(monitor.brightness(), 10);
}

TEST_F(WriteBrightnessTest, StartsWithAnEmptyText)
{
    monitor.failWrites(0xE00002D5);
    // Leaves an error text behind for the next call to clear.
    ASSERT_FALSE(LRWriteBrightness(kDisplay, 10));
    monitor.failWrites(ddc::kIOReturnSuccess);

    ASSERT_TRUE(LRWriteBrightness(kDisplay, 10));
    EXPECT_EQ(lastError(), "");
}

} // namespace
} // namespace lumerest::sim::testing
