/*
 * Checks how a read or write finds the service of the right monitor. The display's information
 * names a framebuffer location, that location leads to a registry entry, and a walk over the
 * entries after it looks for an external proxy that can be opened. One test breaks the steps
 * before the walk one at a time. A table of registry layouts then covers the walk, with two
 * monitors whose brightness tells which one answered. The last test connects two displays and
 * checks that they stay apart.
 */
#include "SimDdcFixture.h"

#include <array>
#include <functional>

namespace lumerest::sim::testing {
namespace {

using ddc::PropertyValue;

// The target's ID and path describe the same entry. The path is what the display's information
// names, and the ID is given again to the unreadable framebuffer to show that the number alone is
// not enough.
constexpr std::uint64_t kTargetFramebuffer = 0x10000A;
constexpr const char* kTargetPath = "IOService:/sim/target-framebuffer";

using ServiceLookupTest = SimDdcFixture;

// Failures before the walk: each step has its own text and code.
TEST_F(ServiceLookupTest, LookupStepFailuresEachHaveTheirOwnTextAndCode)
{
    struct Case {
        const char* text;
        // Breaks one thing in a layer that otherwise works. Node 0 is the framebuffer entry that
        // connecting the monitor created.
        std::function<void(SimDdcLayer&)> arrange;
    };
    const Case cases[] = {
        {"DDC transport API unavailable (0xe00002c7)",
         [](SimDdcLayer& l) { l.functions().setCreateServiceAvailable(false); }},
        {"Display information unavailable (0xe00002f0)",
         [](SimDdcLayer& l) { l.displays().setAvailable(false); }},
        {"Display information unavailable (0xe00002f0)",
         [](SimDdcLayer& l) { l.displays().remove(kDisplay); }},
        {"Display framebuffer location unavailable (0xe00002f0)",
         [](SimDdcLayer& l) { l.displays().at(kDisplay).framebufferLocation = PropertyValue::missing(); }},
        {"Display framebuffer location unavailable (0xe00002f0)",
         [](SimDdcLayer& l) {
             l.displays().at(kDisplay).framebufferLocation = PropertyValue::ofOtherKind();
         }},
        // The path buffer holds 1023 bytes and the terminator.
        {"Display framebuffer location unavailable (0xe00002f0)",
         [](SimDdcLayer& l) {
             // 1024 bytes are one more than the path buffer can take beside its terminator.
             const std::string longPath(1024, 'p');
             l.displays().at(kDisplay).framebufferLocation = PropertyValue::ofText(longPath);
             // The entry gets the same long path, so the length is the sole reason for the
             // failure; a cut path would end in the text for a missing entry instead.
             l.simRegistry().node(0).path = longPath;
         }},
        {"Display framebuffer location unavailable (0xe00002f0)",
         [](SimDdcLayer& l) {
             // The explicit length 4 keeps the NUL and the x behind it; read as a C string, the
             // location would pass for "fb".
             l.displays().at(kDisplay).framebufferLocation = PropertyValue::ofText(std::string("fb\0x", 4));
         }},
        {"Display framebuffer entry unavailable (0xe00002f0)",
         [](SimDdcLayer& l) { l.simRegistry().node(0).path = "IOService:/elsewhere"; }},
        {"Cannot identify framebuffer (0xe00002c2)",
         [](SimDdcLayer& l) { l.simRegistry().node(0).entryIDStatus = 0xE00002C2; }},
        {"Display registry unavailable (0xe00002f0)",
         [](SimDdcLayer& l) { l.simRegistry().setRootAvailable(false); }},
        {"Cannot inspect display registry (0xe00002be)",
         [](SimDdcLayer& l) { l.simRegistry().failIteratorCreation(0xE00002BE); }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.text);
        SimDdcLayer fresh;
        ddc::LayerInstallation installed(fresh);
        // The monitor has to be connected before the case is arranged, because the faults alter
        // the display and registry entries that this creates.
        SimDdcMonitor& monitor = fresh.connectMonitor(kDisplay, "UUID-1");
        testCase.arrange(fresh);
        std::uint16_t current = kUntouched;
        std::uint16_t maximum = kUntouched;

        EXPECT_FALSE(LRReadBrightness(kDisplay, &current, &maximum));
        EXPECT_EQ(lastError(), testCase.text);
        // Reads and writes share the lookup, so the write has to fail at the same step with the
        // same text.
        EXPECT_FALSE(LRWriteBrightness(kDisplay, 1));
        EXPECT_EQ(lastError(), testCase.text);
        EXPECT_TRUE(monitor.transfers().empty());
        EXPECT_EQ(current, kUntouched);
        // These failures come before a service is opened, yet registry objects may already have
        // been taken by then, so their release is checked as well. The fixture's teardown does not
        // see this layer.
        EXPECT_EQ(fresh.functions().openedServices(), 0U);
        EXPECT_EQ(fresh.simRegistry().liveObjects(), 0U);
    }
}

// The walk over a registry built node by node. Monitors 0 and 1 sit behind the proxies that
// name them; the display's framebuffer is the "target".
struct Node {
    enum class Kind {
        target,
        otherFramebuffer,
        unreadableFramebuffer,
        proxy,
        unopenableProxy,
        renamedProxy,
        child
    };
    Kind kind;
    // Index into the test's monitors; the framebuffer and child kinds ignore it.
    int monitor = 0;
    // External by default, so a proxy qualifies unless its case says otherwise. The framebuffer
    // kinds do not use it.
    PropertyValue location = PropertyValue::ofText("External");
};

struct WalkCase {
    const char* name;
    std::vector<Node> nodes;
    int answeringMonitor; // -1: the lookup fails with text
    // Null where a monitor answers, since the text is compared for failed lookups only.
    const char* text;
};

class LookupWalkTest : public SimDdcFixture, public ::testing::WithParamInterface<WalkCase> {
protected:
    void SetUp() override
    {
        // The display is set directly instead of through connectMonitor, which would add registry
        // entries of its own and disturb the layout under test.
        layer.displays().set(kDisplay,
                             {PropertyValue::ofText("UUID-1"), PropertyValue::ofText(kTargetPath), {}});
        SimDdcRegistry& registry = layer.simRegistry();
        for (const Node& node : GetParam().nodes) {
            switch (node.kind) {
            case Node::Kind::target:
                registry.addFramebuffer(kTargetFramebuffer, kTargetPath);
                break;
            case Node::Kind::otherFramebuffer:
                // A new ID and an empty path keep this entry from being mistaken for the target;
                // it only marks where another framebuffer's range begins.
                registry.addFramebuffer(registry.nextEntryID(), "");
                break;
            case Node::Kind::unreadableFramebuffer: {
                // Same ID as the target, but it cannot be read: never the display's own.
                const std::size_t index = registry.addFramebuffer(kTargetFramebuffer, "");
                // With the ID unreadable, the entry counts as some other framebuffer and ends the
                // target's range.
                registry.node(index).entryIDStatus = 0xE00002C2;
                break;
            }
            case Node::Kind::proxy:
            case Node::Kind::unopenableProxy:
            case Node::Kind::renamedProxy: {
                // The proxy is tied to the monitor by address, so a read that opens it talks to
                // that monitor.
                const std::size_t index = registry.addServiceProxy(
                    &monitors[static_cast<std::size_t>(node.monitor)], node.location);
                registry.node(index).opens = node.kind != Node::Kind::unopenableProxy;
                if (node.kind == Node::Kind::renamedProxy) {
                    // The entry can still be opened and is external by default, so its name alone
                    // rules it out.
                    registry.node(index).name = "DCPAVServiceProxyShim";
                }
                break;
            }
            case Node::Kind::child: {
                // Carries the location in place of the proxy listed before it. It has a different
                // name and no monitor, so it cannot be the service itself.
                SimDdcRegistryNode child;
                child.classes = {"IOService"};
                child.name = "AppleDCPAVServiceChild";
                child.depth = 2;
                child.properties.emplace("Location", node.location);
                registry.add(std::move(child));
                break;
            }
            }
        }
    }

    // The brightness encodes the index: a read of 40 came from monitor 0 and one of 41 from
    // monitor 1.
    std::array<SimDdcMonitor, 2> monitors{SimDdcMonitor(40, 100), SimDdcMonitor(41, 100)};
};

TEST_P(LookupWalkTest, TakesOnlyOpenableExternalProxiesBetweenTheFramebufferAndTheNext)
{
    std::uint16_t current = kUntouched;
    std::uint16_t maximum = kUntouched;
    const bool read = LRReadBrightness(kDisplay, &current, &maximum);

    if (GetParam().answeringMonitor < 0) {
        EXPECT_FALSE(read);
        EXPECT_EQ(lastError(), GetParam().text);
        EXPECT_EQ(current, kUntouched);
    } else {
        ASSERT_TRUE(read) << lastError();
        EXPECT_EQ(current, 40 + GetParam().answeringMonitor);
    }
    // Catches a walk that tries the wrong monitor first and still ends with the right value. With
    // an answering monitor of -1, neither may have seen any traffic.
    for (std::size_t index = 0; index < monitors.size(); ++index) {
        if (static_cast<int>(index) != GetParam().answeringMonitor) {
            EXPECT_TRUE(monitors[index].transfers().empty()) << "monitor " << index << " was spoken to";
        }
    }
}

using K = Node::Kind;
const PropertyValue kInternal = PropertyValue::ofText("Internal");
// The range held no external proxy at all, which is told apart from one that was found but would
// not open.
constexpr const char* kNoMatch = "No DDC service matched this framebuffer (0xe00002f0)";
// Once a candidate has failed to open, this text stays even if the later entries do not match.
constexpr const char* kNotOpened = "DDC service could not be opened (0xe00002f0)";

// Entries are listed in walk order, and the range runs from the target to the next framebuffer or
// the end. In the six-entry layout only the fourth entry lies inside it, so monitor 0 answers with
// 40. Within the range, a proxy that is not external or does not open is passed over: in the last
// layout monitor 1's proxy refuses and the one after it gives 40.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LookupWalkTest,
    ::testing::Values(WalkCase{"ProxyRightAfterTheFramebuffer", {{K::target}, {K::proxy, 0}}, 0, nullptr},
                      WalkCase{"ProxyOfAnotherFramebufferIsNotTaken",
                               {{K::otherFramebuffer},
                                {K::proxy, 1},
                                {K::target},
                                {K::proxy, 0},
                                {K::otherFramebuffer},
                                {K::proxy, 1}},
                               0,
                               nullptr},
                      WalkCase{"ProxyBeforeTheFramebufferOnly", {{K::proxy, 0}, {K::target}}, -1, kNoMatch},
                      WalkCase{"ProxyOnlyAfterTheNextFramebuffer",
                               {{K::target}, {K::otherFramebuffer}, {K::proxy, 0}},
                               -1,
                               kNoMatch},
                      WalkCase{"UnreadableFramebufferEndsTheRange",
                               {{K::target}, {K::unreadableFramebuffer}, {K::proxy, 0}},
                               -1,
                               kNoMatch},
                      WalkCase{"ProxyThatIsNotExternal",
                               {{K::target}, {K::proxy, 0, kInternal}, {K::otherFramebuffer}},
                               -1,
                               kNoMatch},
                      WalkCase{"ProxyWithoutLocation",
                               {{K::target}, {K::proxy, 0, PropertyValue::missing()}},
                               -1,
                               kNoMatch},
                      WalkCase{"ProxyWhoseLocationIsNoText",
                               {{K::target}, {K::proxy, 0, PropertyValue::ofOtherKind()}},
                               -1,
                               kNoMatch},
                      WalkCase{"EntryWithAnotherName", {{K::target}, {K::renamedProxy, 0}}, -1, kNoMatch},
                      WalkCase{"NoEntryAfterTheFramebuffer", {{K::target}}, -1, kNoMatch},
                      WalkCase{"LocationFoundBelowTheProxy",
                               {{K::target},
                                {K::proxy, 0, PropertyValue::missing()},
                                {K::child, 0, PropertyValue::ofText("External")}},
                               0,
                               nullptr},
                      WalkCase{"NonExternalSkippedForALaterExternal",
                               {{K::target}, {K::proxy, 1, kInternal}, {K::proxy, 0}},
                               0,
                               nullptr},
                      WalkCase{"CandidateThatCannotBeOpened",
                               {{K::target}, {K::unopenableProxy, 0}, {K::otherFramebuffer}},
                               -1,
                               kNotOpened},
                      WalkCase{"UnopenedCandidateThenNoMatchStillSaysNotOpened",
                               {{K::target}, {K::unopenableProxy, 0}, {K::proxy, 1, kInternal}},
                               -1,
                               kNotOpened},
                      WalkCase{"LaterCandidateOpensAfterOneThatCannot",
                               {{K::target}, {K::unopenableProxy, 1}, {K::proxy, 0}},
                               0,
                               nullptr}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(ServiceLookupTest, EachDisplayReachesItsOwnMonitor)
{
    SimDdcMonitor& first = layer.connectMonitor(1, "UUID-A", 10, 100);
    SimDdcMonitor& second = layer.connectMonitor(2, "UUID-B", 20, 100);

    // The second display is used on purpose: a lookup that took the first proxy in the registry
    // would change the wrong monitor.
    ASSERT_TRUE(LRWriteBrightness(2, 55)) << lastError();
    EXPECT_EQ(second.brightness(), 55);
    EXPECT_EQ(first.brightness(), 10);
    EXPECT_TRUE(first.transfers().empty());

    // Disconnecting one display must leave the other reachable, so the read below still expects
    // the first monitor's 10.
    layer.disconnectMonitor(2);
    EXPECT_FALSE(LRWriteBrightness(2, 60));
    EXPECT_EQ(lastError(), "Display information unavailable (0xe00002f0)");
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    ASSERT_TRUE(LRReadBrightness(1, &current, &maximum)) << lastError();
    EXPECT_EQ(current, 10);
}

} // namespace
} // namespace lumerest::sim::testing
