/*
 * Checks the holder of one brightness level that is kept until it has been restored. A level gets
 * in through capture or through the constructor, and both must apply the same range, 0 to 1
 * inclusive. Once held, a level is not replaced by later captures until restorationSucceeded
 * clears it, so the order of those calls decides which value survives.
 */
#include "LumerestCore/BrightnessSnapshot.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>
#include <limits>
#include <optional>

namespace lumerest {
namespace {

// NaN makes every ordered comparison false, so a check that only rejects level < 0 or level > 1
// would let it in.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// The smallest float above 1.0, which 1.0000001 rounds to.
const float justAboveOne = std::nextafter(1.0F, 2.0F);

struct LevelCase {
    float level;
    bool accepted;
};

class SnapshotLevels : public testing::TestWithParam<LevelCase> {};

// Sends one level through both ways in. capture reports a refusal by returning false, the
// constructor only by staying empty.
TEST_P(SnapshotLevels, CaptureAndLoadAgree)
{
    const auto [level, accepted] = GetParam();

    BrightnessSnapshot captured;
    EXPECT_EQ(captured.capture(level), accepted);
    const BrightnessSnapshot loaded(level);
    if (accepted) {
        EXPECT_EQ(captured.original(), std::optional<float>(level));
        EXPECT_EQ(loaded.original(), std::optional<float>(level));
    } else {
        EXPECT_FALSE(captured.original().has_value());
        EXPECT_FALSE(loaded.original().has_value());
    }
}

// Both ends of the range are included, and -0.0 passes because it compares equal to 0.
INSTANTIATE_TEST_SUITE_P(Boundaries, SnapshotLevels,
                         testing::Values(LevelCase{0.0F, true}, LevelCase{1.0F, true},
                                         LevelCase{0.5F, true}, LevelCase{-0.0F, true},
                                         LevelCase{1.0000001F, false}, LevelCase{justAboveOne, false},
                                         LevelCase{-0.1F, false}, LevelCase{2.0F, false},
                                         LevelCase{-1.0F, false}, LevelCase{nan, false},
                                         LevelCase{inf, false}, LevelCase{-inf, false}),
                         [](const testing::TestParamInfo<LevelCase>& param) {
                             // The index keeps names unique: to_string prints six decimals, so 1.0
                             // and the float just above it both read 1.000000.
                             std::string name = std::to_string(param.index) + "_" +
                                                (param.param.accepted ? "accepts_" : "refuses_") +
                                                std::to_string(param.param.level);
                             // Test names may not contain the point or the minus sign, so
                             // "6_refuses_-0.100000" becomes "6_refuses__0_100000".
                             for (char& c : name) {
                                 // The cast matters because isalnum is undefined for negative char
                                 // values.
                                 if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

TEST(BrightnessSnapshot, FirstCaptureWinsUntilRestored)
{
    BrightnessSnapshot snapshot;
    ASSERT_TRUE(snapshot.capture(0.5F));
    EXPECT_TRUE(snapshot.capture(0.2F));
    EXPECT_TRUE(snapshot.capture(nan)) << "a held level is not examined again";
    EXPECT_EQ(snapshot.original(), std::optional<float>(0.5F));

    // Emptying the snapshot is what allows the next capture, 0.3, to be taken.
    snapshot.restorationSucceeded();
    EXPECT_FALSE(snapshot.original().has_value());
    EXPECT_TRUE(snapshot.capture(0.3F));
    EXPECT_EQ(snapshot.original(), std::optional<float>(0.3F));
}

// A missing level is the same state as a new snapshot, and clearing that state is harmless to
// repeat.
TEST(BrightnessSnapshot, AbsentLevelLoadsEmptyAndRestoringEmptyChangesNothing)
{
    BrightnessSnapshot snapshot{std::nullopt};
    EXPECT_EQ(snapshot, BrightnessSnapshot());
    snapshot.restorationSucceeded();
    EXPECT_EQ(snapshot, BrightnessSnapshot());
    EXPECT_EQ(BrightnessSnapshot(0.75F).original(), std::optional<float>(0.75F));
}

} // namespace
} // namespace lumerest
