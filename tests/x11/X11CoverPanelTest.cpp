/*
 * Checks cover windows on an X server by what the server itself reports. Two connections take
 * part: x_ serves the code under test, while other_ plays other programs, reading the window tree,
 * properties and pixels and putting rival windows in the way. Panels come from the X11WindowServer
 * that SetUp builds. Raising a covered panel again normally happens as the event loop turns, and
 * so does giving back the focus, so tests pump the loop before they look. Later tests add a lock
 * state, a screen saver property and a small window manager played by other_.
 */
#include "Lumerest/DisplayController.h"
#include "platform/PlatformWords.h"
#include "platform/x11/X11ScreenSaverStatus.h"
#include "platform/x11/X11WindowServer.h"
#include "tests/support/X11TestSupport.h"

#include <xcb/xfixes.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace lumerest::x11 {
namespace {

using lumerest::testing::pumpFor;
using lumerest::testing::pumpUntil;
using platform::EventType;
using platform::Rect;

// The first test finds the controller's cover by comparing window names with this text, so it has
// to match the label the controller sets word for word.
const std::string coverLabel =
    "Blacked-out display. Press Super Escape, or Ctrl Alt Super N, to restore all displays.";

// A content view that records what reaches it, with the cover's black fill and empty cursor.
class RecordingView final : public platform::View {
public:
    // Keeps a reference, so the vector must outlive the view. The tests declare it before the
    // cover, which makes it go last.
    explicit RecordingView(std::vector<EventType>& events) : View({}), events_(events) {}
    void drawRect(const Rect& dirty, platform::Graphics& graphics) override
    {
        graphics.setFill(platform::Color::black);
        graphics.fillRect(dirty, platform::CompositingOperation::sourceOver);
    }
    void resetCursorRects(platform::CursorRects& rects) override
    {
        // The cursor area is the whole view, with an image of 16 by 16 pixels that nothing was
        // drawn into and its hot spot at the corner. The pointer test reads these numbers back
        // from the server.
        rects.addCursorRect(bounds(), platform::Cursor{platform::Image{{16, 16}}, {0, 0}});
    }
    platform::EventDisposition handleEvent(EventType type) override
    {
        events_.push_back(type);
        return platform::EventDisposition::handled;
    }

private:
    std::vector<EventType>& events_;
};

class LinuxCoverPanelTest : public lumerest::testing::X11Test {
protected:
    // The server works on the connection and the loop that the base class sets up, so it is built
    // after them and, in TearDown, destroyed before them.
    void SetUp() override
    {
        X11Test::SetUp();
        server = std::make_unique<X11WindowServer>(*x_, *loop_);
    }
    void TearDown() override
    {
        server.reset();
        X11Test::TearDown();
    }

    // The settings of a cover as the tests need it. Without deferral the window exists from the
    // start, so window() can be read before the panel is first shown. Not releasing it on close
    // lets a closed cover be shown again.
    [[nodiscard]] static platform::PanelSettings coverSettings(const Rect& frame)
    {
        platform::PanelSettings settings;
        settings.contentRect = frame;
        settings.styleMask = platform::StyleMask::nonactivatingPanel;
        settings.defer = false;
        settings.backgroundColor = platform::Color::black;
        settings.hasShadow = false;
        settings.releasedWhenClosed = false;
        settings.level = platform::WindowLevel::screenSaver;
        settings.accessibilityLabel = coverLabel;
        return settings;
    }

    std::unique_ptr<X11CoverPanel> makeCover(const Rect& frame, std::vector<EventType>& events,
                                               bool releasedWhenClosed = false)
    {
        auto settings = coverSettings(frame);
        settings.releasedWhenClosed = releasedWhenClosed;
        auto panel = server->createPanel(settings, std::make_unique<RecordingView>(events));
        // The tests read window() and raiseCount(), which need the concrete panel type.
        return std::unique_ptr<X11CoverPanel>(dynamic_cast<X11CoverPanel*>(panel.release()));
    }

    // The root's children, bottom to top.
    [[nodiscard]] std::vector<xcb_window_t> stack() const
    {
        // X lists the children of a window in stacking order with the topmost last, which onTop
        // relies on.
        auto* tree = xcb_query_tree_reply(other(), xcb_query_tree(other(), other_->root()), nullptr);
        std::vector<xcb_window_t> children(xcb_query_tree_children(tree),
                                           xcb_query_tree_children(tree) + xcb_query_tree_children_length(tree));
        // An xcb reply is allocated with malloc and belongs to the caller. The children were
        // copied out above, so nothing points into it any more.
        std::free(tree);
        return children;
    }

    // Accepts a property of whatever type, since WM_NAME and _NET_WM_NAME may be stored with
    // different ones. The length 1024 counts units of four bytes, so up to 4096 bytes are read. A
    // property that is not set gives an empty string.
    [[nodiscard]] std::string textProperty(xcb_window_t window, const std::string& name) const
    {
        auto* reply = xcb_get_property_reply(
            other(), xcb_get_property(other(), 0, window, other_->atom(name), XCB_ATOM_ANY, 0, 1024), nullptr);
        std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return text;
    }

    // For properties stored as 32-bit values, whether atoms, windows or numbers. The reply gives
    // its length in bytes, hence the division by 4: a reply of 12 bytes has three values.
    [[nodiscard]] std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property) const
    {
        auto* reply =
            xcb_get_property_reply(other(), xcb_get_property(other(), 0, window, property, XCB_ATOM_ANY, 0, 64), nullptr);
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        std::vector<std::uint32_t> result(values, values + xcb_get_property_value_length(reply) / 4);
        std::free(reply);
        return result;
    }

    // Looks at direct children of the root and returns the first match from the bottom up. Windows
    // without a name read as empty and so do not match the label.
    [[nodiscard]] std::optional<xcb_window_t> windowNamed(const std::string& name) const
    {
        for (const xcb_window_t window : stack()) {
            if (textProperty(window, "_NET_WM_NAME") == name) {
                return window;
            }
        }
        return std::nullopt;
    }

    [[nodiscard]] bool exists(xcb_window_t window) const
    {
        auto* reply = xcb_get_window_attributes_reply(other(), xcb_get_window_attributes(other(), window), nullptr);
        std::free(reply);
        return reply != nullptr;
    }

    // A window the server no longer knows gives no reply and counts as unmapped.
    [[nodiscard]] std::uint8_t mapState(xcb_window_t window) const
    {
        auto* reply = xcb_get_window_attributes_reply(other(), xcb_get_window_attributes(other(), window), nullptr);
        const std::uint8_t state = reply ? reply->map_state : std::uint8_t{XCB_MAP_STATE_UNMAPPED};
        std::free(reply);
        return state;
    }

    // The position is relative to the parent window: screen coordinates for a child of the root,
    // but coordinates inside the cover for the cover's own child. The window must exist.
    [[nodiscard]] Rect geometry(xcb_window_t window) const
    {
        auto* reply = xcb_get_geometry_reply(other(), xcb_get_geometry(other(), window), nullptr);
        const Rect rect{static_cast<double>(reply->x), static_cast<double>(reply->y),
                        static_cast<double>(reply->width), static_cast<double>(reply->height)};
        std::free(reply);
        return rect;
    }

    // One pixel of the screen as it shows now.
    [[nodiscard]] std::uint32_t pixelAt(std::int16_t x, std::int16_t y) const
    {
        auto* reply = xcb_get_image_reply(
            other(), xcb_get_image(other(), XCB_IMAGE_FORMAT_Z_PIXMAP, other_->root(), x, y, 1, 1, 0xffffffff),
            nullptr);
        // Stays in place when the pixel could not be read. A pixel that was read has at most 24
        // bits after the mask below, so the two cannot be confused.
        std::uint32_t pixel = 0xdeadbeef;
        if (reply != nullptr && xcb_get_image_data_length(reply) >= 4) {
            std::memcpy(&pixel, xcb_get_image_data(reply), 4);
            // The top byte of a 32-bit pixel may hold anything on a screen of depth 24. Without
            // it, black compares equal to 0.
            pixel &= 0xffffff;
        }
        std::free(reply);
        return pixel;
    }

    // A window of another program, mapped at once.
    xcb_window_t otherWindow(const Rect& frame, bool overrideRedirect, std::uint32_t events = 0) const
    {
        const xcb_window_t window = xcb_generate_id(other());
        // The server assigns these values to the mask bits from the lowest up, so their order is
        // fixed: background pixel, override redirect, event mask.
        const std::uint32_t values[] = {other_->screen().white_pixel, overrideRedirect ? 1u : 0u, events};
        xcb_create_window(other(), XCB_COPY_FROM_PARENT, window, other_->root(), static_cast<std::int16_t>(frame.x),
                          static_cast<std::int16_t>(frame.y), static_cast<std::uint16_t>(frame.width),
                          static_cast<std::uint16_t>(frame.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                          values);
        xcb_map_window(other(), window);
        other_->sync();
        return window;
    }

    [[nodiscard]] bool onTop(xcb_window_t window) const
    {
        const auto children = stack();
        return !children.empty() && children.back() == window;
    }

    std::unique_ptr<X11WindowServer> server;
};

TEST_F(LinuxCoverPanelTest, TheControllersCoverIsAnUnmanagedBlackWindowNamedForAssistiveTechnology)
{
    // The monitor is the right half of the top area, x from 960 to 1919 and y from 0 to 539. The
    // point 1400, 300 lies on it and 100, 300 does not.
    setMonitor("HDMI-1", 960, 0, 960, 540);
    // A white desktop, so black shows only where a cover is.
    const std::uint32_t white = other_->screen().white_pixel;
    xcb_change_window_attributes(other(), other_->root(), XCB_CW_BACK_PIXEL, &white);
    // Setting a background does not repaint anything. Clearing with width and height 0 reaches to
    // the window's edges and so turns the whole root white.
    xcb_clear_area(other(), 0, other_->root(), 0, 0, 0, 0);
    other_->sync();
    // Without this check, a desktop that was black from the start would let the test pass without
    // a cover.
    ASSERT_NE(pixelAt(1400, 300), 0u);
    DisplayController controller(*server, platform::PlatformWords::linuxDesktop());
    // A display is identified here by the atom of its output name.
    const DisplayID id = other_->atom("HDMI-1");
    controller.apply({id});
    settle();
    // No turn of the loop yet: nothing has drawn, the server painted the background.
    const auto cover = windowNamed(coverLabel);
    ASSERT_TRUE(cover.has_value()) << "no window carries the label";
    EXPECT_TRUE(onTop(*cover));
    EXPECT_EQ(pixelAt(1400, 300), 0u) << "not black before any redraw";
    EXPECT_NE(pixelAt(100, 300), 0u) << "the uncovered monitor is black too";

    auto* attributes =
        xcb_get_window_attributes_reply(other(), xcb_get_window_attributes(other(), *cover), nullptr);
    ASSERT_NE(attributes, nullptr);
    EXPECT_EQ(attributes->override_redirect, 1);
    EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_VIEWABLE);
    std::free(attributes);
    EXPECT_EQ(geometry(*cover), (Rect{960, 0, 960, 540}));
    EXPECT_EQ(textProperty(*cover, "WM_NAME"), coverLabel);
    // The first word of WM_HINTS holds flags, and bit 0 says that the second word, the input
    // field, is valid. The flag set with input 0 tells a window manager not to give the window the
    // keyboard focus; without the flag the 0 would mean nothing.
    const auto hints = cardinals(*cover, XCB_ATOM_WM_HINTS);
    ASSERT_GE(hints.size(), 2u);
    EXPECT_EQ(hints[0] & 1u, 1u) << "no input hint";
    EXPECT_EQ(hints[1], 0u) << "the cover asks for the keyboard focus";
    EXPECT_EQ(cardinals(*cover, other_->atom("_NET_WM_WINDOW_TYPE")),
              std::vector<std::uint32_t>{other_->atom("_NET_WM_WINDOW_TYPE_NOTIFICATION")});

    controller.removeAll();
    settle();
    // Both outcomes are fine, a window that is gone or one that is merely unmapped. The map state
    // is asked for only when the label was still found.
    EXPECT_FALSE(windowNamed(coverLabel).has_value() && mapState(*cover) == XCB_MAP_STATE_VIEWABLE);
    EXPECT_NE(pixelAt(1400, 300), 0u);
}

TEST_F(LinuxCoverPanelTest, ThePointerOverACoverIsAnEmptySixteenPixelCursor)
{
    std::vector<EventType> events;
    auto cover = makeCover({100, 100, 400, 300}, events);
    cover->orderFrontRegardless();
    settle();
    // The XFixes protocol wants a client to announce its version before it makes other requests.
    auto* version = xcb_xfixes_query_version_reply(other(), xcb_xfixes_query_version(other(), 4, 0), nullptr);
    ASSERT_NE(version, nullptr);
    std::free(version);

    // Moves the pointer and returns the image of the cursor that then applies. The caller frees
    // the reply.
    const auto cursorAt = [&](std::int16_t x, std::int16_t y) {
        fake(XCB_MOTION_NOTIFY, 0, x, y);
        return xcb_xfixes_get_cursor_image_reply(other(), xcb_xfixes_get_cursor_image(other()), nullptr);
    };
    auto* over = cursorAt(300, 250);
    ASSERT_NE(over, nullptr);
    EXPECT_EQ(over->width, 16);
    EXPECT_EQ(over->height, 16);
    EXPECT_EQ(over->xhot, 0);
    EXPECT_EQ(over->yhot, 0);
    const std::uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(over);
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(over);
    // Cursor pixels have alpha in the top byte, and 0 there means fully transparent whatever the
    // colour is.
    EXPECT_TRUE(std::all_of(pixels, pixels + count, [](std::uint32_t argb) { return (argb >> 24) == 0; }))
        << "a cursor pixel shows";
    std::free(over);

    // The cover spans x 100 to 499 and y 100 to 399, so this point is well outside. At least one
    // opaque pixel shows that the empty cursor belongs to the cover and not to the whole screen.
    auto* outside = cursorAt(800, 800);
    ASSERT_NE(outside, nullptr);
    const std::uint32_t* shown = xcb_xfixes_get_cursor_image_cursor_image(outside);
    EXPECT_TRUE(std::any_of(shown, shown + xcb_xfixes_get_cursor_image_cursor_image_length(outside),
                            [](std::uint32_t argb) { return (argb >> 24) != 0; }))
        << "the pointer is hidden outside the cover too";
    std::free(outside);
}

TEST_F(LinuxCoverPanelTest, ClicksAndScrollsReachTheViewAndNothingBelow)
{
    // This window asks for button events itself, so a click that passed through the cover would
    // really arrive on the other connection. It is mapped first and so ends up below.
    const xcb_window_t below = otherWindow({0, 0, 600, 600}, true, XCB_EVENT_MASK_BUTTON_PRESS |
                                                                    XCB_EVENT_MASK_BUTTON_RELEASE);
    std::vector<EventType> events;
    auto cover = makeCover({0, 0, 600, 600}, events);
    cover->orderFrontRegardless();
    settle();
    fake(XCB_MOTION_NOTIFY, 0, 300, 300);
    // Eight buttons give sixteen X events but twelve events for the view: buttons 4 to 7 are
    // scroll steps, which count on the press and say nothing on the release. Buttons 2 and 8 both
    // become otherMouse events.
    for (const std::uint8_t button : std::vector<std::uint8_t>{1, 3, 2, 4, 5, 6, 7, 8}) {
        fake(XCB_BUTTON_PRESS, button);
        fake(XCB_BUTTON_RELEASE, button);
    }
    const std::vector<EventType> expected{EventType::leftMouseDown,  EventType::leftMouseUp,
                                          EventType::rightMouseDown, EventType::rightMouseUp,
                                          EventType::otherMouseDown, EventType::otherMouseUp,
                                          EventType::scrollWheel,    EventType::scrollWheel,
                                          EventType::scrollWheel,    EventType::scrollWheel,
                                          EventType::otherMouseDown, EventType::otherMouseUp};
    // Waits for the number and not for equality, so that a wrong order shows up in the comparison
    // below with both lists printed.
    ASSERT_TRUE(pumpUntil([&] { return events.size() >= expected.size(); })) << events.size();
    EXPECT_EQ(events, expected);
    int belowGot = 0;
    while (xcb_generic_event_t* event = xcb_poll_for_event(other())) {
        // The top bit marks events sent by another client and is removed to get the plain type.
        const std::uint8_t type = event->response_type & 0x7f;
        belowGot += (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) ? 1 : 0;
        std::free(event);
    }
    EXPECT_EQ(belowGot, 0) << "a window below the cover got a click";
    static_cast<void>(below);
}

// Override redirect windows bypass a window manager, so both kinds must be noticed as intruders.
struct CoveringCase {
    const char* label;
    bool overrideRedirect;
    // Restacked to the top after being mapped below the cover, instead of mapped above it.
    bool restackedLater;
};

class CoveredAgain : public LinuxCoverPanelTest, public ::testing::WithParamInterface<CoveringCase> {};

TEST_P(CoveredAgain, ACoverComesBackOnTopOfAWindowPutAboveIt)
{
    std::vector<EventType> events;
    xcb_window_t intruder = XCB_WINDOW_NONE;
    if (GetParam().restackedLater) {
        // Mapped before the cover exists, so it starts out below. The restack further down then
        // lifts it without a new map, which means the cover must also react to changes in
        // stacking.
        intruder = otherWindow({50, 50, 200, 200}, GetParam().overrideRedirect);
    }
    auto cover = makeCover({0, 0, 1920, 1080}, events);
    cover->orderFrontRegardless();
    settle();
    ASSERT_TRUE(onTop(cover->window()));
    pumpFor(std::chrono::milliseconds(150)); // past the raise interval
    if (GetParam().restackedLater) {
        const std::uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(other(), intruder, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        other_->sync();
    } else {
        static_cast<void>(otherWindow({50, 50, 200, 200}, GetParam().overrideRedirect));
    }
    // The loop has not turned since the intruder went up, so the cover has had no chance to
    // answer. This proves that the intruder really was above it.
    ASSERT_FALSE(onTop(cover->window()));
    EXPECT_TRUE(pumpUntil([&] { return onTop(cover->window()); }, std::chrono::seconds(2)));
}

INSTANTIATE_TEST_SUITE_P(Intruders, CoveredAgain,
                         ::testing::Values(CoveringCase{"OverrideRedirectMapped", true, false},
                                           CoveringCase{"NormalWindowMapped", false, false},
                                           CoveringCase{"RaisedAbove", true, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(LinuxCoverPanelTest, ARaiseWarStaysAtTenRaisesASecond)
{
    std::vector<EventType> events;
    // Smaller than the cover on purpose: an override redirect window over the whole cover would be
    // taken for a possible lock screen, and the cover would not rise at all.
    const xcb_window_t rival = otherWindow({0, 0, 300, 300}, true);
    auto cover = makeCover({0, 0, 1920, 1080}, events);
    cover->orderFrontRegardless();
    // Taken after the cover was shown, so that only raises made during the contest are counted.
    const std::size_t before = cover->raiseCount();
    const auto start = std::chrono::steady_clock::now();
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    // The rival goes back on top about every 5 milliseconds, far more often than the cover may
    // answer. The pump in between gives the cover's events and timers their turn.
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(1)) {
        xcb_configure_window(other(), rival, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        other_->sync();
        pumpFor(std::chrono::milliseconds(5));
    }
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t raises = cover->raiseCount() - before;
    EXPECT_GE(raises, 5u) << "the cover gave up";
    // Uses the measured time because the last pump can run past the second. With 1.02 seconds the
    // limit is 11.2, so 11 raises pass and 12 fail; the extra one allows for a raise right at the
    // start.
    EXPECT_LE(static_cast<double>(raises), elapsed * 10 + 1) << "raised " << raises << " times in " << elapsed << " s";
    // Once the rival stops, the deferred raise still comes.
    EXPECT_TRUE(pumpUntil([&] { return onTop(cover->window()); }, std::chrono::seconds(1)));
}

TEST_F(LinuxCoverPanelTest, ARaiseWaitsWhileNothingIsAbove)
{
    std::vector<EventType> events;
    auto cover = makeCover({0, 0, 1920, 1080}, events);
    cover->orderFrontRegardless();
    pumpFor(std::chrono::milliseconds(150));
    const std::size_t before = cover->raiseCount();
    // Windows mapped and moved below the cover change nothing about it.
    const xcb_window_t low = otherWindow({0, 0, 100, 100}, true);
    const std::uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(other(), low, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    other_->sync();
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(onTop(cover->window()));
    // One raise is allowed for the moment the new window was above. More would mean that the cover
    // answers stacking changes that do not concern it, or its own raises.
    EXPECT_LE(cover->raiseCount() - before, 1u);
}

// A view on a light panel that paints the background, a black left half, then the background
// again over the left quarter.
class StripesView final : public platform::View {
public:
    StripesView() : View({}) {}
    void drawRect(const Rect& dirty, platform::Graphics& graphics) override
    {
        // On the panel of 400 pixels used below, black covers x 0 to 199 and the last fill x 0 to
        // 99. That leaves light at 50, black at 150 and light at 350, the three points the test
        // reads.
        const auto over = platform::CompositingOperation::sourceOver;
        graphics.setFill(platform::Color::windowBackground);
        graphics.fillRect(dirty, over);
        graphics.setFill(platform::Color::black);
        graphics.fillRect({0, 0, bounds().width / 2, bounds().height}, over);
        graphics.setFill(platform::Color::windowBackground);
        graphics.fillRect({0, 0, bounds().width / 4, bounds().height}, over);
    }
};

TEST_F(LinuxCoverPanelTest, AnExposedPanelShowsEveryFillAfterTheFirstThingDrawn)
{
    auto settings = coverSettings({0, 0, 400, 200});
    settings.backgroundColor = platform::Color::windowBackground;
    // The plain panel type is enough here, as the test looks at pixels alone.
    auto cover = server->createPanel(settings, std::make_unique<StripesView>());
    cover->orderFrontRegardless();
    // The loop handles the Expose (no round trip of ours before: it would queue the event
    // where the socket notifier does not see it).
    EXPECT_TRUE(pumpUntil([&] { return pixelAt(150, 100) == 0u; })) << "the black half is missing";
    // Right of the black half, so this is the first background fill. It gives the value to compare
    // the last fill with, without fixing the theme's colour in the test.
    const std::uint32_t light = pixelAt(350, 100);
    ASSERT_NE(light, 0u) << "the background is not light";
    // The background fill over black follows a drawn fill: left out, the black would stay. The
    // server may answer our reading between two fills of a drawing (and the view may draw more
    // than once), so wait until one reading shows both the black half and the last fill.
    EXPECT_TRUE(pumpUntil([&] { return pixelAt(150, 100) == 0u && pixelAt(50, 100) == light; }))
        << "the last fill was left out";
}

TEST_F(LinuxCoverPanelTest, FrameCloseAndDestructionReachTheWindow)
{
    std::vector<EventType> events;
    auto cover = makeCover({0, 0, 640, 480}, events);
    // Kept because the number is still needed after the panel object is gone.
    const xcb_window_t window = cover->window();
    cover->orderFrontRegardless();
    cover->setFrame({100, 50, 800, 600}, true);
    settle();
    EXPECT_EQ(geometry(window), (Rect{100, 50, 800, 600}));
    // The cursor area follows the new size.
    auto* tree = xcb_query_tree_reply(other(), xcb_query_tree(other(), window), nullptr);
    // The cover has exactly one child window, the one that carries the cursor. If it kept its old
    // size, the normal pointer would show over the part that was added.
    ASSERT_EQ(xcb_query_tree_children_length(tree), 1);
    EXPECT_EQ(geometry(xcb_query_tree_children(tree)[0]), (Rect{0, 0, 800, 600}));
    std::free(tree);

    // This panel is not released when closed: close only unmaps the window, and ordering it front
    // maps the same window again. The window is destroyed with the object.
    cover->close();
    settle();
    EXPECT_TRUE(exists(window));
    EXPECT_EQ(mapState(window), std::uint8_t{XCB_MAP_STATE_UNMAPPED});
    cover->orderFrontRegardless();
    settle();
    EXPECT_EQ(mapState(window), XCB_MAP_STATE_VIEWABLE);

    cover.reset();
    settle();
    EXPECT_FALSE(exists(window));
}

TEST_F(LinuxCoverPanelTest, AReleasedWhenClosedPanelIsDestroyedByItsClose)
{
    std::vector<EventType> events;
    auto cover = makeCover({0, 0, 640, 480}, events, true);
    const xcb_window_t window = cover->window();
    cover->orderFrontRegardless();
    cover->close();
    settle();
    // The server must have dropped the window while the panel object is still alive, since close
    // alone is meant to do it here.
    EXPECT_FALSE(exists(window));
    // Calls after that do nothing, also when the object goes.
    cover->orderFrontRegardless();
    cover->setFrame({0, 0, 10, 10}, true);
    // The number is cleared because the server may hand it out again, and a later call must not
    // reach a window that belongs to somebody else.
    EXPECT_EQ(cover->window(), static_cast<xcb_window_t>(XCB_WINDOW_NONE));
    cover.reset();
    EXPECT_FALSE(x_->hasError());
}

// ---- lock screens ----------------------------------------------------------------------------

struct LockScreenCase {
    // The last field is the expected outcome: whether the cover goes back on top of the window
    // described by the others.
    const char* label;
    Rect frame;
    bool overrideRedirect;
    bool sessionLocked;
    bool coverRises;
};

class LockScreens : public LinuxCoverPanelTest, public ::testing::WithParamInterface<LockScreenCase> {};

// The cover stays down while the session is locked, whatever appears, and it also stays down under
// an override redirect window that spans the whole cover. In other cases it rises as usual.
TEST_P(LockScreens, ACoverNeverRisesOverWhatMayBeALockScreen)
{
    const LockScreenCase& c = GetParam();
    std::vector<EventType> events;
    auto cover = makeCover({0, 0, 1920, 1080}, events);
    cover->orderFrontRegardless();
    settle();
    pumpFor(std::chrono::milliseconds(150)); // past the raise interval
    // Set before the window appears, since the cover decides when it sees the window go above it.
    server->setSessionLocked(c.sessionLocked);
    const std::size_t before = cover->raiseCount();

    const xcb_window_t window = otherWindow(c.frame, c.overrideRedirect);
    if (c.coverRises) {
        EXPECT_TRUE(pumpUntil([&] { return onTop(cover->window()); }, std::chrono::seconds(2)));
        return;
    }
    // Nothing can be waited for when no raise is expected, so the loop runs for twice the time
    // that is enough to get past the raise interval.
    pumpFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(onTop(window));
    // The count matters beside the stacking: a cover that rose and was covered again would look
    // right at the end.
    EXPECT_EQ(cover->raiseCount(), before);
}

// The frame from -10, -10 with 2000 by 1200 reaches 1990, 1190 and so contains the cover without
// matching it, which means containment is what counts. A height of 1000 leaves 80 rows of the
// cover free and is no lock screen. A managed window of full size is an ordinary fullscreen
// program.
INSTANTIATE_TEST_SUITE_P(
    Windows, LockScreens,
    ::testing::Values(LockScreenCase{"LockerOverTheWholeCover", {0, 0, 1920, 1080}, true, false, false},
                      LockScreenCase{"LockerOverTheWholeScreen", {-10, -10, 2000, 1200}, true, false, false},
                      LockScreenCase{"AnyWindowWhileLocked", {50, 50, 200, 200}, true, true, false},
                      LockScreenCase{"PartOfTheCover", {0, 0, 1920, 1000}, true, false, true},
                      LockScreenCase{"AManagedWindowOverTheWholeCover", {0, 0, 1920, 1080}, false, false, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(LinuxCoverPanelTest, AfterTheLockTheCoverRisesAgain)
{
    std::vector<EventType> events;
    auto cover = makeCover({0, 0, 1920, 1080}, events);
    cover->orderFrontRegardless();
    server->setSessionLocked(true);
    // Unlocking must clear the state fully. If the cover stayed held back, the window mapped below
    // would remain on top.
    server->setSessionLocked(false);
    pumpFor(std::chrono::milliseconds(150));
    static_cast<void>(otherWindow({50, 50, 200, 200}, true));
    EXPECT_TRUE(pumpUntil([&] { return onTop(cover->window()); }, std::chrono::seconds(2)));
}

TEST_F(LinuxCoverPanelTest, XscreensaversStatusPropertyIsFollowed)
{
    // The first value carries the state: LOCK and BLANK both count as active and 0 as not active.
    // The test expects nothing of the other two.
    const auto setStatus = [this](std::vector<std::uint32_t> values) {
        xcb_change_property(other(), XCB_PROP_MODE_REPLACE, other_->root(), other_->atom("_SCREENSAVER_STATUS"),
                            XCB_ATOM_INTEGER, 32, static_cast<std::uint32_t>(values.size()), values.data());
        other_->sync();
    };
    // Locked before the watcher starts: it says so as soon as it is asked.
    setStatus({other_->atom("LOCK"), 1000, 0});
    X11ScreenSaverStatus status(*x_);
    std::vector<bool> seen;
    status.setObserver([&seen](bool active) { seen.push_back(active); });
    // The observer is called from within setObserver, without a turn of the loop, so a program
    // started during a lock knows of it at once.
    EXPECT_EQ(seen, std::vector<bool>{true});

    setStatus({0, 1001, 0});
    // Waits for this change to be reported before making the next. Two changes in a row could
    // otherwise be read as one, since the event does not carry the new value.
    EXPECT_TRUE(pumpUntil([&] { return seen.size() == 2; }, std::chrono::seconds(2)));
    setStatus({other_->atom("BLANK"), 1002, 0});
    EXPECT_TRUE(pumpUntil([&] { return seen.size() == 3; }, std::chrono::seconds(2)));
    // xscreensaver gone: the property is deleted.
    xcb_delete_property(other(), other_->root(), other_->atom("_SCREENSAVER_STATUS"));
    other_->sync();
    EXPECT_TRUE(pumpUntil([&] { return seen.size() == 4; }, std::chrono::seconds(2)));
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
    // Without the property there is no screen saver to wait for, so the state must fall back to
    // not active instead of keeping the last BLANK.
    EXPECT_FALSE(status.isActive());
}

TEST_F(LinuxCoverPanelTest, APanelOutlivingTheServerDoesNothing)
{
    std::vector<EventType> events;
    auto cover = makeCover({0, 0, 640, 480}, events);
    cover->orderFrontRegardless();
    // The panel is owned by the test and not by the server, so it can outlive it. Its later calls
    // and its destruction must then do without the server.
    server.reset();
    cover->setFrame({0, 0, 100, 100}, true);
    cover->close();
    cover.reset();
    EXPECT_FALSE(x_->hasError());
}

// The focus before the covers comes back after the last one goes, even when something else
// took it meanwhile (a window manager focusing what is under the pointer).
class X11FocusAfterCovers : public LinuxCoverPanelTest, public ::testing::WithParamInterface<bool> {
protected:
    // A window of another program that can take the focus. It has to be mapped first, because X
    // refuses the focus to a window that is not viewable.
    [[nodiscard]] xcb_window_t topLevel()
    {
        const xcb_window_t window = xcb_generate_id(other());
        xcb_create_window(other(), XCB_COPY_FROM_PARENT, window, other_->root(), 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(other(), window);
        other_->sync();
        return window;
    }
    [[nodiscard]] xcb_window_t focus() const
    {
        auto* reply = xcb_get_input_focus_reply(other(), xcb_get_input_focus(other()), nullptr);
        const xcb_window_t window = reply->focus;
        std::free(reply);
        return window;
    }
    void setFocus(xcb_window_t window) const
    {
        // With the parent mode, the server moves the focus to the parent should this window go
        // away, so the focus is not lost.
        xcb_set_input_focus(other(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
        other_->sync();
    }
    // Plays a window manager that names itself and keeps _NET_ACTIVE_WINDOW.
    void becomeWindowManager(xcb_window_t active) const
    {
        // X lets one client at a time select this on the root, which is what makes it the window
        // manager. Messages sent to the root for the window manager then arrive on this
        // connection, where readRequests picks them up.
        const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        xcb_change_window_attributes(other(), other_->root(), XCB_CW_EVENT_MASK, &redirect);
        const xcb_window_t check = xcb_generate_id(other());
        xcb_create_window(other(), XCB_COPY_FROM_PARENT, check, other_->root(), -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t checkAtom = other_->atom("_NET_SUPPORTING_WM_CHECK");
        // The root and the check window both name the check window. That is how EWMH lets a client
        // tell a running window manager from a property left behind by one that has ended.
        for (const xcb_window_t on : {other_->root(), check}) {
            xcb_change_property(other(), XCB_PROP_MODE_REPLACE, on, checkAtom, XCB_ATOM_WINDOW, 32, 1,
                                &check);
        }
        xcb_change_property(other(), XCB_PROP_MODE_REPLACE, check, other_->atom("_NET_WM_NAME"),
                            other_->atom("UTF8_STRING"), 8, 4, "Test");
        xcb_change_property(other(), XCB_PROP_MODE_REPLACE, other_->root(),
                            other_->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &active);
        other_->sync();
    }
    // As the window manager does when the focus moves; returns once our connection has handed
    // out the change, so the covers' side has seen each value in turn.
    void setActive(xcb_window_t window)
    {
        const xcb_atom_t activeAtom = other_->atom("_NET_ACTIVE_WINDOW");
        // The change event does not contain the new window. If several changes were made without
        // waiting, a reader would find just the last one each time, and a step such as None before
        // the replacement would be missed.
        std::size_t seen = 0;
        const auto counting = x_->listen([&](const xcb_generic_event_t& event) {
            const auto& change = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            if ((event.response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change.atom == activeAtom) {
                ++seen;
            }
        });
        xcb_change_property(other(), XCB_PROP_MODE_REPLACE, other_->root(), activeAtom, XCB_ATOM_WINDOW, 32,
                            1, &window);
        other_->sync();
        ASSERT_TRUE(pumpUntil([&] { return seen > 0; }));
    }
    // Two windows, the first with the focus (and active, under the test's window manager when
    // the parameter asks for one): where the user types, and what comes out under the pointer.
    struct Desk {
        bool windowManager;
        xcb_window_t editor;
        xcb_window_t underPointer;
    };
    // Reads the test parameter, so it is for the TEST_P tests; the TEST_F test below calls
    // becomeWindowManager itself. The editor gets the focus before any cover is made, as the
    // covers must find it there when they go up.
    [[nodiscard]] Desk desk()
    {
        const Desk desk{GetParam(), topLevel(), topLevel()};
        setFocus(desk.editor);
        if (desk.windowManager) {
            becomeWindowManager(desk.editor);
        }
        return desk;
    }
    // The windows _NET_ACTIVE_WINDOW requests asked for, with their source indication.
    std::vector<std::pair<xcb_window_t, std::uint32_t>> activations;
    void readRequests()
    {
        const xcb_atom_t activeAtom = other_->atom("_NET_ACTIVE_WINDOW");
        // Empties the queue of the other connection and adds to activations, so a test clears that
        // list before a new phase. Other events are dropped.
        while (xcb_generic_event_t* event = xcb_poll_for_event(other())) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (message->type == activeAtom) {
                    // The first data word is the source indication of EWMH. The tests expect 2,
                    // the value for pagers and other tools that act for the user, which window
                    // managers tend to follow where they would refuse an ordinary program.
                    activations.emplace_back(message->window, message->data.data32[0]);
                }
            }
            std::free(event);
        }
    }
};

TEST_P(X11FocusAfterCovers, ComesBackToTheWindowThatHadIt)
{
    const Desk windows = desk();
    const bool windowManager = windows.windowManager;
    const xcb_window_t editor = windows.editor;
    const xcb_window_t underPointer = windows.underPointer;
    std::vector<EventType> events;
    auto left = makeCover({0, 0, 640, 480}, events);
    // Released by its close, unlike the left one, so the last cover to go is one whose window is
    // destroyed. That must count as the end of the blackout just as an unmapped cover does.
    auto right = makeCover({640, 0, 640, 480}, events, true);
    left->orderFrontRegardless();
    right->orderFrontRegardless();
    // Later in the blackout, something else takes the focus.
    settle();
    setFocus(underPointer);

    // Given back a little after the last cover went, not before.
    const auto longEnough = FocusKeeper::giveBackDelay * 3;
    left->close();
    settle();
    // Three times the delay is enough for a wrongly started timer to fire and be noticed.
    pumpFor(longEnough);
    readRequests();
    EXPECT_EQ(focus(), underPointer) << "given back while a cover is still up";
    EXPECT_TRUE(activations.empty());
    right->close();
    settle();
    readRequests();
    EXPECT_TRUE(activations.empty()) << "given back within the close";
    // With a window manager, the focus is asked for by message, and the one played here never acts
    // on it, so the request itself is what to look for. Without one, the covers' side sets the
    // input focus directly and the server can be asked.
    const auto givenBack = [&] {
        readRequests();
        return windowManager ? !activations.empty() : focus() == editor;
    };
    ASSERT_TRUE(pumpUntil(givenBack));
    if (windowManager) {
        EXPECT_EQ(activations, (std::vector<std::pair<xcb_window_t, std::uint32_t>>{{editor, 2}}));
    }

    // A blackout again before the focus came back: given back once, when its covers go.
    setFocus(editor);
    if (windowManager) {
        // The covers take the window to remember from _NET_ACTIVE_WINDOW when there is a window
        // manager, so setting the input focus alone would not be enough.
        setActive(editor);
    }
    activations.clear();
    // The close in the middle starts the delay and the next line shows the cover again before it
    // has passed. The focus must not be given back while the second blackout lasts, and the window
    // to return to is still the editor.
    left->orderFrontRegardless();
    left->close();
    left->orderFrontRegardless();
    settle();
    setFocus(underPointer);
    pumpFor(longEnough);
    readRequests();
    EXPECT_TRUE(activations.empty()) << "given back during the second blackout";
    EXPECT_EQ(focus(), underPointer);
    left->close();
    ASSERT_TRUE(pumpUntil(givenBack));

    // A window that went away meanwhile gets nothing, and nothing breaks.
    activations.clear();
    left->orderFrontRegardless();
    // The remembered number now belongs to no window. Asking for it would be pointless, and
    // setting the focus to it would be an error on the server.
    xcb_destroy_window(other(), editor);
    other_->sync();
    left->close();
    settle();
    pumpFor(longEnough);
    readRequests();
    EXPECT_TRUE(activations.empty());
    EXPECT_FALSE(x_->hasError());
}

// A program that quits right after its covers went does not wait to give the focus back.
TEST_P(X11FocusAfterCovers, IsGivenBackAtOnceWhenTheCoversGoAwayWithTheProgram)
{
    const Desk windows = desk();
    std::vector<EventType> events;
    auto cover = makeCover({0, 0, 640, 480}, events);
    cover->orderFrontRegardless();
    settle();
    setFocus(windows.underPointer);

    // The loop does not turn between these three calls, so a timer could not fire. The focus has
    // to be given back as the objects are destroyed, or it would stay with the other window after
    // the program has ended.
    cover->close();
    cover.reset();
    server.reset();
    settle();
    readRequests();
    if (windows.windowManager) {
        EXPECT_EQ(activations, (std::vector<std::pair<xcb_window_t, std::uint32_t>>{{windows.editor, 2}}));
    } else {
        EXPECT_EQ(focus(), windows.editor);
    }
}

// The window that had the focus when the covers went up may be gone at the restore: Lumerest's own
// window, which the blackout closes. The window manager then activates another one in its place,
// and that one is where the user was before.
TEST_F(X11FocusAfterCovers, GoesWhereTheWindowManagerPutItWhenTheWindowThatHadItWent)
{
    // The numbers in the last two fields are indexes into the three windows made for each case,
    // and -1 stands for no active window.
    struct Case {
        const char* name;
        bool rememberedCloses;
        // What the window manager makes active during the blackout, in order (after the close).
        std::vector<int> activeChanges;
        // The window asked for at the restore, or none.
        std::optional<int> expected;
    };
    // Windows by number: 0 had the focus when the covers went up, 1 is where the window manager
    // falls back, 2 opened during the blackout.
    const std::vector<Case> cases = {
        {"closed, its replacement after None", true, {-1, 1, 2}, 1},
        {"closed, its replacement at once", true, {1}, 1},
        {"still there while a new window took the focus", false, {2}, 0},
        {"closed and nothing replaced it", true, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::array<xcb_window_t, 3> windows{topLevel(), topLevel(), topLevel()};
        becomeWindowManager(windows[0]);
        std::vector<EventType> events;
        auto cover = makeCover({0, 0, 640, 480}, events);
        cover->orderFrontRegardless();
        settle();
        if (c.rememberedCloses) {
            // Unmapping is what the covers' side gets to see of the close. The window number stays
            // valid, so the cleanup at the end can destroy it like the others.
            xcb_unmap_window(other(), windows[0]);
            other_->sync();
        }
        for (const int index : c.activeChanges) {
            setActive(index < 0 ? xcb_window_t{XCB_WINDOW_NONE} : windows[static_cast<std::size_t>(index)]);
        }
        // The list is a member and lives across the cases, so requests from an earlier case must
        // not count for this one.
        activations.clear();
        cover->close();
        settle();
        if (c.expected) {
            ASSERT_TRUE(pumpUntil([&] {
                readRequests();
                return !activations.empty();
            }));
            // Compares the window alone; the source indication is checked by the tests above.
            EXPECT_EQ(activations.front().first, windows[static_cast<std::size_t>(*c.expected)]);
        } else {
            pumpFor(FocusKeeper::giveBackDelay * 3);
            readRequests();
            EXPECT_TRUE(activations.empty());
        }
        // The cover goes first, so that the next case starts without a blackout and with fresh
        // windows to remember.
        cover.reset();
        for (const xcb_window_t window : windows) {
            xcb_destroy_window(other(), window);
        }
        other_->sync();
    }
    EXPECT_FALSE(x_->hasError());
}

// Runs each TEST_P of this fixture twice, once per way of giving back the focus: directly through
// the server, or by asking a window manager.
INSTANTIATE_TEST_SUITE_P(Desktops, X11FocusAfterCovers, ::testing::Values(false, true),
                         [](const auto& caseInfo) {
                             return caseInfo.param ? "EwmhWindowManager" : "NoWindowManager";
                         });

} // namespace
} // namespace lumerest::x11
