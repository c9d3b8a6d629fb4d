/*
 * Runs the window server and the system tray watch against a live X display and compares their
 * answers with changes the tests make to it. The fixture builds the window server on the base's
 * connection and loop, and counts observer calls. Tests then alter monitors, output properties or
 * root properties and read the result back, some at once and some after pumping the loop, because
 * readings and observer calls come by different routes. The tray test at the end uses no window
 * server: it opens its own connection and waits on that connection's socket.
 */
#include "platform/x11/X11SystemTray.h"
#include "platform/x11/X11WindowServer.h"
#include "tests/support/EdidBuilder.h"
#include "tests/support/X11TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <map>
#include <memory>

namespace lumerest::x11 {
namespace {

using platform::Rect;
using lumerest::testing::pumpFor;
using lumerest::testing::pumpUntil;
using testing::EdidBuilder;

class LinuxWindowServerTest : public lumerest::testing::X11Test {
protected:
    void SetUp() override
    {
        // The base comes first because the window server is constructed from its connection and
        // loop.
        X11Test::SetUp();
        server = std::make_unique<X11WindowServer>(*x_, *loop_);
        server->setChangeObserver([this] { ++changes; });
    }
    void TearDown() override
    {
        // The window server refers to the base's connection and loop, so it goes before the base
        // tears down.
        server.reset();
        X11Test::TearDown();
    }

    [[nodiscard]] std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const auto& screen : server->screens()) {
            result.push_back(screen.localizedName);
        }
        return result;
    }

    // Gives a copy of the first screen with this name, or nothing when no screen carries it.
    [[nodiscard]] std::optional<platform::Screen> screenNamed(const std::string& name) const
    {
        for (const auto& screen : server->screens()) {
            if (screen.localizedName == name) {
                return screen;
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<X11WindowServer> server;
    // Observer calls so far; tests set it back to zero to count for one change at a time.
    int changes = 0;
};

TEST_F(LinuxWindowServerTest, TheDummyOutputIsOneScreenNamedAfterItsConnector)
{
    const auto screens = server->screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].localizedName, "DUMMY0");
    // Atoms are shared by all clients of a display, so the connector name's atom fetched on the
    // other connection can be compared with the identifier directly.
    EXPECT_EQ(screens[0].identifier, other_->atom("DUMMY0"));
    EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1920, 1080}));
    EXPECT_FALSE(server->isBuiltIn(*screens[0].identifier));
}

TEST_F(LinuxWindowServerTest, ScreensComePrimaryFirstThenInTheServersOrder)
{
    setMonitor("HDMI-2", 960, 0, 960, 540);
    setMonitor("DP-3", 0, 540, 960, 540);
    setMonitor("DP-4", 960, 540, 960, 540, true);
    // What the server itself lists, for the order of the others.
    auto* reply = xcb_randr_get_monitors_reply(other(), xcb_randr_get_monitors(other(), other_->root(), 1), nullptr);
    ASSERT_NE(reply, nullptr);
    std::vector<xcb_atom_t> serverOrder;
    xcb_atom_t primary = XCB_ATOM_NONE;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem > 0; xcb_randr_monitor_info_next(&it)) {
        serverOrder.push_back(it.data->name);
        // The first flagged monitor wins; later flags are ignored, as the window server is
        // expected to do.
        if (it.data->primary && primary == XCB_ATOM_NONE) {
            primary = it.data->name;
        }
    }
    std::free(reply);
    // The server lists user-defined monitors before the outputs' and flags both DP-4 and the
    // primary output as primary: only the first flagged one moves to the front.
    ASSERT_EQ(primary, other_->atom("DP-4"));
    // Were the primary last, rotating the list until it leads would give the same order as moving
    // that one entry to the front, and the comparison could not tell them apart.
    ASSERT_NE(serverOrder.back(), primary);

    std::vector<xcb_atom_t> expected{primary};
    for (const xcb_atom_t name : serverOrder) {
        if (name != primary) {
            expected.push_back(name);
        }
    }
    std::vector<xcb_atom_t> listed;
    for (const auto& screen : server->screens()) {
        // A screen without an identifier becomes 0, which is no valid atom, so it shows up as a
        // mismatch instead of being skipped.
        listed.push_back(screen.identifier.value_or(0));
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(screenNamed("DP-3")->frame, (Rect{0, 540, 960, 540}));
}

TEST_F(LinuxWindowServerTest, ThePrimaryOutputLeadsMonitorsTheServerListsBeforeIt)
{
    setMonitor("HDMI-2", 960, 0, 960, 540);
    setMonitor("DP-3", 0, 540, 960, 540);
    // The server puts user-defined monitors first; the primary output still leads.
    EXPECT_EQ(names(), (std::vector<std::string>{"DUMMY0", "HDMI-2", "DP-3"}));
}

struct MonitorCase {
    // Becomes the test's name suffix, so it must be unique in the table and hold only characters
    // GoogleTest allows there.
    const char* label;
    const char* monitor;
    // The name in the EDID the lookup hook finds for the monitor; empty: it finds nothing.
    const char* hookEdidName;
    // The hook's EDID name where it gives one, otherwise the monitor's own name.
    const char* expectedName;
    // Follows the monitor's own name even when the hook renames it: eDP-2 is shown as "Color LCD"
    // and still counts as built in.
    bool builtIn;
};

class MonitorWithoutOutputs : public LinuxWindowServerTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(MonitorWithoutOutputs, IsNamedAndClassifiedByItsOwnName)
{
    const MonitorCase& c = GetParam();
    std::map<std::string, int> asked;
    server->setEdidLookup([&](const std::string& connector) -> std::optional<std::vector<std::uint8_t>> {
        ++asked[connector];
        // Other connectors get no answer, so the hook's name can land on this case's monitor
        // alone.
        if (connector != c.monitor || std::string(c.hookEdidName).empty()) {
            return std::nullopt;
        }
        return EdidBuilder{.monitorName = c.hookEdidName}.build();
    });
    setMonitor(c.monitor, 0, 0, 800, 600);
    const auto screen = screenNamed(c.expectedName);
    ASSERT_TRUE(screen.has_value()) << ::testing::PrintToString(names());
    EXPECT_EQ(screen->identifier, other_->atom(c.monitor));
    EXPECT_EQ(server->isBuiltIn(*screen->identifier), c.builtIn);
    // Proves the hook was asked even where it finds nothing. The exact count is left open, since
    // the test makes several readings.
    EXPECT_GE(asked[c.monitor], 1);
}

// "XeDP-1" contains a built-in prefix without starting with it, so matching anywhere in the name
// would fail that case.
INSTANTIATE_TEST_SUITE_P(
    Names, MonitorWithoutOutputs,
    ::testing::Values(MonitorCase{"EmbeddedDisplayPort", "eDP-1", "", "eDP-1", true},
                      MonitorCase{"Lvds", "LVDS-2", "", "LVDS-2", true},
                      MonitorCase{"Dsi", "DSI-1", "", "DSI-1", true},
                      MonitorCase{"PrefixOnly", "XeDP-1", "", "XeDP-1", false},
                      MonitorCase{"External", "DP-1", "", "DP-1", false},
                      MonitorCase{"NamedByTheHook", "HDMI-1", "DELL U2720Q", "DELL U2720Q", false},
                      MonitorCase{"BuiltInNamedByTheHook", "eDP-2", "Color LCD", "Color LCD", true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(LinuxWindowServerTest, AnOutputsEdidNamesTheMonitorBeforeTheHook)
{
    // This hook answers for every connector, so its name would appear if it were asked ahead of
    // the output's own EDID.
    server->setEdidLookup([](const std::string&) { return EdidBuilder{.monitorName = "From sysfs"}.build(); });
    const auto edid = EdidBuilder{.monitorName = "LG HDR 4K"}.build();
    setOutputProperty("EDID", XCB_ATOM_INTEGER, 8, edid.data(), static_cast<std::uint32_t>(edid.size()));
    EXPECT_EQ(names(), std::vector<std::string>{"LG HDR 4K"});
    const DisplayID id = other_->atom("DUMMY0");
    EXPECT_EQ(server->outputsOf(id), (std::vector<X11WindowServer::MonitorOutput>{{"DUMMY0", edid}}));
}

TEST_F(LinuxWindowServerTest, AGarbageEdidFallsBackToTheHookThenTheName)
{
    // As long as one EDID block but without the fixed header, so it has to be turned down for its
    // content, not its size.
    const std::vector<std::uint8_t> garbage(128, 0xAB);
    setOutputProperty("EDID", XCB_ATOM_INTEGER, 8, garbage.data(), 128);
    EXPECT_EQ(names(), std::vector<std::string>{"DUMMY0"});
    server->setEdidLookup([](const std::string& connector) -> std::optional<std::vector<std::uint8_t>> {
        if (connector == "DUMMY0") {
            return EdidBuilder{.monitorName = "From sysfs"}.build();
        }
        return std::nullopt;
    });
    // Nothing changed on the display since the last reading; installing the hook alone must be
    // enough to replace the name read before.
    EXPECT_EQ(names(), std::vector<std::string>{"From sysfs"});
}

TEST_F(LinuxWindowServerTest, APanelConnectorTypeMakesTheOutputBuiltIn)
{
    const DisplayID id = other_->atom("DUMMY0");
    const xcb_atom_t hdmi = other_->atom("HDMI");
    setOutputProperty("ConnectorType", XCB_ATOM_ATOM, 32, &hdmi, 1);
    EXPECT_FALSE(server->isBuiltIn(id));
    const xcb_atom_t panel = other_->atom("Panel");
    // Replaces the property on the same output, so the answer given for HDMI must not stick to the
    // identifier.
    setOutputProperty("ConnectorType", XCB_ATOM_ATOM, 32, &panel, 1);
    EXPECT_TRUE(server->isBuiltIn(id));
    EXPECT_FALSE(server->isBuiltIn(id + 1000)) << "an unknown identifier is never built in";
}

TEST_F(LinuxWindowServerTest, OutputsOfAMonitorWithoutOutputsAskTheHookByItsName)
{
    const auto edid = EdidBuilder{}.build();
    server->setEdidLookup([&](const std::string& name) -> std::optional<std::vector<std::uint8_t>> {
        return name == "HDMI-3" ? std::optional(edid) : std::nullopt;
    });
    setMonitor("HDMI-3", 0, 0, 640, 480);
    // A monitor with no outputs is reported as a single entry under its own name, with the EDID
    // the hook gives for that name.
    EXPECT_EQ(server->outputsOf(other_->atom("HDMI-3")),
              (std::vector<X11WindowServer::MonitorOutput>{{"HDMI-3", edid}}));
    // The output has no EDID and the hook declines this name, so the entry stays, with empty
    // bytes.
    EXPECT_EQ(server->outputsOf(other_->atom("DUMMY0")),
              (std::vector<X11WindowServer::MonitorOutput>{{"DUMMY0", {}}}));
    // Asking for the atom creates it, but no monitor bears that name, so the list is empty.
    EXPECT_TRUE(server->outputsOf(other_->atom("NOT-CONNECTED")).empty());
}

struct WorkAreaCase {
    const char* label;
    // Four values per desktop: x, y, width, height.
    std::vector<std::uint32_t> workArea; // empty: the window manager sets none
    // Index of the desktop whose four values apply; without a value the property is not set.
    std::optional<std::uint32_t> currentDesktop;
    Rect expected;
};

class WorkArea : public LinuxWindowServerTest, public ::testing::WithParamInterface<WorkAreaCase> {};

TEST_P(WorkArea, IsTheCurrentDesktopsAreaWithinThePrimaryMonitor)
{
    const WorkAreaCase& c = GetParam();
    if (!c.workArea.empty()) {
        setRootCardinals("_NET_WORKAREA", c.workArea);
    }
    if (c.currentDesktop) {
        setRootCardinals("_NET_CURRENT_DESKTOP", {*c.currentDesktop});
    }
    EXPECT_EQ(server->mainScreenVisibleFrame(), std::optional<Rect>(c.expected));
}

// Root cardinals are unsigned, so -10 travels as 4294967286 and the reader has to take it as
// signed again.
constexpr auto minus = [](std::int32_t value) { return static_cast<std::uint32_t>(value); };

// ReachingOutside is clipped: x from -10 to 2990 becomes 0 to 1920, and y from -10 to 490 becomes
// 0 to 490. SecondDesktop takes values 4 to 7. Desktop 5 has no values of its own, so the first
// area serves. Disjoint starts at 2000, right of the 1920 wide monitor, and like Truncated with
// its two values it yields the whole monitor.
INSTANTIATE_TEST_SUITE_P(
    Areas, WorkArea,
    ::testing::Values(WorkAreaCase{"NoneSet", {}, std::nullopt, {0, 0, 1920, 1080}},
                      WorkAreaCase{"BelowAPanel", {0, 30, 1920, 1050}, 0u, {0, 30, 1920, 1050}},
                      WorkAreaCase{"ReachingOutside", {minus(-10), minus(-10), 3000, 500}, 0u, {0, 0, 1920, 490}},
                      WorkAreaCase{"Disjoint", {2000, 0, 100, 100}, 0u, {0, 0, 1920, 1080}},
                      WorkAreaCase{"SecondDesktop", {0, 0, 1920, 1080, 100, 0, 1820, 1080}, 1u, {100, 0, 1820, 1080}},
                      WorkAreaCase{"DesktopOutOfRange", {0, 40, 1920, 1040}, 5u, {0, 40, 1920, 1040}},
                      WorkAreaCase{"Truncated", {0, 40}, 0u, {0, 0, 1920, 1080}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(LinuxWindowServerTest, MonitorAndWorkAreaChangesReachTheObserverOnceEach)
{
    setMonitor("HDMI-5", 0, 0, 960, 1080);
    ASSERT_TRUE(pumpUntil([&] { return changes >= 1; })) << "adding a monitor went unnoticed";
    // Keeps the loop turning after the first call, so that a second call for the same change would
    // be counted.
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(names().size(), 2u);

    changes = 0;
    setRootCardinals("_NET_WORKAREA", {0, 30, 1920, 1050});
    ASSERT_TRUE(pumpUntil([&] { return changes >= 1; })) << "a work-area change went unnoticed";

    changes = 0;
    deleteMonitor("HDMI-5");
    ASSERT_TRUE(pumpUntil([&] { return changes >= 1; })) << "removing a monitor went unnoticed";
    EXPECT_EQ(names().size(), 1u);
}

// The list is kept between readings; what another client changed must show in the very next
// one, before the loop has handed out the change's events, and those events still arrive.
TEST_F(LinuxWindowServerTest, AChangeByAnotherClientShowsInTheNextReadingBeforeTheLoopTurns)
{
    const DisplayID dummy = other_->atom("DUMMY0");
    // This reading and the next fill whatever is kept, so a stale answer would show in the checks
    // below.
    EXPECT_EQ(names(), std::vector<std::string>{"DUMMY0"});
    EXPECT_FALSE(server->isBuiltIn(dummy));

    setMonitor("HDMI-8", 0, 0, 960, 1080);
    EXPECT_EQ(names().size(), 2u) << "an added monitor";
    const xcb_atom_t panel = other_->atom("Panel");
    setOutputProperty("ConnectorType", XCB_ATOM_ATOM, 32, &panel, 1);
    EXPECT_TRUE(server->isBuiltIn(dummy)) << "an output property";
    deleteMonitor("HDMI-8");
    EXPECT_EQ(names(), std::vector<std::string>{"DUMMY0"}) << "a removed monitor";

    // The readings above noticed the changes themselves, yet must not call the observer from
    // inside a reading; that waits for the loop.
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(pumpUntil([&] { return changes >= 1; })) << "the changes' events were read and lost";
}

TEST_F(LinuxWindowServerTest, NoObserverCallAfterItIsRemovedOrTheServerIsGone)
{
    setMonitor("HDMI-6", 0, 0, 960, 1080);
    // Removed while the change is still undelivered: a delivery has to look up the observer when
    // it runs, not when the event came in.
    server->setChangeObserver({});
    // Also uses up the first change's delivery, so it cannot count for the observer installed
    // next.
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(changes, 0);

    server->setChangeObserver([this] { ++changes; });
    setMonitor("HDMI-7", 0, 0, 960, 540);
    // Read the event, then destroy the server before the posted delivery runs.
    ASSERT_TRUE(pumpUntil([&] {
        x_->dispatchEvents();
        return true;
    }));
    // A second pass takes in events that had not yet arrived during the first.
    x_->dispatchEvents();
    // A delivery already posted to the loop outlives the server here and must do nothing when its
    // turn comes.
    server.reset();
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace lumerest::x11

namespace lumerest::testing {
namespace {

// The next event on `c` within five seconds.
std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> nextEvent(xcb_connection_t* c)
{
    pollfd readable{xcb_get_file_descriptor(c), POLLIN, 0};
    for (int turn = 0; turn < 2; ++turn) {
        // Looks in xcb's queue before waiting: an event read along with an earlier reply is
        // already in memory, and the socket would not become readable for it.
        if (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            return {event, &std::free};
        }
        // Waits once only. If the wait times out, or wakes for something other than an event, the
        // second look finds nothing and the result is null.
        if (turn == 0) {
            ::poll(&readable, 1, 5000);
        }
    }
    return {nullptr, &std::free};
}

using SystemTrayWatch = X11Test;

// A tray that starts, and one that goes, is told by an event: nobody asks the server again and again.
TEST_F(SystemTrayWatch, TheTraySelectionsOwnerChangingArrivesAsAnEvent)
{
    // The deleter closes the connection on every way out, including a failed ASSERT, which returns
    // early.
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> watcher(
        xcb_connect(server_->display().c_str(), nullptr), &xcb_disconnect);
    ASSERT_EQ(xcb_connection_has_error(watcher.get()), 0);
    // Must precede the owner change, as the server reports it only to clients already listening.
    // The returned event type is needed later to recognise the events.
    const auto type = x11::watchSystemTrayManager(watcher.get(), 0);
    ASSERT_TRUE(type.has_value());
    EXPECT_FALSE(x11::systemTrayManagerPresent(watcher.get(), 0));

    const xcb_window_t tray = xcb_generate_id(other());
    // The window is there only to own the selection, so it is one pixel in size and is never
    // mapped.
    xcb_create_window(other(), XCB_COPY_FROM_PARENT, tray, other_->root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // The number ending the selection's name is the screen, matching the 0 passed to the watch.
    xcb_set_selection_owner(other(), tray, other_->atom("_NET_SYSTEM_TRAY_S0"), XCB_CURRENT_TIME);
    other_->sync();
    const auto started = nextEvent(watcher.get());
    ASSERT_NE(started, nullptr) << "no event when the tray started";
    EXPECT_TRUE(x11::isSystemTrayManagerChange(started.get(), *type));
    EXPECT_TRUE(x11::systemTrayManagerPresent(watcher.get(), 0));

    // The server drops a selection's owner when the owning window is destroyed, so a tray that
    // dies without giving up the selection is noticed too.
    xcb_destroy_window(other(), tray);
    other_->sync();
    const auto ended = nextEvent(watcher.get());
    ASSERT_NE(ended, nullptr) << "no event when the tray ended";
    EXPECT_TRUE(x11::isSystemTrayManagerChange(ended.get(), *type));
    EXPECT_FALSE(x11::systemTrayManagerPresent(watcher.get(), 0));
}

} // namespace
} // namespace lumerest::testing
