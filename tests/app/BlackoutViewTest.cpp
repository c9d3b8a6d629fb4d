/*
 * Drives one view through a simulated window server and checks what it draws, which events it
 * keeps and which cursor it shows. The fixture gives the view to a panel and orders the panel to
 * the front; the tests then ask the server, by panel serial, to draw or to deliver an event and
 * compare what it reports. Tables of cases feed the event and drawing suites, while plain tests
 * cover focus, opacity and the cursor across a resize.
 */
#include "Lumerest/BlackoutView.h"

#include "platform/sim/SimWindowServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace lumerest {
namespace {

using platform::CompositingOperation;
using platform::EventDisposition;
using platform::EventType;
using platform::Rect;
using sim::SimWindowServer;

// One view in a panel on screen, so that drawing, cursors and events arrive as they would.
class BlackoutViewTest : public testing::Test {
protected:
    BlackoutViewTest()
    {
        auto owned = std::make_unique<BlackoutView>(Rect{0, 0, 800, 600});
        // Taken before the move into createPanel, because owned is null afterwards. From then on
        // the view is only borrowed here.
        view = owned.get();
        platform::PanelSettings settings;
        settings.contentRect = frame;
        panel = server.createPanel(settings, std::move(owned));
        panel->orderFrontRegardless();
    }

    // Position on the desktop. The view's own rectangle starts at 0,0 with the same size, so a
    // desktop point is the local one plus 100,200.
    const Rect frame{100, 200, 800, 600};
    SimWindowServer server;
    const BlackoutView* view = nullptr;
    // Declared after the server, so it is destroyed first, while the server that created it still
    // exists.
    std::unique_ptr<platform::Panel> panel;
    const SimWindowServer::PanelSerial serial = 1;
};

TEST_F(BlackoutViewTest, IsOpaqueAndNeverTakesKeyboardFocus)
{
    EXPECT_TRUE(view->isOpaque());
    EXPECT_FALSE(view->acceptsFirstResponder());
}

struct EventCase {
    std::string name;
    EventType type;
    EventDisposition expected;
};

// GoogleTest finds this through the argument's namespace and prints the case's name in failure
// messages instead of its raw bytes.
void PrintTo(const EventCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlackoutViewEvents : public BlackoutViewTest, public testing::WithParamInterface<EventCase> {};

// Presses and scrolls stop at the cover; everything else takes the ordinary route onwards.
TEST_P(BlackoutViewEvents, SwallowsPressesAndScrollsOnly)
{
    EXPECT_EQ(server.deliverEvent(serial, GetParam().type), GetParam().expected);
    // The returned disposition and the server's own record must agree: a handled event leaves the
    // record empty, a passed-on one leaves an entry.
    const bool passedOn = !server.panel(serial).passedOn.empty();
    EXPECT_EQ(passedOn, GetParam().expected == EventDisposition::passedOn);
}

INSTANTIATE_TEST_SUITE_P(
    Events, BlackoutViewEvents,
    testing::Values(EventCase{"LeftMouseDown", EventType::leftMouseDown, EventDisposition::handled},
                    EventCase{"RightMouseDown", EventType::rightMouseDown, EventDisposition::handled},
                    EventCase{"OtherMouseDown", EventType::otherMouseDown, EventDisposition::handled},
                    EventCase{"ScrollWheel", EventType::scrollWheel, EventDisposition::handled},
                    EventCase{"LeftMouseUp", EventType::leftMouseUp, EventDisposition::passedOn},
                    EventCase{"RightMouseUp", EventType::rightMouseUp, EventDisposition::passedOn},
                    EventCase{"OtherMouseUp", EventType::otherMouseUp, EventDisposition::passedOn},
                    EventCase{"LeftMouseDragged", EventType::leftMouseDragged, EventDisposition::passedOn},
                    EventCase{"RightMouseDragged", EventType::rightMouseDragged, EventDisposition::passedOn},
                    EventCase{"OtherMouseDragged", EventType::otherMouseDragged, EventDisposition::passedOn},
                    EventCase{"MouseMoved", EventType::mouseMoved, EventDisposition::passedOn},
                    EventCase{"KeyDown", EventType::keyDown, EventDisposition::passedOn},
                    EventCase{"KeyUp", EventType::keyUp, EventDisposition::passedOn}),
    [](const testing::TestParamInfo<EventCase>& c) { return c.param.name; });

struct DrawCase {
    std::string name;
    Rect dirty;
    // Empty stands for drawing with no current context, in which case the fill is expected to fall
    // back to sourceOver.
    std::optional<CompositingOperation> context;
    CompositingOperation expected;
};

void PrintTo(const DrawCase& c, std::ostream* os)
{
    *os << c.name;
}

class BlackoutViewDrawing : public BlackoutViewTest, public testing::WithParamInterface<DrawCase> {};

TEST_P(BlackoutViewDrawing, FillsExactlyTheDirtyRectangleBlack)
{
    // The whole list is compared, so a second fill fails the test just as a wrong rectangle,
    // colour or operation does.
    const std::vector<SimWindowServer::Fill> expected{
        {GetParam().dirty, platform::Color::black, GetParam().expected}};
    EXPECT_EQ(server.drawContent(serial, GetParam().dirty, GetParam().context), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, BlackoutViewDrawing,
    testing::Values(
        DrawCase{
            "Whole", {0, 0, 800, 600}, CompositingOperation::sourceOver, CompositingOperation::sourceOver},
        DrawCase{
            "Partial", {10, 20, 30, 40}, CompositingOperation::sourceOver, CompositingOperation::sourceOver},
        DrawCase{"ContextOperationUsed",
                 {0, 300, 800, 300},
                 CompositingOperation::copy,
                 CompositingOperation::copy},
        DrawCase{
            "NoContextMeansSourceOver", {400, 0, 400, 600}, std::nullopt, CompositingOperation::sourceOver}),
    [](const testing::TestParamInfo<DrawCase>& c) { return c.param.name; });

TEST_F(BlackoutViewTest, PointerIsInvisibleOverTheWholeViewAsItsSizeChanges)
{
    const platform::Cursor invisible{platform::Image{{16, 16}}, {0, 0}};
    EXPECT_EQ(view->invisibleCursor(), invisible);
    const std::vector<SimWindowServer::CursorArea> whole{{{0, 0, 800, 600}, invisible}};
    EXPECT_EQ(server.panel(serial).cursorAreas, whole);

    // Resizing must replace the cursor area, not add to it: the expected list holds the 1024 by
    // 768 area alone, so a leftover 800 by 600 entry would fail.
    panel->setFrame({100, 200, 1024, 768}, true);
    const std::vector<SimWindowServer::CursorArea> grown{{{0, 0, 1024, 768}, invisible}};
    EXPECT_EQ(server.panel(serial).cursorAreas, grown);
    // The far corner of the grown area, outside the original size.
    EXPECT_EQ(server.cursorAt({100 + 1023, 200 + 767}), invisible);
    // The panel's left edge is at x = 100, so x = 99 is one step outside it and no cursor area
    // applies.
    EXPECT_EQ(server.cursorAt({99, 200}), std::nullopt);
}

} // namespace
} // namespace lumerest
