#include "platform/linux/DisplayIdleHolds.h"

#include <gtest/gtest.h>

namespace lumerest::linuxdesktop {
namespace {

// A part that grants holds while `grants`, and counts the ones it has.
class Part final : public platform::DisplayIdleInhibitor {
public:
    explicit Part(bool granting, std::string why = {}) : grants(granting), reason(std::move(why)) {}
    bool hold() override
    {
        holds += grants ? 1 : 0;
        return grants;
    }
    void release() override { --holds; }
    std::string unavailableReason() const override { return grants ? std::string() : reason; }
    bool grants;
    std::string reason;
    int holds = 0;
};

TEST(DisplayIdleHolds, AHoldTakesEveryPartThatGrantsItAndItsReleaseEndsExactlyThose)
{
    Part xServer(false, "Xwayland offers no X screen-saver extension");
    Part compositor(true);
    DisplayIdleHolds holds;
    holds.add(&xServer, "unused");
    holds.add(&compositor, "unused");

    ASSERT_TRUE(holds.hold());
    EXPECT_EQ(compositor.holds, 1);
    // The X server starts granting: the second hold has both, the first still only one.
    xServer.grants = true;
    ASSERT_TRUE(holds.hold());
    EXPECT_EQ(xServer.holds, 1);
    EXPECT_EQ(compositor.holds, 2);
    holds.release();
    EXPECT_EQ(xServer.holds, 0);
    EXPECT_EQ(compositor.holds, 1);
    holds.release();
    EXPECT_EQ(compositor.holds, 0);
    holds.release(); // one too many changes nothing
    EXPECT_EQ(compositor.holds, 0);
}

TEST(DisplayIdleHolds, WhenNothingGrantsItTheReasonNamesEveryMissingPart)
{
    Part xServer(false, "Xwayland offers no X screen-saver extension");
    DisplayIdleHolds holds;
    EXPECT_FALSE(holds.hold()) << "no part at all";
    holds.add(&xServer, "unused");
    holds.add(nullptr, "the compositor offers no idle inhibitor (zwp_idle_inhibit_manager_v1)");
    EXPECT_FALSE(holds.hold());
    EXPECT_EQ(holds.unavailableReason(),
              "Xwayland offers no X screen-saver extension, and the compositor offers "
              "no idle inhibitor (zwp_idle_inhibit_manager_v1)");
    holds.release(); // nothing was held
    EXPECT_EQ(xServer.holds, 0);
}

} // namespace
} // namespace lumerest::linuxdesktop
