/*
 * Runs PowerController against a simulated power manager and, for an update, compares the calls
 * made in order, the assertions then held and the error returned. The bulk of the cases are rows
 * of a table that one parameterised test works through: reach a start state, queue failures,
 * update once, compare. Start states are reached through the controller's own updates, so the call
 * log has to be cleared before the step under test. Looking at the held state also compares the
 * controller's identifiers with those in the simulation. The closing tests use the simulation
 * alone and fix the rules that the controller tests lean on.
 */
#include "Lumerest/PowerController.h"
#include "platform/PlatformWords.h"
#include "platform/sim/SimPowerManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumerest {
namespace {

using platform::AssertionID;
using platform::AssertionLevel;
using platform::PowerStatus;
using sim::SimPowerManager;
using Kind = SimPowerManager::Call::Kind;

// These strings are spelled out here and also act as keys: failures are queued by type, and held
// assertions are matched by type. A changed type string in the controller therefore shows up as a
// failing test.
const std::string systemType = "PreventUserIdleSystemSleep";
const std::string displayType = "PreventUserIdleDisplaySleep";
const std::string systemReason = "Lumerest is keeping your tasks running";
const std::string displayReason = "Lumerest is keeping your display session awake";

// The values differ from one another so that a returned error shows which call it came from. The
// case where both releases fail depends on this: with equal statuses it could not tell which one
// was reported.
constexpr PowerStatus ioError = -536870212;
constexpr PowerStatus systemFault = -536870199;
constexpr PowerStatus displayFault = -536870185;
constexpr PowerStatus rollbackFault = 7;

// Which assertions are held, as one value so that tables can name a state.
enum class Held { none, both, systemOnly, displayOnly };

// Lets a failed comparison print the state by name. It has to sit in the same namespace as Held,
// because the test library finds it through argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, Held held)
{
    switch (held) {
    case Held::none: return out << "none";
    case Held::both: return out << "both";
    case Held::systemOnly: return out << "systemOnly";
    case Held::displayOnly: return out << "displayOnly";
    }
    return out;
}

// Maps the two flags to one state; for example, false and true give displayOnly.
Held heldOf(bool system, bool display)
{
    if (system && display) {
        return Held::both;
    }
    if (system) {
        return Held::systemOnly;
    }
    return display ? Held::displayOnly : Held::none;
}

// One power-manager call as the rules talk about it.
struct Step {
    Kind kind;
    std::string type;
    PowerStatus status;

    // The status takes part in the comparison, so the right call with the wrong outcome still
    // counts as a mismatch.
    friend bool operator==(const Step&, const Step&) = default;
};

std::ostream& operator<<(std::ostream& out, const Step& step)
{
    return out << (step.kind == Kind::create ? "create " : "release ") << step.type << " -> "
               << step.status;
}

Step create(const std::string& type, PowerStatus status = 0) { return {Kind::create, type, status}; }
Step release(const std::string& type, PowerStatus status = 0) { return {Kind::release, type, status}; }

// Keeps kind, type and status of each logged call and drops the rest. Identifiers are handed out
// at run time, so a table written in advance could not name them.
std::vector<Step> stepsOf(const std::vector<SimPowerManager::Call>& calls)
{
    std::vector<Step> steps;
    steps.reserve(calls.size());
    for (const auto& call : calls) {
        steps.push_back({call.kind, call.type, call.status});
    }
    return steps;
}

// A failure the power manager is told to produce.
struct Injected {
    Kind kind;
    std::string type;
    PowerStatus status;
};

// Gives a missing error a text too, so that expected and actual results can be compared as strings
// and a mismatch is readable.
std::string describe(const std::optional<PowerError>& error)
{
    return error ? error->description(platform::PlatformWords::mac()) : "success";
}

class PowerControllerTest : public testing::Test {
protected:
    // Each entry is queued for the next call of its kind and type, and is used up by that call. It
    // must therefore run after any set-up that makes such calls.
    void inject(const std::vector<Injected>& failures)
    {
        for (const auto& failure : failures) {
            if (failure.kind == Kind::create) {
                sim.failNextCreation(failure.status, failure.type);
            } else {
                sim.failNextRelease(failure.status, failure.type);
            }
        }
    }

    // Reaches a state the way the application can, then forgets the calls it took.
    void arrange(Held state)
    {
        // Every state except none starts with both assertions held; the single-assertion states
        // are then made by a release that half fails.
        if (state != Held::none) {
            ASSERT_FALSE(controller.update(true));
        }
        // Only the system release is refused, so the display assertion goes and the system one
        // stays. The update reports that failure, which is why an error is required here.
        if (state == Held::systemOnly) {
            sim.failNextRelease(ioError, systemType);
            ASSERT_TRUE(controller.update(false));
        }
        // The mirror case: the display release is refused, but the controller still goes on to
        // release the system assertion.
        if (state == Held::displayOnly) {
            sim.failNextRelease(ioError, displayType);
            ASSERT_TRUE(controller.update(false));
        }
        // Stops a case whose start state was not reached, since its later comparisons would mean
        // nothing. Clearing the log then leaves just the calls of the update under test.
        ASSERT_EQ(held(), state);
        sim.clearCalls();
    }

    // What the controller believes, checked against what the power manager really holds.
    Held held()
    {
        // The agreement checks come first and do not stop the test, so a state is still returned
        // for comparison when one of them fails.
        checkAgreement(controller.system());
        checkAgreement(controller.display());
        return heldOf(controller.system().isHeld(), controller.display().isHeld());
    }

    void checkAgreement(const SleepAssertion& assertion)
    {
        // Collects all matching identifiers instead of the first one. If an assertion were taken
        // twice, the list would have two entries and the comparison with the single known
        // identifier would fail.
        std::vector<AssertionID> ids;
        for (const auto& taken : sim.held()) {
            if (taken.type == assertion.type()) {
                ids.push_back(taken.id);
            }
        }
        if (assertion.id()) {
            EXPECT_EQ(ids, std::vector<AssertionID>{*assertion.id()}) << assertion.type();
        } else {
            EXPECT_TRUE(ids.empty()) << assertion.type() << " held behind the controller's back";
        }
    }

    // Declared before the controller because the controller is built from it; members are also
    // destroyed in reverse order, so the simulation outlives the controller.
    SimPowerManager sim;
    PowerController controller{sim};
};

TEST_F(PowerControllerTest, StartsWithBothAssertionsNamedAndNothingTaken)
{
    EXPECT_EQ(controller.system().type(), systemType);
    EXPECT_EQ(controller.system().reason(), systemReason);
    EXPECT_EQ(controller.display().type(), displayType);
    EXPECT_EQ(controller.display().reason(), displayReason);
    EXPECT_EQ(held(), Held::none);
    // Constructing a controller must not touch the power manager; the first call belongs to the
    // first update.
    EXPECT_TRUE(sim.calls().empty());
}

TEST_F(PowerControllerTest, TakesEachAssertionWithItsTypeNameAndFullLevel)
{
    ASSERT_FALSE(controller.update(true));
    // Stops the test on a wrong count, because the lines below index the list. Entries stand in
    // the order they were taken, system first.
    ASSERT_EQ(sim.held().size(), 2U);
    EXPECT_EQ(sim.held()[0], (SimPowerManager::Assertion{systemType, systemReason,
                                                          AssertionLevel::on,
                                                          *controller.system().id()}));
    EXPECT_EQ(sim.held()[1], (SimPowerManager::Assertion{displayType, displayReason,
                                                          AssertionLevel::on,
                                                          *controller.display().id()}));
    // Pins the number behind the level, which the comparisons by enumerator above would not notice
    // changing.
    EXPECT_EQ(static_cast<std::uint32_t>(sim.held()[0].level), 255U);
}

TEST_F(PowerControllerTest, ReleasesExactlyTheIdentifiersItWasGiven)
{
    // Identifiers are opaque: the largest one and one after the wrap must work like any other.
    sim.setNextID(0xFFFFFFFFU);
    // The system assertion gets 0xFFFFFFFF. The counter then wraps, 0 is skipped, and the display
    // assertion gets 1.
    ASSERT_FALSE(controller.update(true));
    // Copied before the release, because the controller no longer has these identifiers
    // afterwards.
    const AssertionID systemID = *controller.system().id();
    const AssertionID displayID = *controller.display().id();
    sim.clearCalls();

    ASSERT_FALSE(controller.update(false));
    ASSERT_EQ(sim.calls().size(), 2U);
    // The display assertion is released first, so the first call carries the identifier that was
    // handed out second.
    EXPECT_EQ(sim.calls()[0].id, displayID);
    EXPECT_EQ(sim.calls()[1].id, systemID);
    EXPECT_TRUE(sim.held().empty());
}

// One update from a given state, with the failures the power manager produces during it.
struct UpdateCase {
    // Becomes part of the test's name, so it must consist of letters and digits and be unique
    // within its table.
    std::string name;
    Held before;
    bool keepAwake;
    std::vector<Injected> failures;
    // Lists failed calls as well, each with the status it returned, in the order they are made.
    std::vector<Step> expectedCalls;
    Held after;
    std::optional<PowerError> expectedError;
};

// Without this the test library would print the raw bytes of the case in its messages.
void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }
std::string caseName(const testing::TestParamInfo<UpdateCase>& testCase) { return testCase.param.name; }

class PowerControllerUpdate : public PowerControllerTest,
                              public testing::WithParamInterface<UpdateCase> {};

TEST_P(PowerControllerUpdate, FollowsTheTakeAndReleaseRules)
{
    const UpdateCase& c = GetParam();
    // Must come before the failures are queued. In a case that starts with systemOnly and refuses
    // the display creation, the update inside arrange would otherwise use up that failure.
    arrange(c.before);
    inject(c.failures);

    const auto error = controller.update(c.keepAwake);

    EXPECT_EQ(stepsOf(sim.calls()), c.expectedCalls);
    EXPECT_EQ(held(), c.after);
    // The texts are compared for a readable message; the next line compares the errors themselves,
    // which could differ in ways the text does not show.
    EXPECT_EQ(describe(error), describe(c.expectedError));
    EXPECT_EQ(error, c.expectedError);
}

// Taking goes system first, then display. If the display creation fails, the system assertion is
// released again when this same update took it, and kept when it was held before. A failed
// rollback leaves the system assertion held, and its status 7 is not reported: the caller gets
// displayFault.
INSTANTIATE_TEST_SUITE_P(
    Take, PowerControllerUpdate,
    testing::Values(
        UpdateCase{"FromNothingSystemFirst", Held::none, true, {},
                   {create(systemType), create(displayType)}, Held::both, std::nullopt},
        UpdateCase{"AgainChangesNothing", Held::both, true, {}, {}, Held::both, std::nullopt},
        UpdateCase{"SystemFailsAndDisplayIsNotTried", Held::none, true,
                   {{Kind::create, systemType, systemFault}},
                   {create(systemType, systemFault)}, Held::none,
                   PowerError::creationFailed(systemFault)},
        UpdateCase{"DisplayFailsAndTheNewSystemIsReleasedAgain", Held::none, true,
                   {{Kind::create, displayType, displayFault}},
                   {create(systemType), create(displayType, displayFault), release(systemType)},
                   Held::none, PowerError::creationFailed(displayFault)},
        UpdateCase{"FailedRollbackKeepsSystemAndReportsOnlyTheCreation", Held::none, true,
                   {{Kind::create, displayType, displayFault},
                    {Kind::release, systemType, rollbackFault}},
                   {create(systemType), create(displayType, displayFault),
                    release(systemType, rollbackFault)},
                   Held::systemOnly, PowerError::creationFailed(displayFault)},
        UpdateCase{"SystemAlreadyHeldTakesOnlyDisplay", Held::systemOnly, true, {},
                   {create(displayType)}, Held::both, std::nullopt},
        UpdateCase{"DisplayFailsWhileSystemWasHeldBeforeAndSystemStays", Held::systemOnly, true,
                   {{Kind::create, displayType, displayFault}},
                   {create(displayType, displayFault)}, Held::systemOnly,
                   PowerError::creationFailed(displayFault)},
        UpdateCase{"DisplayAlreadyHeldTakesOnlySystem", Held::displayOnly, true, {},
                   {create(systemType)}, Held::both, std::nullopt},
        UpdateCase{"SystemFailsWhileDisplayHeldAndDisplayStays", Held::displayOnly, true,
                   {{Kind::create, systemType, systemFault}},
                   {create(systemType, systemFault)}, Held::displayOnly,
                   PowerError::creationFailed(systemFault)}),
    caseName);

// Releasing goes display first, then system, and a failed display release does not stop the system
// one. An assertion whose release failed counts as held, so a later update can try again. When
// both fail, the system status, from the later call, is the one returned.
INSTANTIATE_TEST_SUITE_P(
    Release, PowerControllerUpdate,
    testing::Values(
        UpdateCase{"BothDisplayFirst", Held::both, false, {},
                   {release(displayType), release(systemType)}, Held::none, std::nullopt},
        UpdateCase{"NothingHeldMakesNoCall", Held::none, false, {}, {}, Held::none, std::nullopt},
        UpdateCase{"DisplayFailsSystemStillReleased", Held::both, false,
                   {{Kind::release, displayType, displayFault}},
                   {release(displayType, displayFault), release(systemType)}, Held::displayOnly,
                   PowerError::releaseFailed(displayFault)},
        UpdateCase{"SystemFails", Held::both, false, {{Kind::release, systemType, systemFault}},
                   {release(displayType), release(systemType, systemFault)}, Held::systemOnly,
                   PowerError::releaseFailed(systemFault)},
        UpdateCase{"BothFailAndTheSystemStatusIsReported", Held::both, false,
                   {{Kind::release, displayType, displayFault},
                    {Kind::release, systemType, systemFault}},
                   {release(displayType, displayFault), release(systemType, systemFault)},
                   Held::both, PowerError::releaseFailed(systemFault)},
        UpdateCase{"OnlySystemHeld", Held::systemOnly, false, {}, {release(systemType)},
                   Held::none, std::nullopt},
        UpdateCase{"OnlyDisplayHeld", Held::displayOnly, false, {}, {release(displayType)},
                   Held::none, std::nullopt},
        UpdateCase{"RetriedDisplayFailsAgain", Held::displayOnly, false,
                   {{Kind::release, displayType, displayFault}},
                   {release(displayType, displayFault)}, Held::displayOnly,
                   PowerError::releaseFailed(displayFault)}),
    caseName);

TEST_F(PowerControllerTest, AnAssertionLeftByAFailedRollbackIsReleasedByTheNextRelease)
{
    // Both failures are used up by the single update below: the display creation is refused, then
    // the rollback of the new system assertion.
    sim.failNextCreation(displayFault, displayType);
    sim.failNextRelease(rollbackFault, systemType);
    ASSERT_TRUE(controller.update(true));
    ASSERT_EQ(held(), Held::systemOnly);
    sim.clearCalls();

    EXPECT_FALSE(controller.update(false));
    // No display release is expected, since the display assertion was never taken.
    EXPECT_EQ(stepsOf(sim.calls()), std::vector<Step>{release(systemType)});
    EXPECT_EQ(held(), Held::none);
}

// Shut-down releases explicitly; a controller going away must not call a power manager that may
// already be gone, and whatever is left the system drops at exit.
TEST_F(PowerControllerTest, DestroyingAControllerReleasesNothing)
{
    {
        // A second controller on the same simulation. The fixture's own controller takes nothing
        // in this test, so whatever is held belongs to this one.
        PowerController other{sim};
        ASSERT_FALSE(other.update(true));
        // Cleared inside the scope, so a call logged after it could only come from the destructor.
        sim.clearCalls();
    }
    EXPECT_TRUE(sim.calls().empty());
    EXPECT_TRUE(sim.isHeld(systemType));
    EXPECT_TRUE(sim.isHeld(displayType));
}

TEST_F(PowerControllerTest, FailuresReadAsCompleteSentencesWithTheSignedStatus)
{
    // Queued without a type, so it hits the first creation of the update, which is the system one;
    // no rollback follows.
    sim.failNextCreation(ioError);
    EXPECT_EQ(describe(controller.update(true)),
              "Couldn’t keep your Mac awake (-536870212). Try again before starting a nap.");

    // The queued failure is used up, so this update succeeds and gives the release below something
    // to fail on.
    ASSERT_FALSE(controller.update(true));
    sim.failNextRelease(ioError, displayType);
    EXPECT_EQ(describe(controller.update(false)),
              "Couldn’t release the keep-awake request (-536870212). Quit Lumerest to release it.");
}

// The simulation is what every other test trusts, so its own rules are pinned down here.
TEST(SimPowerManager, HandsOutUniqueNonZeroIdentifiersAcrossTheWrap)
{
    SimPowerManager sim;
    AssertionID held = 0;
    // Stays held for the whole test, so that its identifier, 1, is in the way when the counter
    // wraps.
    ASSERT_EQ(sim.createAssertion("A", AssertionLevel::on, "a", held), 0);
    sim.setNextID(0xFFFFFFFEU);

    std::vector<AssertionID> ids;
    // "b" gets 0xFFFFFFFE and "c" 0xFFFFFFFF; then 0 and 1 are passed over, so "d" gets 2 and "e"
    // gets 3.
    for (const char* name : {"b", "c", "d", "e"}) {
        AssertionID id = 0;
        ASSERT_EQ(sim.createAssertion("A", AssertionLevel::on, name, id), 0);
        ids.push_back(id);
    }
    // 0 is skipped, and so is the identifier still held from before.
    EXPECT_EQ(ids, (std::vector<AssertionID>{0xFFFFFFFEU, 0xFFFFFFFFU, held + 1, held + 2}));
    // The expected list above shows a skipped identifier just because the first one was 1; with
    // another start, held + 1 would prove nothing.
    EXPECT_EQ(held, 1U);
}

TEST(SimPowerManager, RejectsBadInputWithoutHoldingAnything)
{
    struct Case {
        std::string type;
        AssertionLevel level;
        std::string name;
    };
    // One fault per case: an empty type, an empty name, and a level made by casting 7. Each runs
    // on a fresh simulation.
    for (const auto& c : {Case{"", AssertionLevel::on, "a"}, Case{"A", AssertionLevel::on, ""},
                          Case{"A", static_cast<AssertionLevel>(7), "a"}}) {
        SimPowerManager sim;
        // A starting value other than 0 shows that a rejected call leaves the output untouched,
        // rather than setting it to 0.
        AssertionID id = 42;
        EXPECT_EQ(sim.createAssertion(c.type, c.level, c.name, id),
                  platform::powerStatus::badArgument);
        EXPECT_EQ(id, 42U);
        EXPECT_TRUE(sim.held().empty());
    }

    SimPowerManager sim;
    AssertionID id = 0;
    ASSERT_EQ(sim.createAssertion("A", AssertionLevel::on, "a", id), 0);
    ASSERT_EQ(sim.releaseAssertion(id), 0);
    // An identifier is good for one release. The second attempt and 0, which is not handed out,
    // both give notFound.
    EXPECT_EQ(sim.releaseAssertion(id), platform::powerStatus::notFound);
    EXPECT_EQ(sim.releaseAssertion(0), platform::powerStatus::notFound);
    // 0 means success, so it cannot be queued as a failure.
    EXPECT_THROW(sim.failNextCreation(0), std::invalid_argument);
    EXPECT_THROW(sim.failNextRelease(0), std::invalid_argument);
}

TEST(SimPowerManager, InjectedFailuresHitOnlyTheirTypeAndOnlyOnce)
{
    SimPowerManager sim;
    // The typed failure is queued first on purpose: a creation of type "A" has to pass over it and
    // take the untyped one behind it.
    sim.failNextCreation(11, "B");
    sim.failNextCreation(12);

    AssertionID a = 0;
    AssertionID b = 0;
    // The untyped request is the first one "A" matches; the one for "B" waits.
    EXPECT_EQ(sim.createAssertion("A", AssertionLevel::on, "a", a), 12);
    EXPECT_EQ(a, 0U);
    // Succeeds although the failure for "B" is still waiting.
    EXPECT_EQ(sim.createAssertion("A", AssertionLevel::on, "a", a), 0);
    EXPECT_EQ(sim.createAssertion("B", AssertionLevel::on, "b", b), 11);
    EXPECT_EQ(sim.createAssertion("B", AssertionLevel::on, "b", b), 0);

    // A refused release leaves the assertion held, so the same identifier works again on the
    // second try.
    sim.failNextRelease(21, "B");
    EXPECT_EQ(sim.releaseAssertion(a), 0);
    EXPECT_EQ(sim.releaseAssertion(b), 21);
    EXPECT_TRUE(sim.isHeld("B"));
    EXPECT_FALSE(sim.isHeld("A"));
    EXPECT_EQ(sim.releaseAssertion(b), 0);

    // The log includes refused calls. A refused creation is logged with identifier 0, while a
    // release carries the name and level of the assertion it refers to.
    const std::vector<SimPowerManager::Call> expected{
        {Kind::create, "A", "a", AssertionLevel::on, 0, 12},
        {Kind::create, "A", "a", AssertionLevel::on, a, 0},
        {Kind::create, "B", "b", AssertionLevel::on, 0, 11},
        {Kind::create, "B", "b", AssertionLevel::on, b, 0},
        {Kind::release, "A", "a", AssertionLevel::on, a, 0},
        {Kind::release, "B", "b", AssertionLevel::on, b, 21},
        {Kind::release, "B", "b", AssertionLevel::on, b, 0},
    };
    EXPECT_EQ(sim.calls(), expected);
}

TEST(SimPowerManager, TheEndOfTheProcessDropsEverything)
{
    SimPowerManager sim;
    AssertionID id = 0;
    ASSERT_EQ(sim.createAssertion("A", AssertionLevel::on, "a", id), 0);
    // Afterwards the old identifier is unknown, just as if it had been released.
    sim.dropAll();
    EXPECT_TRUE(sim.held().empty());
    EXPECT_EQ(sim.releaseAssertion(id), platform::powerStatus::notFound);
}

} // namespace
} // namespace lumerest
