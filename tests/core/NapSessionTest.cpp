/*
 * Checks the state of a session: a keep-awake flag, the set of blacked-out displays and whether
 * that set follows all displays. Blacking out a non-empty list starts following; toggling a single
 * display or restoring all ends it. The following flag then decides what reconcileDisplays does
 * with a new display list, so the flow table compares the set and the flag after each sequence.
 * The need for an awake assertion is derived from the flag and the set.
 */
#include "LumerestCore/NapSession.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumerest {
namespace {

TEST(NapSession, StartsRestingAndNeedsNoAssertion)
{
    const NapSession session;
    EXPECT_FALSE(session.keepsAwake());
    EXPECT_TRUE(session.blackedOutDisplays().empty());
    EXPECT_FALSE(session.followsAllDisplays());
    EXPECT_FALSE(session.needsAwakeAssertion());
}

// Either reason is enough. Display 7 is toggled after keep-awake is switched off, so the last
// result rests on the blackout alone.
TEST(NapSession, NeedsAssertionWhileAwakeOrAnythingIsBlackedOut)
{
    NapSession session;
    session.setKeepsAwake(true);
    EXPECT_TRUE(session.needsAwakeAssertion());
    session.setKeepsAwake(false);
    EXPECT_FALSE(session.needsAwakeAssertion());
    session.toggleDisplay(7);
    EXPECT_TRUE(session.needsAwakeAssertion());
}

// Sequences of operations and the session they must leave behind.
struct FlowCase {
    std::string name;
    // Takes the session by reference, so the steps change the very object that the test body then
    // inspects.
    std::function<void(NapSession&)> steps;
    DisplaySet expectedDisplays;
    bool expectedFollowsAll;
};

class NapSessionFlow : public testing::TestWithParam<FlowCase> {};

TEST_P(NapSessionFlow, EndsInExpectedState)
{
    NapSession session;
    // Switched on before the steps run, so that an operation which wrongly cleared it would be
    // caught at the end.
    session.setKeepsAwake(true);
    GetParam().steps(session);
    EXPECT_EQ(session.blackedOutDisplays(), GetParam().expectedDisplays);
    EXPECT_EQ(session.followsAllDisplays(), GetParam().expectedFollowsAll);
    // Nothing but setKeepsAwake may touch keep-awake.
    EXPECT_TRUE(session.keepsAwake());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, NapSessionFlow,
    testing::Values(
        FlowCase{"BlackoutAllOfNothingDoesNotFollow",
                 [](NapSession& s) { s.blackoutAll({}); }, {}, false},
        FlowCase{"BlackoutAllFollows", [](NapSession& s) { s.blackoutAll({1, 2}); }, {1, 2}, true},
        FlowCase{"BlackoutAllOfNothingEndsFollowing",
                 [](NapSession& s) {
                     s.blackoutAll({1, 2});
                     // The new list replaces the old one, and with nothing to black out there is
                     // nothing to follow.
                     s.blackoutAll({});
                 },
                 {}, false},
        FlowCase{"FollowingAllTakesNewAndDropsGoneDisplays",
                 [](NapSession& s) {
                     s.blackoutAll({1, 2});
                     // Following makes the set equal to the new list: 1 is gone and dropped, 3 is
                     // new and taken.
                     s.reconcileDisplays({2, 3});
                 },
                 {2, 3}, true},
        FlowCase{"ChosenDisplaysOnlyDropGoneOnes",
                 [](NapSession& s) {
                     s.blackoutAll({1, 2});
                     // Removing 1 by hand ends following, so the new list can only shrink the set:
                     // 2 stays and 3 is not added.
                     s.toggleDisplay(1);
                     s.reconcileDisplays({2, 3});
                 },
                 {2}, false},
        FlowCase{"FollowingSurvivesAnEmptyDisplayList",
                 [](NapSession& s) {
                     s.blackoutAll({1, 2});
                     // An empty list clears the set but not the following flag, which is why
                     // display 4 is taken when it appears.
                     s.reconcileDisplays({});
                     s.reconcileDisplays({4});
                 },
                 {4}, true},
        FlowCase{"ChosenDisplaysDoNotComeBackAfterAnEmptyList",
                 [](NapSession& s) {
                     s.toggleDisplay(4);
                     // Without following, a display that goes away is forgotten, and its return
                     // does not black it out again.
                     s.reconcileDisplays({});
                     s.reconcileDisplays({4});
                 },
                 {}, false},
        FlowCase{"ToggleTwiceRestoresSetButStopsFollowing",
                 [](NapSession& s) {
                     s.blackoutAll({1, 2});
                     // Adding 3 and removing it brings the set back to {1, 2}, but the first
                     // toggle has already ended following.
                     s.toggleDisplay(3);
                     s.toggleDisplay(3);
                 },
                 {1, 2}, false},
        FlowCase{"ToggleRemovesBlackedOutDisplay",
                 [](NapSession& s) {
                     s.blackoutAll({1, 2});
                     s.toggleDisplay(2);
                 },
                 {1}, false},
        FlowCase{"ToggleLastDisplayEmptiesSet",
                 [](NapSession& s) {
                     s.toggleDisplay(5);
                     s.toggleDisplay(5);
                 },
                 {}, false},
        FlowCase{"RestoreAllEmptiesAndStopsFollowing",
                 [](NapSession& s) {
                     s.blackoutAll({1});
                     s.restoreAll();
                 },
                 {}, false}),
    [](const testing::TestParamInfo<FlowCase>& param) { return param.param.name; });

// restoreAll ends the blackout only; the assertion is still needed because keep-awake was set
// separately.
TEST(NapSession, RestoreAllKeepsTheMachineAwake)
{
    NapSession session;
    session.setKeepsAwake(true);
    session.blackoutAll({1});
    session.restoreAll();
    EXPECT_TRUE(session.needsAwakeAssertion());
}

// The displays form a set, so toggling 1 then 2 equals toggling 2 then 1. The two flags take part
// in the comparison as well.
TEST(NapSession, EqualityIgnoresInsertionOrderButNotFields)
{
    NapSession a;
    NapSession b;
    a.toggleDisplay(1);
    a.toggleDisplay(2);
    b.toggleDisplay(2);
    b.toggleDisplay(1);
    EXPECT_EQ(a, b);

    NapSession following;
    following.blackoutAll({1, 2});
    EXPECT_NE(a, following) << "same set, different followsAllDisplays";

    b.setKeepsAwake(true);
    EXPECT_NE(a, b);
}

} // namespace
} // namespace lumerest
