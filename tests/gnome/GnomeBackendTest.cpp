/*
 * Runs the GNOME display backend against mock D-Bus services that stand in for mutter and for the
 * shell extension, so no real desktop is needed. The fixture starts both mocks, and a test then
 * opens a GnomeDisplayServer, acts through its window server or hot-key manager, and reads back
 * from the extension mock which calls arrived. Changes from outside are driven the other way, by
 * calling the mock's control methods and waiting until the server has noticed. Work that the
 * server puts off is run by hand on a simulated main loop, which lets a test look at the state
 * both before and after it. The last tests leave out the server and check the monitor layout, the
 * key conversion and the connector identifiers directly.
 */
#include "platform/gnome/GnomeDisplayServer.h"
#include "platform/gnome/ShellKeys.h"
#include "platform/sim/SimMainLoop.h"

#include "tests/support/EdidBuilder.h"
#include "tests/support/PrivateBuses.h"
#include "tests/support/ReceivedHotKeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::gnome {
namespace {

using platform::HotKeyID;
using platform::HotKeyRef;
using platform::OSStatus;
using testing::PrivateBuses;
namespace eventStatus = platform::eventStatus;

// The signature and number together identify a hot key. The two ids differ only in the number, so
// a press delivered to the wrong registration shows up when the received ids are compared.
constexpr platform::FourCharCode signature = platform::fourCharCode("LUMR");
constexpr HotKeyID backupRestore{signature, 1};
constexpr HotKeyID restore{signature, 3};
// Carbon virtual key codes, not X ones: the backend has to turn 45 into X keycode 57 (0x39) and 53
// into 9 (0x09), the numbers seen in the grabs below.
constexpr std::uint32_t keyN = 45;
constexpr std::uint32_t keyEscape = 53;
constexpr std::uint32_t command = 0x100;
// Carbon modifier bits added up: control 0x1000, option 0x0800 and command 0x0100.
constexpr std::uint32_t controlOptionCommand = 0x1900;

// The control interface of python-dbusmock. The mocks answer it on the same service and object
// path as the interface they imitate, so a test can steer and question them there.
const QString mockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

using Received = lumerest::testing::ReceivedHotKeys;
// Installed as the event handler with a pointer to a Received as its user data; the ids of the
// presses then collect in that object.
constexpr auto record = &Received::record;

// Two 1280×720 monitors side by side (Meta-0 primary), mutter's and the extension's mocks.
class GnomeBackendTest : public ::testing::Test {
protected:
    // The bus and the loop belong to the fixture, so they outlive the server and the panels that a
    // test body holds as locals.
    PrivateBuses buses;
    sim::SimMainLoop loop;
    // Kept so that a test can stop this mock and start another in its place. Store the new process
    // id here after a restart, or the next stop would aim at the old process.
    pid_t extension = 0;

    // Both mocks must be up before open(), which reads the monitors from mutter and fails without
    // them. Empty parameters keep the mock's default layout of two monitors.
    void SetUp() override
    {
        PrivateBuses::ensureApplication();
        startDisplayConfig(R"({})");
        extension = startExtension(R"({})");
    }

    void startDisplayConfig(const std::string& parameters)
    {
        buses.startMock(false,
                        {"--template",
                         (PrivateBuses::sourceFolder() / "mutter_display_config_mock.py").string(),
                         "--parameters", parameters},
                        MutterDisplayConfig::service);
    }

    pid_t startExtension(const std::string& parameters)
    {
        return buses.startMock(false,
                               {"--template",
                                (PrivateBuses::sourceFolder() / "gnome_extension_mock.py").string(),
                                "--parameters", parameters},
                               ShellExtensionClient::service);
    }

    // Gives null after recording the reason when the server cannot be opened. ADD_FAILURE does not
    // end the test, so callers need ASSERT_TRUE on the result before they use it.
    std::unique_ptr<GnomeDisplayServer> open()
    {
        auto opened = GnomeDisplayServer::open(loop, buses.connect(false));
        if (auto* problem = std::get_if<std::string>(&opened)) {
            ADD_FAILURE() << *problem;
            return nullptr;
        }
        return std::get<std::unique_ptr<GnomeDisplayServer>>(std::move(opened));
    }

    // Asks the mock over the bus on each use, so the answer is a snapshot and not a live view. The
    // reply carries the state as JSON text in its first argument; the tests read its calls,
    // covers, grabs and takeInput.
    nlohmann::json extensionState()
    {
        const auto reply = buses.call(false, ShellExtensionClient::service, ShellExtensionClient::objectPath,
                                      mockInterface, QStringLiteral("State"));
        return nlohmann::json::parse(reply.arguments().constFirst().toString().toStdString());
    }

    // Goes through the whole call list and keeps the latest match. If the method was never called
    // the result is JSON null, which equals no argument list, so a comparison fails plainly
    // instead of throwing.
    nlohmann::json lastCall(const std::string& method)
    {
        nlohmann::json found;
        // Held in a named variable because the loop walks a reference into it; looping straight
        // over a member of the temporary could leave that reference dangling.
        const nlohmann::json state = extensionState();
        for (const auto& call : state["calls"]) {
            if (call["method"] == method) {
                found = call["arguments"];
            }
        }
        return found;
    }

    // Ignores the reply. What the mock then signals reaches the server separately, so a test that
    // depends on it has to wait with waitUntil.
    void drive(const QString& method, const QVariantList& arguments)
    {
        buses.call(false, ShellExtensionClient::service, ShellExtensionClient::objectPath, mockInterface,
                   method, arguments);
    }

    // Shows and commits one cover in a single step; the frame alone decides which monitor it
    // hides. The caller must keep the returned panel, since destroying it takes the cover away
    // again.
    std::unique_ptr<platform::Panel> cover(GnomeDisplayServer& server, const platform::Rect& frame)
    {
        platform::PanelSettings settings;
        settings.contentRect = frame;
        settings.backgroundColor = platform::Color::black;
        settings.level = platform::WindowLevel::screenSaver;
        auto panel = server.windowServer().createPanel(settings, nullptr);
        panel->orderFrontRegardless();
        server.windowServer().commitPanels();
        return panel;
    }
};

// These must match the mock's default layout: Meta-1 begins at x = 1280, exactly where the 1280
// wide Meta-0 ends.
constexpr platform::Rect left{0, 0, 1280, 720};
constexpr platform::Rect right{1280, 0, 1280, 720};

TEST_F(GnomeBackendTest, ScreensAreMuttersMonitorsNumberedByConnector)
{
    auto server = open();
    ASSERT_TRUE(server);
    const auto screens = server->windowServer().screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].localizedName, "Virtual monitor 0");
    EXPECT_EQ(screens[0].frame, left);
    EXPECT_EQ(screens[1].frame, right);
    // The empty list means that no identifier is taken yet, which holds for the first screen, so
    // its identifier follows from the connector name alone.
    EXPECT_EQ(screens[0].identifier, connectorIdentifier("Meta-0", {}));
    EXPECT_NE(screens[0].identifier, screens[1].identifier);
    EXPECT_EQ(server->windowServer().mainScreenVisibleFrame(), left);
    EXPECT_FALSE(server->windowServer().isBuiltIn(*screens[0].identifier));

    // The lookup is set after the screens were read, yet their identifiers still find the
    // connectors below. The two bytes are no valid EDID and come back untouched: connectorsOf
    // passes on what the lookup gives, and an empty list where it gives nothing. An unknown
    // identifier yields no connector at all.
    server->setEdidLookup([](const std::string& connector) -> std::optional<std::vector<std::uint8_t>> {
        if (connector == "Meta-1") {
            return std::vector<std::uint8_t>{0x00, 0xff};
        }
        return std::nullopt;
    });
    EXPECT_EQ(server->connectorsOf(*screens[1].identifier),
              (std::vector<platform::DisplayServer::Connector>{{"Meta-1", {0x00, 0xff}}}));
    EXPECT_EQ(server->connectorsOf(*screens[0].identifier),
              (std::vector<platform::DisplayServer::Connector>{{"Meta-0", {}}}));
    EXPECT_TRUE(server->connectorsOf(12345).empty());
}

// The name shown and the one a Dell is recognised by: the monitor's own from its EDID where the
// system has one for the connector, as on the other backends; mutter's otherwise.
TEST_F(GnomeBackendTest, AMonitorWithAnEdidIsNamedByIt)
{
    auto server = open();
    ASSERT_TRUE(server);
    const auto dell = testing::EdidBuilder{}.build();
    server->setEdidLookup([&](const std::string& connector) -> std::optional<std::vector<std::uint8_t>> {
        if (connector == "Meta-1") {
            return dell;
        }
        if (connector == "Meta-0") {
            return std::vector<std::uint8_t>{0x00, 0xff}; // not an EDID: mutter's name stays
        }
        return std::nullopt;
    });
    // No layout change was signalled since the lookup was set, so the names have to take the new
    // lookup into account when the screens are asked for.
    const auto screens = server->windowServer().screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].localizedName, "Virtual monitor 0");
    EXPECT_EQ(screens[1].localizedName, "DELL U2720Q");
}

TEST_F(GnomeBackendTest, ALayoutChangeIsReadAgainAndReported)
{
    auto server = open();
    ASSERT_TRUE(server);
    int changes = 0;
    server->setScreensChangedObserver([&] { ++changes; });
    // SetMonitors replaces the whole list: the two default monitors give way to this one. The
    // observer must fire once, and by then screens() must already return the new layout.
    buses.call(false, MutterDisplayConfig::service, MutterDisplayConfig::objectPath, mockInterface,
               QStringLiteral("SetMonitors"),
               {QStringLiteral(
                   R"([{"connector": "eDP-1", "name": "Built-in display", "builtin": true, "x": 0, "y": 0,
                               "width": 1920, "height": 1080, "scale": 1.0, "transform": 0, "primary": true}])")});
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return changes == 1; }));
    const auto screens = server->windowServer().screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].localizedName, "Built-in display");
    EXPECT_TRUE(server->windowServer().isBuiltIn(*screens[0].identifier));
}

// The request carries the full set of covered connectors in the order the covers went up, which is
// why Meta-1 comes before Meta-0 here although it stands to the right. The flag is true only while
// both monitors are covered: one of two gives false, two of two true, and closing one gives false
// again.
TEST_F(GnomeBackendTest, CoversAskTheExtensionForTheWholeSetAndTheKeyboardOnlyWhenAllAreCovered)
{
    auto server = open();
    ASSERT_TRUE(server);
    auto second = cover(*server, right);
    EXPECT_EQ(lastCall("Cover"), nlohmann::json::parse(R"([["Meta-1"], false])"));
    auto first = cover(*server, left);
    EXPECT_EQ(lastCall("Cover"), nlohmann::json::parse(R"([["Meta-1", "Meta-0"], true])"));
    EXPECT_EQ(extensionState()["takeInput"], true);
    second->close();
    EXPECT_EQ(lastCall("Cover"), nlohmann::json::parse(R"([["Meta-0"], false])"));
    // Destroying a panel must uncover its monitor just as close() does.
    first.reset();
    EXPECT_EQ(extensionState()["covers"], nlohmann::json::array());
    // Nothing changed, nothing asked.
    const auto calls = extensionState()["calls"].size();
    // This panel was closed above; a second close must be harmless and send nothing.
    second->close();
    EXPECT_EQ(extensionState()["calls"].size(), calls);
}

// A blackout of both monitors is one request (one frame to wait for), sent when the covers are
// committed and not before; a commit with nothing new asks nothing.
TEST_F(GnomeBackendTest, CoversShownTogetherAreOneRequestAtTheCommit)
{
    auto server = open();
    ASSERT_TRUE(server);
    platform::PanelSettings settings;
    std::vector<std::unique_ptr<platform::Panel>> panels;
    for (const auto& frame : {left, right}) {
        settings.contentRect = frame;
        panels.push_back(server->windowServer().createPanel(settings, nullptr));
        panels.back()->orderFrontRegardless();
    }
    // Creating the panels and ordering them front has not reached the extension yet. Sending at
    // that point would make two requests, the first with only one monitor in it.
    EXPECT_TRUE(extensionState()["calls"].empty());
    server->windowServer().commitPanels();
    ASSERT_EQ(extensionState()["calls"].size(), 1u);
    EXPECT_EQ(lastCall("Cover"), nlohmann::json::parse(R"([["Meta-0", "Meta-1"], true])"));
    server->windowServer().commitPanels();
    EXPECT_EQ(extensionState()["calls"].size(), 1u);
    // Closing goes at once, without a commit.
    panels[1]->close();
    EXPECT_EQ(lastCall("Cover"), nlohmann::json::parse(R"([["Meta-0"], false])"));
}

TEST_F(GnomeBackendTest, CoversRefusedByTheExtensionRestoreEverything)
{
    auto server = open();
    ASSERT_TRUE(server);
    std::vector<std::string> lost;
    server->setCoversLostHandler([&](const std::string& why) { lost.push_back(why); });
    // Has to come before the cover, so that the extension already refuses when the request
    // arrives.
    drive(QStringLiteral("SetLocked"), {true});
    auto panel = cover(*server, left);
    // Later, never inside the cover's own call.
    EXPECT_TRUE(lost.empty());
    // The report is queued on the simulated loop and runs only here, so the handler, which in the
    // application may close the panels, cannot run while a panel is still being shown.
    loop.runPending();
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_THAT(lost[0], ::testing::HasSubstr("The session is locked."));
}

TEST_F(GnomeBackendTest, HotKeysAreShellGrabsAndTheirPressesReachTheHandlers)
{
    auto server = open();
    ASSERT_TRUE(server);
    auto& keys = server->hotKeyEventManager();
    Received received;
    const platform::EventTypeSpec pressed{platform::eventClassKeyboard, platform::eventHotKeyPressed};
    platform::EventHandlerRef handler;
    ASSERT_EQ(keys.installEventHandler(record, {&pressed, 1}, &received, handler), eventStatus::noErr);

    HotKeyRef backup;
    HotKeyRef restoreRef;
    ASSERT_EQ(keys.registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, backup),
              eventStatus::noErr);
    // The arguments are the accelerator text, the X keycode (0x39 is 57) and a modifier mask, here
    // control 2 + alt 4 + super 8 = 14.
    EXPECT_EQ(lastCall("GrabKey"), nlohmann::json::parse(R"(["<Control><Alt><Super>0x39", 57, 14])"));
    ASSERT_EQ(keys.registerEventHotKey(keyEscape, command, restore, {}, restoreRef), eventStatus::noErr);

    // The combination decides, not the id: the same keys under another id are refused as already
    // taken. The bit 0x10000 belongs to none of the known modifiers, so that call fails as a bad
    // parameter instead of being registered without it.
    HotKeyRef again;
    EXPECT_EQ(keys.registerEventHotKey(keyN, controlOptionCommand, restore, {}, again),
              eventStatus::eventHotKeyExistsErr);
    EXPECT_EQ(keys.registerEventHotKey(keyN, 0x10000, restore, {}, again), eventStatus::paramErr);

    // Pressed in the reverse order of registration, so the expected ids prove that each press is
    // matched by its accelerator and that the order of arrival is kept.
    drive(QStringLiteral("Press"), {QStringLiteral("<Super>0x09")});
    drive(QStringLiteral("Press"), {QStringLiteral("<Control><Alt><Super>0x39")});
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return received.ids.size() == 2; }));
    EXPECT_EQ(received.ids, (std::vector<HotKeyID>{restore, backupRestore}));

    // One grab of two must remain in the shell. The reference is spent after this, so using it a
    // second time is reported as invalid.
    ASSERT_EQ(keys.unregisterEventHotKey(restoreRef), eventStatus::noErr);
    EXPECT_EQ(extensionState()["grabs"].size(), 1u);
    EXPECT_EQ(keys.unregisterEventHotKey(restoreRef), eventStatus::eventHotKeyInvalidErr);
}

TEST_F(GnomeBackendTest, ACombinationTheShellKeepsIsHeardOnlyByABlackout)
{
    // The replacement refuses to grab Command-Escape. It must be running before open(), so that
    // the server meets this extension from the start.
    buses.stop(extension, false, ShellExtensionClient::service);
    extension = startExtension(R"({"taken": ["<Super>0x09"]})");
    auto server = open();
    ASSERT_TRUE(server);
    auto& keys = server->hotKeyEventManager();
    HotKeyRef kept;
    HotKeyRef free;
    // Registration succeeds even though the shell keeps the combination; only reachOf tells the
    // two keys apart. A caller that looks at the status alone would take this key for one that
    // arrives.
    ASSERT_EQ(keys.registerEventHotKey(keyEscape, command, restore, {}, kept), eventStatus::noErr);
    ASSERT_EQ(keys.registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, free),
              eventStatus::noErr);
    EXPECT_EQ(keys.reachOf(kept), platform::HotKeyReach::takenByWindowManager);
    EXPECT_EQ(keys.reachOf(free), platform::HotKeyReach::arrives);
    EXPECT_TRUE(keys.canHearPastGrabs());
}

// The server still opens without the extension, unlike without mutter, but a registration then
// fails with the same status as a combination that is already taken.
TEST_F(GnomeBackendTest, WithoutTheExtensionNoKeyIsGranted)
{
    buses.stop(extension, false, ShellExtensionClient::service);
    auto server = open();
    ASSERT_TRUE(server);
    HotKeyRef ref;
    EXPECT_EQ(server->hotKeyEventManager().registerEventHotKey(keyEscape, command, restore, {}, ref),
              eventStatus::eventHotKeyExistsErr);
}

TEST_F(GnomeBackendTest, TheExtensionDisabledDuringABlackoutRestoresEverythingButALockOnlyLocks)
{
    // The reason is handed to the mock's Leave; covered says whether both monitors are hidden at
    // that moment. The last two fields are the outcome: whether the covers are reported lost, and
    // whether the screen locker is reported active.
    struct Case {
        const char* reason;
        bool covered;
        bool lost;
        bool locked;
    };
    const Case cases[] = {
        {"disabled", true, true, false},
        {"disabled", false, false, false},
        {"locked", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + (c.covered ? " covered" : " uncovered"));
        auto server = open();
        ASSERT_TRUE(server);
        std::vector<std::string> lost;
        std::vector<bool> locker;
        server->setCoversLostHandler([&](const std::string& why) { lost.push_back(why); });
        server->setScreenLockerObserver([&](bool active) { locker.push_back(active); });
        // Declared after the server so that the panels are destroyed before it, also when an
        // assertion leaves the loop body early.
        std::unique_ptr<platform::Panel> panel;
        std::unique_ptr<platform::Panel> other;
        if (c.covered) {
            panel = cover(*server, left);
            other = cover(*server, right);
        }
        drive(QStringLiteral("Leave"), {QString::fromUtf8(c.reason)});
        // The departure arrives over the bus, so the server must have seen it before the loop is
        // run; otherwise there might be no queued report yet and the counts below would prove
        // nothing.
        ASSERT_TRUE(PrivateBuses::waitUntil([&] { return !server->shell().present(); }));
        loop.runPending();
        // The application closes the covers one by one: no more word of them.
        other.reset();
        // Runs the loop again to catch a second report that closing a cover might have queued: two
        // lost covers must still give one message.
        loop.runPending();
        EXPECT_EQ(lost.size(), c.lost ? 1u : 0u);
        if (c.lost) {
            EXPECT_THAT(lost[0], ::testing::HasSubstr("went away during a blackout"));
        }
        EXPECT_EQ(locker, c.locked ? std::vector<bool>{true} : std::vector<bool>{});

        // Back (the unlock, or enabled again): no lock any more, and the covers start afresh.
        buses.stop(extension, false, ShellExtensionClient::service);
        extension = startExtension(R"({})");
        ASSERT_TRUE(PrivateBuses::waitUntil([&] { return server->shell().present(); }));
        EXPECT_EQ(locker, c.locked ? (std::vector<bool>{true, false}) : std::vector<bool>{});
        if (panel) {
            // What was up before is gone; closing it asks nothing, and a new cover is asked afresh.
            panel->close();
            EXPECT_TRUE(extensionState()["calls"].empty());
            // Only Meta-1 may be named. Had the old cover of Meta-0 still been counted, the
            // request would name both monitors and carry true.
            panel = cover(*server, right);
            EXPECT_EQ(lastCall("Cover"), nlohmann::json::parse(R"([["Meta-1"], false])"));
        }
    }
}

TEST_F(GnomeBackendTest, GrabsAreMadeAgainWhenTheExtensionComesBack)
{
    auto server = open();
    ASSERT_TRUE(server);
    Received received;
    const platform::EventTypeSpec pressed{platform::eventClassKeyboard, platform::eventHotKeyPressed};
    platform::EventHandlerRef handler;
    ASSERT_EQ(server->hotKeyEventManager().installEventHandler(record, {&pressed, 1}, &received, handler),
              eventStatus::noErr);
    HotKeyRef ref;
    ASSERT_EQ(server->hotKeyEventManager().registerEventHotKey(keyEscape, command, restore, {}, ref),
              eventStatus::noErr);
    drive(QStringLiteral("Leave"), {QStringLiteral("locked")});
    buses.stop(extension, false, ShellExtensionClient::service);
    extension = startExtension(R"({})");
    // The new mock starts without grabs, so the one that appears must have been made again by the
    // server, as the test registers nothing itself. Waiting for it also keeps the press below from
    // being sent too early.
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return extensionState()["grabs"].size() == 1; }));
    drive(QStringLiteral("Press"), {QStringLiteral("<Super>0x09")});
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return received.ids.size() == 1; }));
}

TEST(GnomeDisplayServerOpen, WithoutMutterItSaysWhy)
{
    PrivateBuses::ensureApplication();
    PrivateBuses buses;
    sim::SimMainLoop loop;
    // Neither mock is running on this bus, and the missing monitors are what gets reported. The
    // failure comes back as text in the variant, not as an exception or a null server.
    auto opened = GnomeDisplayServer::open(loop, buses.connect(false));
    ASSERT_TRUE(std::holds_alternative<std::string>(opened));
    EXPECT_THAT(std::get<std::string>(opened), ::testing::HasSubstr("mutter did not describe its monitors"));
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. The parameters are the mock's JSON, and the expected list is compared in order,
// primary first.
struct LayoutCase {
    const char* name;
    const char* parameters;
    std::vector<std::pair<std::string, platform::Rect>> expected;
};

class MutterLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// The frames must equal the sizes given to the mock: 1440×900 at scale 2 is not halved again, and
// 1080×1920 with transform 1 is not turned back. Coming first does not move a monitor either: the
// primary eDP-1 leads the list although it was given second, and keeps x = 1920.
TEST_P(MutterLayoutTest, FramesAreLogicalAndThePrimaryComesFirst)
{
    PrivateBuses::ensureApplication();
    PrivateBuses buses;
    buses.startMock(false,
                    {"--template", (PrivateBuses::sourceFolder() / "mutter_display_config_mock.py").string(),
                     "--parameters", GetParam().parameters},
                    MutterDisplayConfig::service);
    MutterDisplayConfig config(buses.connect(false));
    // Must come before monitors(), which it fills; an empty result means success.
    ASSERT_EQ(config.refresh(), std::nullopt);
    std::vector<std::pair<std::string, platform::Rect>> got;
    for (const auto& monitor : config.monitors()) {
        got.emplace_back(monitor.connector, monitor.frame);
    }
    EXPECT_EQ(got, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, MutterLayoutTest,
    ::testing::Values(
        LayoutCase{"scaledLogical",
                   R"({"monitors": [{"connector": "eDP-1", "name": "", "builtin": true, "x": 0, "y": 0,
                      "width": 1440, "height": 900, "scale": 2.0, "transform": 0, "primary": true}]})",
                   {{"eDP-1", {0, 0, 1440, 900}}}},
        LayoutCase{"physical",
                   R"({"layout": 2, "monitors": [{"connector": "DP-1", "name": "", "builtin": false, "x": 0,
                      "y": 0, "width": 2560, "height": 1440, "scale": 2.0, "transform": 0, "primary": true}]})",
                   {{"DP-1", {0, 0, 2560, 1440}}}},
        LayoutCase{"rotated",
                   R"({"monitors": [{"connector": "DP-2", "name": "", "builtin": false, "x": 0, "y": 0,
                      "width": 1080, "height": 1920, "scale": 1.0, "transform": 1, "primary": true}]})",
                   {{"DP-2", {0, 0, 1080, 1920}}}},
        LayoutCase{"primarySecond",
                   R"({"monitors": [{"connector": "HDMI-A-1", "name": "", "builtin": false, "x": 0, "y": 0,
                      "width": 1920, "height": 1080, "scale": 1.0, "transform": 0, "primary": false},
                      {"connector": "eDP-1", "name": "", "builtin": true, "x": 1920, "y": 0,
                      "width": 1280, "height": 800, "scale": 1.0, "transform": 0, "primary": true}]})",
                   {{"eDP-1", {1920, 0, 1280, 800}}, {"HDMI-A-1", {0, 0, 1920, 1080}}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

// The keycode stands in the text as two hex digits and again as a number. The mask adds shift 1,
// control 2, alt 4 and super 8, so shift with control (0x0200 | 0x1000) gives 3. Without modifiers
// the text is the bare keycode and the mask 0.
TEST(ShellKeys, CarbonCombinationsBecomeKeycodeAccelerators)
{
    struct Case {
        std::uint32_t key;
        std::uint32_t modifiers;
        std::optional<ShellKey> expected;
    };
    const Case cases[] = {
        {keyN, controlOptionCommand, ShellKey{"<Control><Alt><Super>0x39", 57, 14}},
        {keyEscape, command, ShellKey{"<Super>0x09", 9, 8}},
        {keyN, 0x0200 | 0x1000, ShellKey{"<Shift><Control>0x39", 57, 3}},
        {keyEscape, 0, ShellKey{"0x09", 9, 0}},
        // Caps Lock and unknown keys are nothing the shell can bind.
        {keyN, 0x0400, std::nullopt},
        {0xFFFF, command, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shellKeyFor(c.key, c.modifiers), c.expected) << c.key << " " << c.modifiers;
    }
}

// The second argument lists the identifiers already in use. With an empty list the same name gives
// the same value again; if that value is taken, the next number is used, so DP-1 moves from first
// to first + 1.
TEST(ConnectorIdentifier, StableNeverZeroAndUniqueInARun)
{
    EXPECT_EQ(connectorIdentifier("HDMI-A-1", {}), connectorIdentifier("HDMI-A-1", {}));
    EXPECT_NE(connectorIdentifier("HDMI-A-1", {}), connectorIdentifier("HDMI-A-2", {}));
    const auto first = connectorIdentifier("DP-1", {});
    EXPECT_EQ(connectorIdentifier("DP-1", {first}), first + 1);
}

} // namespace
} // namespace lumerest::gnome
