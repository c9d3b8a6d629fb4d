#include "platform/x11/X11ScreenSaverSuspension.h"
#include "tests/support/X11TestSupport.h"

#include <xcb/screensaver.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace lumerest::x11 {
namespace {

using lumerest::testing::pumpFor;
using lumerest::testing::pumpUntil;

class ScreenSaverSuspensionTest : public lumerest::testing::X11Test {
protected:
    void SetUp() override
    {
        X11Test::SetUp();
        // The server blanks after one idle second unless something holds it off.
        xcb_set_screen_saver(other(), 1, 0, XCB_BLANKING_PREFERRED, XCB_EXPOSURES_ALLOWED);
        xcb_force_screen_saver(other(), XCB_SCREEN_SAVER_RESET);
        other_->sync();
    }

    [[nodiscard]] int saverState() const
    {
        auto* info = xcb_screensaver_query_info_reply(other(), xcb_screensaver_query_info(other(), other_->root()),
                                                      nullptr);
        const int state = info != nullptr ? info->state : -1;
        std::free(info);
        return state;
    }
};

// The suspension goes out a turn after the hold, so that a blackout's covers do not wait behind
// it: what a turn settles must still be what the holds say.
TEST_F(ScreenSaverSuspensionTest, TheSuspensionFollowsTheHoldsATurnLater)
{
    X11ScreenSaverSuspension suspension(x_->get(), loop_.get());
    ASSERT_TRUE(suspension.isAvailable());

    // Held and released before the loop turned: the server never hears of it and blanks.
    ASSERT_TRUE(suspension.hold());
    suspension.release();
    EXPECT_TRUE(pumpUntil([this] { return saverState() == XCB_SCREENSAVER_STATE_ON; }));

    xcb_force_screen_saver(other(), XCB_SCREEN_SAVER_RESET);
    other_->sync();
    // Nested: one release of two holds keeps the server suspended.
    ASSERT_TRUE(suspension.hold());
    ASSERT_TRUE(suspension.hold());
    pumpFor(std::chrono::milliseconds(200));
    suspension.release();
    pumpFor(std::chrono::milliseconds(2300));
    EXPECT_EQ(saverState(), XCB_SCREENSAVER_STATE_OFF);

    suspension.release();
    EXPECT_TRUE(pumpUntil([this] { return saverState() == XCB_SCREENSAVER_STATE_ON; }));
}

} // namespace
} // namespace lumerest::x11
