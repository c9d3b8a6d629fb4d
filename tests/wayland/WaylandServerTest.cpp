/*
 * Checks the Wayland backend against live compositors: screens, covers, the idle inhibitor, a lost
 * connection and a refused one. Most tests run on a headless sway with two outputs, those that
 * remove an output on a nested sway, and the last ones on a minimal compositor or none. A test
 * opens the backend, waits until the expected screens are there, changes something from outside
 * through swaymsg or another client, and turns the loop until the backend has followed. Covers are
 * judged by screenshots of the output as well as by the backend's own state. Counters and
 * observers live in the test body, and the fixture closes the backend before the compositor.
 */
#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "platform/wayland/LayerShell.h"
#include "platform/wayland/OutputIdentity.h"
#include "platform/wayland/ShmBuffer.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/WaylandDisplayServer.h"
#include "tests/support/EdidBuilder.h"
#include "tests/wayland/HeadlessSway.h"
#include "tests/wayland/MinimalCompositor.h"
#include "tests/wayland/PollMainLoop.h"
#include "tests/wayland/VirtualPointer.h"

#include <gtest/gtest.h>

#include <wayland-client.h>

#include <algorithm>
#include <memory>
#include <string>

namespace lumerest::wayland {
namespace {

using platform::Rect;
using testing::HeadlessSway;
using testing::PollMainLoop;
using namespace std::chrono_literals;

// The third line waits for a test to create HEADLESS-3; SetUp brings the outputs up to two. The
// positions put them side by side without gaps: 0, then 640, then 640 + 800 = 1440. Tests compare
// frames and pixels with these numbers.
const std::string twoOutputs = "output HEADLESS-1 mode 640x480 position 0 0\n"
                               "output HEADLESS-2 mode 800x600 position 640 0\n"
                               "output HEADLESS-3 mode 320x240 position 1440 0\n";
const std::string coverLabel =
    "Blacked-out display. Press Super Esc, or Ctrl Alt Super N, to restore all displays.";

// The cover content as the application makes it: opaque black, the pointer hidden over all
// of it, presses and scrolls taken.
class BlackView final : public platform::View {
public:
    // The counter is borrowed and has to outlive the view. The tests declare it before the panel
    // that owns the view, so it is destroyed after it.
    explicit BlackView(const Rect& frame, int* taken) : View(frame), taken_(taken) {}
    [[nodiscard]] bool isOpaque() const override { return true; }
    void drawRect(const Rect& dirty, platform::Graphics& graphics) override
    {
        graphics.setFill(platform::Color::black);
        // Keeps the operation the graphics already has set and falls back to sourceOver when there
        // is none.
        graphics.fillRect(dirty, graphics.currentCompositingOperation().value_or(
                                     platform::CompositingOperation::sourceOver));
    }
    void resetCursorRects(platform::CursorRects& rects) override
    {
        // Covers the whole bounds, so no part of the view is left where another cursor would show.
        // The image is given a size and nothing drawn into it.
        rects.addCursorRect(bounds(), platform::Cursor{platform::Image{{16, 16}}, {0, 0}});
    }
    [[nodiscard]] platform::EventDisposition handleEvent(platform::EventType type) override
    {
        using platform::EventType;
        // Releases are left out on purpose: a click then counts once, and the test with two clicks
        // and a scroll can expect exactly 3.
        if (type == EventType::leftMouseDown || type == EventType::rightMouseDown ||
            type == EventType::otherMouseDown || type == EventType::scrollWheel) {
            ++*taken_;
            return platform::EventDisposition::handled;
        }
        return platform::EventDisposition::passedOn;
    }

private:
    int* taken_;
};

// The frame is in coordinates of the whole layout, such as {640, 0, 800, 600} for the second
// output. The view inside starts at 0, 0 of its panel, so callers build a second rectangle for it.
platform::PanelSettings coverSettings(const Rect& frame)
{
    platform::PanelSettings settings;
    settings.contentRect = frame;
    settings.styleMask = platform::StyleMask::nonactivatingPanel;
    settings.defer = false;
    settings.backgroundColor = platform::Color::black;
    settings.hasShadow = false;
    settings.releasedWhenClosed = false;
    settings.hidesOnDeactivate = false;
    settings.animationBehavior = platform::AnimationBehavior::none;
    settings.level = platform::WindowLevel::screenSaver;
    settings.accessibilityLabel = coverLabel;
    return settings;
}

class WaylandServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        try {
            // backendKind is virtual and is asked here, not in the constructor, where a derived
            // fixture's override would not take effect yet.
            sway_ = std::make_unique<HeadlessSway>(twoOutputs, backendKind());
        } catch (const std::exception& problem) {
            GTEST_SKIP() << "no headless sway here: " << problem.what();
        }
        // Two outputs: HEADLESS-1 exists from the start.
        ASSERT_EQ(sway_->swaymsg({"create_output"}).status, 0);
    }

    void TearDown() override
    {
        // The backend closes its connection while the compositor is still there to answer. The
        // other order would turn every test into one about a lost connection.
        backend_.reset();
        sway_.reset();
    }

    [[nodiscard]] virtual HeadlessSway::Backend backendKind() const
    {
        return HeadlessSway::Backend::headless;
    }

    WaylandDisplayServer& open(const std::optional<std::string>& swaySocket = std::nullopt)
    {
        auto opened = WaylandDisplayServer::open(
            loop_, {sway_->display().c_str(),
                    swaySocket ? swaySocket : std::optional<std::string>(sway_->ipcSocket()), nullptr,
                    std::nullopt});
        if (auto* problem = std::get_if<std::string>(&opened)) {
            // Records the sentence as a failure and then throws, because the function returns a
            // reference and has nothing to refer to.
            ADD_FAILURE() << *problem;
            throw std::runtime_error(*problem);
        }
        backend_ = std::move(std::get<std::unique_ptr<WaylandDisplayServer>>(opened));
        return *backend_;
    }

    bool waitForScreens(std::size_t count)
    {
        // Turns the loop, since outputs are announced by events. It returns false on a timeout and
        // leaves it to the caller to stop the test, which matters before screens are used by
        // index.
        return loop_.runUntil([&] { return backend_->windowServer().screens().size() == count; });
    }

    // The output's pixels once everything we sent has been drawn.
    std::optional<testing::Picture> photograph(const std::string& output)
    {
        // The screenshot is taken by another client, so the roundtrip first makes sure that sway
        // has processed our own requests. Checks that must not have this help call
        // sway_->screenshot directly.
        backend_->connection().roundtrip();
        return sway_->screenshot(output);
    }

    std::unique_ptr<HeadlessSway> sway_;
    // Stands before backend_ so that it is destroyed after it; the backend is opened on this loop
    // and uses it until it goes.
    PollMainLoop loop_;
    std::unique_ptr<WaylandDisplayServer> backend_;
};

// ---- Screens ----------------------------------------------------------------------------

TEST_F(WaylandServer, OutputsAreScreensWithNamesFramesAndStableIdentifiers)
{
    WaylandDisplayServer& backend = open();
    auto& windows = backend.waylandWindowServer();
    const auto edid = ::lumerest::testing::EdidBuilder{}.build();
    backend.setEdidLookup([&](const std::string& connector) -> std::optional<std::vector<std::uint8_t>> {
        // Only one of the two outputs gets an EDID, so the test sees both sources of a name: the
        // second screen is named from its EDID, the first from what the compositor says about the
        // output.
        if (connector == "HEADLESS-2") {
            return edid;
        }
        return std::nullopt;
    });
    ASSERT_TRUE(waitForScreens(2));
    const auto screens = windows.screens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].identifier, outputIdentifier("HEADLESS-1"));
    EXPECT_EQ(screens[0].localizedName, "Headless output 1");
    EXPECT_EQ(screens[0].frame, (Rect{0, 0, 640, 480}));
    EXPECT_EQ(screens[1].identifier, outputIdentifier("HEADLESS-2"));
    EXPECT_EQ(screens[1].localizedName, "DELL U2720Q");
    EXPECT_EQ(screens[1].frame, (Rect{640, 0, 800, 600}));
    EXPECT_FALSE(windows.isBuiltIn(*screens[0].identifier));
    // 12345 belongs to no output. Unknown identifiers get a plain answer, false here and an empty
    // list from connectorsOf below, and are not treated as an error.
    EXPECT_FALSE(windows.isBuiltIn(12345));
    EXPECT_EQ(backend.connectorsOf(*screens[1].identifier),
              (std::vector<platform::DisplayServer::Connector>{{"HEADLESS-2", edid}}));
    // A connector without an EDID is still listed, with empty bytes, so a caller can tell it from
    // an identifier that has no connector at all.
    EXPECT_EQ(backend.connectorsOf(*screens[0].identifier),
              (std::vector<platform::DisplayServer::Connector>{{"HEADLESS-1", {}}}));
    EXPECT_TRUE(backend.connectorsOf(12345).empty());
    EXPECT_EQ(backend.name(), "Wayland");
    EXPECT_EQ(backend.limitation(), std::nullopt);
}

// Outputs that can also go away: a sway on the Wayland backend inside another, whose outputs
// WL-1 and WL-2 are windows of the outer one.
class WaylandNestedServer : public WaylandServer {
protected:
    [[nodiscard]] HeadlessSway::Backend backendKind() const override { return HeadlessSway::Backend::nested; }
};

TEST_F(WaylandNestedServer, OutputsComingAndGoingReachTheObserver)
{
    auto& windows = open().waylandWindowServer();
    ASSERT_TRUE(waitForScreens(2));
    EXPECT_EQ(windows.screens()[1].identifier, outputIdentifier("WL-2"));
    int changes = 0;
    windows.setChangeObserver([&] { ++changes; });
    ASSERT_TRUE(sway_->removeOutput("WL-2"));
    ASSERT_TRUE(waitForScreens(1));
    EXPECT_EQ(windows.screens()[0].identifier, outputIdentifier("WL-1"));
    // The outer sway also resizes WL-1's window, which is a change of its own.
    EXPECT_TRUE(loop_.runUntil([&] { return changes > 0; }));
    ASSERT_EQ(sway_->swaymsg({"create_output"}).status, 0);
    ASSERT_TRUE(waitForScreens(2));
    // Sway gives the new output a fresh name and doesn't use WL-2 again, so the identifier differs
    // from that of the output just removed.
    EXPECT_EQ(windows.screens()[1].identifier, outputIdentifier("WL-3"));
    // A lower bound, because resizes of the nested windows may add changes of their own to the
    // removal and the addition.
    EXPECT_TRUE(loop_.runUntil([&] { return changes >= 2; }));
}

TEST_F(WaylandServer, OutputAddedLaterIsAScreenWithItsFrameAndOneChange)
{
    WaylandDisplayServer& backend = open();
    auto& windows = backend.windowServer();
    ASSERT_TRUE(waitForScreens(2));
    // Settled first: the usable area's first answer is a change of its own.
    backend.connection().roundtrip();
    // The roundtrip brings in the outstanding events and the turn delivers the change they cause.
    // Without both, that change would be counted as the new output's and the final count of one
    // would fail.
    loop_.turn();
    int changes = 0;
    backend.setScreensChangedObserver([&] { ++changes; });
    ASSERT_EQ(sway_->swaymsg({"create_output"}).status, 0);
    ASSERT_TRUE(waitForScreens(3));
    EXPECT_EQ(windows.screens()[2].identifier, outputIdentifier("HEADLESS-3"));
    EXPECT_EQ(windows.screens()[2].frame, (Rect{1440, 0, 320, 240}));
    // Everything the new output sent has arrived: one call for all of it, in a later turn.
    backend_->connection().roundtrip();
    EXPECT_TRUE(loop_.runUntil([&] { return changes >= 1; }));
    // A second report would need another turn to show. Giving it that chance keeps the count of
    // one from passing just because it was checked too early.
    backend_->connection().roundtrip();
    loop_.turn();
    EXPECT_EQ(changes, 1);
}

// A panel of another client that keeps `height` at the top of the output free for itself.
class TopPanel {
public:
    // On the output named `output` (empty: the compositor's choice).
    TopPanel(const std::string& display, int height, const std::string& output = "")
    {
        // Opens a connection of its own, so to sway and to the backend this is a different client.
        connection_ = wl_display_connect(display.c_str());
        registry_ = wl_display_get_registry(connection_);
        // Static because libwayland keeps the pointer to the listener and makes no copy. The
        // object itself is passed as user data, which is also why it can't be copied.
        static const wl_registry_listener listener{
            [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
                auto& self = *static_cast<TopPanel*>(data);
                const std::string which(interface);
                if (which == "wl_compositor") {
                    self.compositor_ = static_cast<wl_compositor*>(
                        wl_registry_bind(registry, name, &wl_compositor_interface, 4));
                } else if (which == "wl_shm") {
                    self.shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
                } else if (which == "wl_output") {
                    // Version 4 is the first that sends an output's name, and the choice of output
                    // below depends on that event.
                    self.outputs_.push_back(
                        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 4)));
                } else if (which == "zwlr_layer_shell_v1") {
                    // Version 3 is the first with the destroy request that the destructor sends.
                    self.shell_ = static_cast<zwlr_layer_shell_v1*>(
                        wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 3));
                }
            },
            [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(registry_, &listener, this);
        // Delivers the globals, so after this call the bound objects and the list of outputs are
        // filled in. The code below uses them without waiting again.
        wl_display_roundtrip(connection_);
        static const wl_output_listener outputListener{
            [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
               const char*, const char*, std::int32_t) {},
            [](void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {},
            [](void*, wl_output*) {},
            [](void*, wl_output*, std::int32_t) {},
            [](void* data, wl_output* each, const char* name) {
                auto& self = *static_cast<TopPanel*>(data);
                // If no name matches, output_ stays null, which leaves the choice of output to the
                // compositor when the layer surface is made.
                if (self.wanted_ == name) {
                    self.output_ = each;
                }
            },
            [](void*, wl_output*, const char*) {},
        };
        // Has to be set before the next roundtrip, as the name events that are compared with it
        // arrive during that call.
        wanted_ = output;
        for (wl_output* each : outputs_) {
            wl_output_add_listener(each, &outputListener, this);
        }
        wl_display_roundtrip(connection_);
        surface_ = wl_compositor_create_surface(compositor_);
        layer_ = zwlr_layer_shell_v1_get_layer_surface(shell_, surface_, output_,
                                                       ZWLR_LAYER_SHELL_V1_LAYER_TOP, "panel");
        static const zwlr_layer_surface_v1_listener layerListener{
            [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width,
               std::uint32_t h) {
                auto& self = *static_cast<TopPanel*>(data);
                // The protocol wants the configure acknowledged before a buffer is committed for
                // it. The buffer can't be made earlier either, because the compositor decides the
                // width and sends it here.
                zwlr_layer_surface_v1_ack_configure(layer, serial);
                self.buffer_ = ShmBuffer::create(self.shm_, static_cast<std::int32_t>(width),
                                                 static_cast<std::int32_t>(h), ShmBuffer::Format::xrgb8888);
                // Opaque red. A screenshot has no alpha, so tests look for it as 0xff0000.
                self.buffer_->fill(0, 0, self.buffer_->width(), self.buffer_->height(), 0xFFFF0000u);
                wl_surface_attach(self.surface_, self.buffer_->buffer(), 0, 0);
                wl_surface_commit(self.surface_);
                self.configured_ = true;
            },
            [](void*, zwlr_layer_surface_v1*) {},
        };
        zwlr_layer_surface_v1_add_listener(layer_, &layerListener, this);
        zwlr_layer_surface_v1_set_anchor(layer_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        // Width 0 asks the compositor to choose. Layer shell allows that only because the surface
        // is anchored to both left and right.
        zwlr_layer_surface_v1_set_size(layer_, 0, static_cast<std::uint32_t>(height));
        // Reserves the panel's height at the edge: with 40 on an output 480 high, 440 are left for
        // others.
        zwlr_layer_surface_v1_set_exclusive_zone(layer_, height);
        // This first commit carries no buffer on purpose. It asks for the configure event, and a
        // buffer before that would be a protocol error.
        wl_surface_commit(surface_);
        // Also ends when a roundtrip returns -1, so a broken connection can't keep the constructor
        // waiting forever.
        while (!configured_ && wl_display_roundtrip(connection_) >= 0) {
        }
        // The configure handler has only queued its commit. After this roundtrip the compositor
        // has processed it, so the panel exists for whoever continues.
        wl_display_roundtrip(connection_);
    }
    TopPanel(const TopPanel&) = delete;
    TopPanel& operator=(const TopPanel&) = delete;
    ~TopPanel()
    {
        // The layer surface goes before the wl_surface that it gives a role to, and the buffer
        // after the surface that shows it.
        zwlr_layer_surface_v1_destroy(layer_);
        wl_surface_destroy(surface_);
        buffer_.reset();
        zwlr_layer_shell_v1_destroy(shell_);
        for (wl_output* each : outputs_) {
            wl_output_release(each);
        }
        wl_shm_destroy(shm_);
        wl_compositor_destroy(compositor_);
        wl_registry_destroy(registry_);
        // Makes sure the compositor has dealt with the requests above before the connection
        // closes.
        wl_display_roundtrip(connection_);
        wl_display_disconnect(connection_);
    }

private:
    wl_display* connection_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* shell_ = nullptr;
    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layer_ = nullptr;
    std::unique_ptr<ShmBuffer> buffer_;
    // Set by the configure handler and polled by the constructor; it becomes true when the first
    // buffer has been committed.
    bool configured_ = false;
    std::vector<wl_output*> outputs_;
    std::string wanted_;
    wl_output* output_ = nullptr;
};

TEST_F(WaylandServer, VisibleFrameLeavesOutPanelsAndFollowsThem)
{
    auto& windows = open().waylandWindowServer();
    ASSERT_TRUE(waitForScreens(2));
    EXPECT_EQ(windows.mainScreenVisibleFrame(), (Rect{0, 0, 640, 480}));
    int changes = 0;
    windows.setChangeObserver([&] { ++changes; });
    {
        // The panel lives for this block only. Its end removes the panel, and the last check then
        // waits for the full height of 480 to return.
        const TopPanel panel(sway_->display(), 40);
        // The usable area follows the other client's panel by events, so it is awaited: 480 less
        // the 40 reserved gives 440.
        EXPECT_TRUE(loop_.runUntil([&] {
            return windows.mainScreenVisibleFrame() == Rect{0, 0, 640, 440};
        })) << windows.mainScreenVisibleFrame()->height;
        EXPECT_TRUE(loop_.runUntil([&] { return changes >= 1; }));
    }
    EXPECT_TRUE(loop_.runUntil([&] { return windows.mainScreenVisibleFrame() == Rect{0, 0, 640, 480}; }));
}

// ---- Covers -----------------------------------------------------------------------------

TEST_F(WaylandServer, CoverPerOutputIsBlackAndTakesTheKeyboardOnlyWhenAllAreCovered)
{
    auto& windows = open().waylandWindowServer();
    ASSERT_TRUE(waitForScreens(2));
    // A fullscreen terminal on HEADLESS-1, a top-layer panel on HEADLESS-2: covers go over both.
    sway_->startClient({"foot", "--app-id=lumerest-test-foot", "--fullscreen", "sleep", "600"});
    ASSERT_TRUE(sway_->waitForWindow("lumerest-test-foot"));
    ASSERT_EQ(
        sway_->swaymsg({"[app_id=lumerest-test-foot]", "move", "container", "to", "output", "HEADLESS-1"})
            .status,
        0);
    const TopPanel topPanel(sway_->display(), 40, "HEADLESS-2");
    // foot is in sway's tree before it has drawn a frame, and draws again once moved: the
    // terminal is there when its pixels are.
    std::optional<testing::Picture> before;
    // The result is not looked at here. The two checks below tell a missing screenshot from a
    // terminal that never drew, which a plain timeout would not.
    loop_.runUntil(
        [&] {
            before = photograph("HEADLESS-1");
            return before && before->at(320, 240) != HeadlessSway::background;
        },
        30s);
    ASSERT_TRUE(before);
    EXPECT_NE(before->at(320, 240), HeadlessSway::background) << "no terminal on HEADLESS-1";
    const auto panelBefore = photograph("HEADLESS-2");
    ASSERT_TRUE(panelBefore);
    // Column 400 is the middle of the 800 pixel output, and row 10 lies within the panel's 40
    // rows. The same point is looked at again once the cover is closed.
    EXPECT_EQ(panelBefore->at(400, 10), 0xff0000u) << "no panel on HEADLESS-2";

    int taken = 0;
    std::vector<std::unique_ptr<platform::Panel>> panels;
    for (const auto& screen : windows.screens()) {
        auto panel = windows.createPanel(
            coverSettings(screen.frame),
            std::make_unique<BlackView>(Rect{0, 0, screen.frame.width, screen.frame.height}, &taken));
        panel->setFrame(screen.frame, true);
        panel->orderFrontRegardless();
        panels.push_back(std::move(panel));
    }
    ASSERT_EQ(panels.size(), 2u);
    auto* firstCover = dynamic_cast<WaylandCoverPanel*>(panels[0].get());
    auto* secondCover = dynamic_cast<WaylandCoverPanel*>(panels[1].get());
    ASSERT_TRUE(firstCover != nullptr && secondCover != nullptr);
    // The references stay valid while the vector owns the panels. Closing a panel keeps the
    // object, so second can be asked and shown again later, until the vector is cleared.
    WaylandCoverPanel& first = *firstCover;
    WaylandCoverPanel& second = *secondCover;
    // Black before orderFrontRegardless returned, without a turn of the loop: the buffer is
    // with the compositor before anything slow that follows.
    EXPECT_TRUE(first.hasContent());
    EXPECT_TRUE(second.hasContent());
    for (const char* output : {"HEADLESS-1", "HEADLESS-2"}) {
        // Taken without the roundtrip in photograph, which would send a buffer still waiting on
        // our side and so hide the very delay this check is for.
        const auto picture = sway_->screenshot(output);
        ASSERT_TRUE(picture) << output;
        EXPECT_EQ(picture->countOther(0x000000), 0u) << output << " not black before the loop turned";
    }
    ASSERT_TRUE(loop_.runUntil([&] { return first.hasContent() && second.hasContent(); }));
    EXPECT_TRUE(first.hasKeyboard());
    EXPECT_TRUE(second.hasKeyboard());
    for (const auto& [output, width, height] :
         std::vector<std::tuple<std::string, int, int>>{{"HEADLESS-1", 640, 480}, {"HEADLESS-2", 800, 600}}) {
        const auto picture = photograph(output);
        ASSERT_TRUE(picture) << output;
        EXPECT_EQ(picture->width, width);
        EXPECT_EQ(picture->height, height);
        EXPECT_EQ(picture->countOther(0x000000), 0u) << output;
    }

    // One output uncovered: the other cover lets the keyboard go, so typing there works.
    panels[1]->close();
    // The cover on the other output has to react too: with HEADLESS-2 open, not every output is
    // covered and neither panel may keep the keyboard.
    loop_.runUntil([&] { return !second.hasKeyboard(); }, 1s);
    EXPECT_FALSE(first.hasKeyboard());
    EXPECT_FALSE(second.isShown());
    const auto uncovered = photograph("HEADLESS-2");
    ASSERT_TRUE(uncovered);
    EXPECT_EQ(uncovered->at(400, 10), 0xff0000u);
    // Row 300 is below the panel, so this shows that the desktop is visible again and not just the
    // top layer.
    EXPECT_EQ(uncovered->at(400, 300), HeadlessSway::background);
    const auto stillCovered = photograph("HEADLESS-1");
    ASSERT_TRUE(stillCovered);
    EXPECT_EQ(stillCovered->countOther(0x000000), 0u);

    // Shown again: a new surface, black again, and the keyboard back on both.
    panels[1]->orderFrontRegardless();
    ASSERT_TRUE(loop_.runUntil([&] { return second.hasContent(); }));
    EXPECT_TRUE(first.hasKeyboard());
    EXPECT_TRUE(second.hasKeyboard());

    // A new output is not covered: the covers let the keyboard go at once, before any apply.
    ASSERT_EQ(sway_->swaymsg({"create_output"}).status, 0);
    // Three screens and two covers: the condition that all are covered is broken although neither
    // cover has changed.
    ASSERT_TRUE(waitForScreens(3));
    EXPECT_FALSE(first.hasKeyboard());
    EXPECT_FALSE(second.hasKeyboard());

    panels.clear();
    const auto after = photograph("HEADLESS-1");
    ASSERT_TRUE(after);
    // Compares with the pixel photographed before the covers came, so the terminal's own colour
    // doesn't have to be known.
    EXPECT_EQ(after->at(320, 240), before->at(320, 240)) << "the terminal is not back";
}

TEST_F(WaylandServer, ScaledOutputIsCoveredInItsOwnPixels)
{
    auto& windows = open().waylandWindowServer();
    ASSERT_TRUE(waitForScreens(2));
    ASSERT_EQ(sway_->swaymsg({"output", "HEADLESS-2", "scale", "2"}).status, 0);
    // Logical points in the frame: 800 by 600 pixels at scale 2.
    ASSERT_TRUE(loop_.runUntil([&] { return windows.screens()[1].frame == Rect{640, 0, 400, 300}; }));
    int taken = 0;
    const auto screen = windows.screens()[1];
    // The panel and the view are measured in points, 400 by 300. The backend has to supply the 800
    // by 600 pixels, and a cover drawn without the scale would show up in the count of other
    // colours.
    auto panel = windows.createPanel(coverSettings(screen.frame),
                                     std::make_unique<BlackView>(Rect{0, 0, 400, 300}, &taken));
    panel->orderFrontRegardless();
    const auto picture = photograph("HEADLESS-2");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 800);
    EXPECT_EQ(picture->height, 600);
    EXPECT_EQ(picture->countOther(0x000000), 0u);
    // A buffer that does not fit its scale is a protocol error that ends the connection.
    EXPECT_TRUE(backend_->connection().roundtrip());
    EXPECT_FALSE(backend_->connection().isLost());
}

TEST_F(WaylandServer, PointerOverACoverIsHiddenAndItsClicksAndScrollsStopThere)
{
    auto& windows = open().waylandWindowServer();
    ASSERT_TRUE(waitForScreens(2));
    // The layout is 1440 by 600; the pointer parks in the middle of HEADLESS-1.
    testing::VirtualPointer pointer(sway_->display(), 1440, 600);
    pointer.moveTo(320, 240);
    const auto drawn = photograph("HEADLESS-1");
    ASSERT_TRUE(drawn);
    // Without a cover sway draws its pointer there: the check below can see one.
    ASSERT_GT(drawn->countOther(HeadlessSway::background), 0u);

    int taken = 0;
    const auto screen = windows.screens()[0];
    auto panel = windows.createPanel(
        coverSettings(screen.frame),
        std::make_unique<BlackView>(Rect{0, 0, screen.frame.width, screen.frame.height}, &taken));
    panel->orderFrontRegardless();
    auto* cover = dynamic_cast<WaylandCoverPanel*>(panel.get());
    ASSERT_NE(cover, nullptr);
    ASSERT_TRUE(loop_.runUntil([&] { return cover->hasContent(); }));
    // The pointer has not moved since the cover came: hidden all the same.
    const auto hidden = photograph("HEADLESS-1");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->countOther(0x000000), 0u) << "the pointer is drawn over the cover";

    pointer.click(testing::VirtualPointer::left);
    pointer.click(testing::VirtualPointer::right);
    pointer.scroll();
    // Two presses and one scroll make 3. The releases that belong to the clicks are not counted by
    // the view.
    EXPECT_TRUE(loop_.runUntil([&] { return taken == 3; })) << taken;
    pointer.moveTo(100, 100);
    // Moving within the cover must not bring the pointer back, so the whole picture is checked
    // again and not just the new position.
    const auto moved = photograph("HEADLESS-1");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->countOther(0x000000), 0u);
}

TEST_F(WaylandNestedServer, CoverOfARemovedOutputGoesWithIt)
{
    auto& windows = open().waylandWindowServer();
    ASSERT_TRUE(waitForScreens(2));
    int taken = 0;
    const auto screen = windows.screens()[1];
    auto panel = windows.createPanel(
        coverSettings(screen.frame),
        std::make_unique<BlackView>(Rect{0, 0, screen.frame.width, screen.frame.height}, &taken));
    panel->orderFrontRegardless();
    auto* coverPanel = dynamic_cast<WaylandCoverPanel*>(panel.get());
    ASSERT_NE(coverPanel, nullptr);
    WaylandCoverPanel& cover = *coverPanel;
    ASSERT_TRUE(loop_.runUntil([&] { return cover.hasContent(); }));
    EXPECT_EQ(windows.coverSurfaces().size(), 1u);
    ASSERT_TRUE(sway_->removeOutput("WL-2"));
    // Both are awaited, the screen leaving the list and the cover giving up its surface. The panel
    // object itself stays with the test, which is why it can still be closed below.
    ASSERT_TRUE(loop_.runUntil([&] { return windows.screens().size() == 1 && cover.surface() == nullptr; }));
    EXPECT_TRUE(windows.coverSurfaces().empty());
    EXPECT_FALSE(cover.hasKeyboard());
    // Closing a panel whose surface went already is harmless.
    panel->close();
    EXPECT_FALSE(cover.isShown());
}

// ---- Idle -------------------------------------------------------------------------------

TEST_F(WaylandServer, IdleInhibitorHoldsSwayidleOffOnOurSurfaceAndOnACover)
{
    WaylandDisplayServer& backend = open();
    ASSERT_TRUE(waitForScreens(2));
    platform::DisplayIdleInhibitor* inhibitor = backend.displayIdleInhibitor();
    ASSERT_NE(inhibitor, nullptr);
    WaylandIdleInhibitor& idle = backend.idleInhibitor();
    // Held twice, and the holds are counted. The end of the test needs two releases to undo this.
    ASSERT_TRUE(inhibitor->hold());
    ASSERT_TRUE(inhibitor->hold());
    // No cover is up yet, and an inhibitor has to belong to a surface, so the backend makes one of
    // its own.
    EXPECT_TRUE(idle.hasOwnSurface());
    EXPECT_NE(idle.inhibitedSurface(), nullptr);
    // Sway must know the inhibitor before swayidle starts counting, or the first timeout could run
    // out unhindered.
    backend.connection().roundtrip();

    // swayidle as the user, with a one-second timeout that leaves a file behind.
    const std::filesystem::path fired = sway_->folder() / "shots" / "idle";
    // Starts swayidle in a session of its own, so its process group has the same number as the
    // process. A forked child leads no group, so setsid has no need to fork again and the pid from
    // fork stays the right one.
    std::vector<std::string> argv{"setsid"};
    for (auto& word : sway_->asUser({"swayidle", "-w", "timeout", "1", "touch " + fired.string()})) {
        argv.push_back(std::move(word));
    }
    const pid_t swayidle = ::fork();
    if (swayidle == 0) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::dup2(null, 2);
        testing::execIn(sway_->home(), argv);
    }
    // Ends swayidle's group (it is a session leader of its own), also when a check fails.
    struct Reaper {
        explicit Reaper(pid_t process) : pid(process) {}
        Reaper(const Reaper&) = delete;
        Reaper& operator=(const Reaper&) = delete;
        ~Reaper()
        {
            ::kill(-pid, SIGTERM);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        pid_t pid;
    } reaper{swayidle};

    // Three timeouts' worth: idle must not be reached, first on our own surface…
    loop_.runUntil([] { return false; }, 3s);
    EXPECT_FALSE(std::filesystem::exists(fired)) << "idle reached while held on our own surface";

    // …then on a cover, which takes the inhibitor over.
    int taken = 0;
    auto& windows = backend.waylandWindowServer();
    const auto screen = windows.screens()[0];
    auto panel = windows.createPanel(
        coverSettings(screen.frame),
        std::make_unique<BlackView>(Rect{0, 0, screen.frame.width, screen.frame.height}, &taken));
    panel->orderFrontRegardless();
    auto* coverPanel = dynamic_cast<WaylandCoverPanel*>(panel.get());
    ASSERT_NE(coverPanel, nullptr);
    WaylandCoverPanel& cover = *coverPanel;
    ASSERT_TRUE(loop_.runUntil([&] { return cover.hasContent(); }));
    // The inhibitor follows what is visible: the protocol lets a compositor ignore it on a surface
    // that is covered up. The cover now carries it, and the backend's own surface is given up.
    EXPECT_EQ(idle.inhibitedSurface(), cover.surface());
    EXPECT_FALSE(idle.hasOwnSurface());
    loop_.runUntil([] { return false; }, 3s);
    EXPECT_FALSE(std::filesystem::exists(fired)) << "idle reached while held on a cover";

    // The cover goes while idle is still held: the inhibitor moves back to our own surface.
    // That one is new and may reuse the freed cover's address: what counts is that it is ours.
    panel->close();
    // Checked without a turn of the loop, because the inhibitor has to move as part of closing the
    // cover, with no gap in which idle could be reached.
    EXPECT_TRUE(idle.hasOwnSurface());
    EXPECT_NE(idle.inhibitedSurface(), nullptr);
    EXPECT_EQ(idle.inhibitedSurface(), idle.ownSurface());

    // Nested: one release keeps it held; the second lets idle come.
    inhibitor->release();
    // Two holds less one release leaves one, so the inhibitor must still be in place.
    EXPECT_EQ(idle.holds(), 1);
    EXPECT_NE(idle.inhibitedSurface(), nullptr);
    inhibitor->release();
    EXPECT_EQ(idle.inhibitedSurface(), nullptr);
    // Shows that swayidle was running and able to create the file. Without this, the two earlier
    // checks that the file is missing would also pass if swayidle had never started.
    EXPECT_TRUE(loop_.runUntil([&] { return std::filesystem::exists(fired); }, 10s)) << "idle never came";
}

// ---- Connection -------------------------------------------------------------------------

TEST_F(WaylandServer, LostConnectionIsReportedOnceInALaterTurn)
{
    WaylandDisplayServer& backend = open();
    int lost = 0;
    backend.setConnectionLostHandler([&] { ++lost; });
    sway_->stop();
    ASSERT_TRUE(loop_.runUntil([&] { return lost > 0; }));
    // Keeps the loop turning after the first report, so that a second one would have time to
    // arrive before the count is checked.
    loop_.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(backend.connection().isLost());
    EXPECT_FALSE(backend.connection().roundtrip());
    // Nothing is read any more, and nothing breaks when the backend is used or goes.
    backend.flush();
    // With the connection gone no inhibitor can be made, and hold says so by returning false.
    EXPECT_FALSE(backend.idleInhibitor().hold());
}

TEST(WaylandOpen, SentencesWhenThereIsNoNativeBackend)
{
    PollMainLoop loop;
    const testing::Account* none = nullptr;
    static_cast<void>(none);
    {
        auto opened = WaylandDisplayServer::open(loop, {"", std::string(), nullptr, std::nullopt});
        ASSERT_TRUE(std::holds_alternative<std::string>(opened));
        EXPECT_EQ(std::get<std::string>(opened), "No Wayland compositor is named in WAYLAND_DISPLAY.");
    }
    {
        auto opened = WaylandDisplayServer::open(
            loop, {"/nonexistent/wayland-9", std::string(), nullptr, std::nullopt});
        ASSERT_TRUE(std::holds_alternative<std::string>(opened));
        // Compares the beginning only, as the rest of the sentence is the reason for the failure
        // and can differ between systems.
        EXPECT_TRUE(std::get<std::string>(opened).starts_with(
            "Couldn’t connect to the Wayland compositor “/nonexistent/wayland-9”: "))
            << std::get<std::string>(opened);
    }
    // A failed open must leave nothing registered on the caller's loop, which lives on without a
    // backend.
    EXPECT_EQ(loop.watchCount(), 0u);
}

TEST(WaylandOpen, CompositorWithoutLayerShellIsRefusedWithoutIdleInhibitionHasNone)
{
    const lumerest::testing::TempFolder folder;
    // Both compositors use this path one after the other. The blocks make sure that the first is
    // gone before the second listens there.
    const auto socket = folder.path() / "wayland-minimal";
    PollMainLoop loop;
    {
        // Offers what drawing needs and idle inhibition, but no layer shell, so the refusal can be
        // put down to that one global.
        const testing::MinimalCompositor compositor(
            socket, {&wl_compositor_interface, &wl_shm_interface, &zwp_idle_inhibit_manager_v1_interface});
        auto opened =
            WaylandDisplayServer::open(loop, {socket.c_str(), std::string(), nullptr, std::nullopt});
        ASSERT_TRUE(std::holds_alternative<std::string>(opened));
        EXPECT_EQ(std::get<std::string>(opened),
                  "The Wayland compositor offers no layer shell (zwlr_layer_shell_v1), "
                  "so Lumerest can’t cover its screens natively.");
        // Everything it opened on the way is closed again.
        EXPECT_EQ(loop.watchCount(), 0u);
    }
    {
        const testing::MinimalCompositor compositor(
            socket, {&wl_compositor_interface, &wl_shm_interface, &zwlr_layer_shell_v1_interface});
        auto opened =
            WaylandDisplayServer::open(loop, {socket.c_str(), std::string(), nullptr, std::nullopt});
        // Layer shell is required and idle inhibition is not: without the latter the backend opens
        // all the same.
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WaylandDisplayServer>>(opened));
        auto& backend = *std::get<std::unique_ptr<WaylandDisplayServer>>(opened);
        // A null pointer tells the application that there is no inhibitor to use. The backend's
        // own object still exists and answers hold with false.
        EXPECT_EQ(backend.displayIdleInhibitor(), nullptr);
        EXPECT_FALSE(backend.idleInhibitor().hold());
        // The compositor announces no output, so there are no screens and no main screen whose
        // visible frame could be given.
        EXPECT_TRUE(backend.windowServer().screens().empty());
        EXPECT_EQ(backend.windowServer().mainScreenVisibleFrame(), std::nullopt);
    }
}

} // namespace
} // namespace lumerest::wayland
