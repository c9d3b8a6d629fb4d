/*
 * Calls a function compiled as C to check that the public header links and works from there.
 */
#include "SimDdcFixture.h"

extern "C" int lumerestDdcCallFromC(std::uint32_t displayID);

namespace lumerest::sim::testing {
namespace {

using HeaderInCTest = SimDdcFixture;

TEST_F(HeaderInCTest, CCallersReachTheTransport)
{
    SimDdcMonitor& monitor = layer.connectMonitor(kDisplay, "UUID-C", 30, 100);
    EXPECT_EQ(lumerestDdcCallFromC(kDisplay), 0);
    // The C function writes maximum minus current: 100 - 30 = 70.
    EXPECT_EQ(monitor.brightness(), 70);

    monitor.failWrites(0xE00002CA);
    // The identity needs no bus, so the failing request first shows up in the read, step 2.
    EXPECT_EQ(lumerestDdcCallFromC(kDisplay), 2);
    EXPECT_EQ(lumerestDdcCallFromC(kDisplay + 1), 1);
}

} // namespace
} // namespace lumerest::sim::testing
