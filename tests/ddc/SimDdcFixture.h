#pragma once

#include "ddc/DdcLayer.h"
#include "ddc/ddc.h"
#include "ddc/sim/SimDdcLayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumerest::sim::testing {

using Bytes = std::vector<std::uint8_t>;
using Direction = SimDdcMonitor::Transfer::Direction;

// A well-formed brightness reply as a monitor sends it (12 bytes, idle-bus padding at the end).
inline Bytes brightnessReply(std::uint16_t maximum, std::uint16_t current, std::uint8_t trailing = 0xFF)
{
    Bytes reply = {0x6E,
                   0x88,
                   0x02,
                   0x00,
                   0x10,
                   0x00,
                   static_cast<std::uint8_t>(maximum >> 8),
                   static_cast<std::uint8_t>(maximum & 0xFF),
                   static_cast<std::uint8_t>(current >> 8),
                   static_cast<std::uint8_t>(current & 0xFF)};
    std::uint8_t checksum = 0x50;
    for (const std::uint8_t byte : reply) {
        checksum ^= byte;
    }
    reply.push_back(checksum);
    reply.push_back(trailing);
    return reply;
}

// A simulated layer installed for the test's lifetime; afterwards every service and registry
// object the transport took must have been released, whatever path the test went down.
class SimDdcFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t kDisplay = 0x4C2D1001;
    static constexpr std::uint16_t kUntouched = 0xBEEF;

    void TearDown() override
    {
        EXPECT_EQ(layer.functions().liveServices(), 0U) << "a DDC service was not released";
        EXPECT_EQ(layer.simRegistry().liveObjects(), 0U) << "a registry object was not released";
    }

    [[nodiscard]] static std::string lastError() { return LRLastDDCError(); }

    [[nodiscard]] std::vector<long long> waits() const
    {
        std::vector<long long> result;
        for (const auto wait : layer.clock().waits()) {
            result.push_back(wait.count());
        }
        return result;
    }

    [[nodiscard]] static std::vector<Bytes> messages(const SimDdcMonitor& monitor, Direction direction)
    {
        std::vector<Bytes> result;
        for (const auto& transfer : monitor.transfers()) {
            if (transfer.direction == direction) {
                result.push_back(transfer.bytes);
            }
        }
        return result;
    }

    SimDdcLayer layer;
    ddc::LayerInstallation installation{layer};
};

} // namespace lumerest::sim::testing
