// The status icon's drawing, checked against its layout on the 24-unit design grid.

#include "Lumerest/StatusIcon.h"

#include <gmock/gmock.h>

namespace lumerest {
namespace {

namespace drawing = platform::drawing;
using platform::CompositingOperation;

// The design grid is drawn at 18/24 of its size.
constexpr double scale = 0.75;

// Turns design-grid coordinates into image coordinates, so grid (12, 20) becomes (9, 15). Widths,
// radii and rectangle sides are lengths, and the helpers below multiply those by scale themselves.
platform::Point grid(double x, double y)
{
    return {x * scale, y * scale};
}

// The body covers grid x 3 to 21 and y 4 to 16.5, so its lower edge is where stand() begins. The
// line width is set even though the napping case fills this path, because expectNear compares the
// width of filled paths too.
drawing::Path screen()
{
    drawing::Path path;
    path.appendRoundedRect({3 * scale, 4 * scale, 18 * scale, 12.5 * scale}, 3 * scale, 3 * scale);
    path.lineWidth = 1.8 * scale;
    return path;
}

// Two separate strokes in one path: the neck down from (12, 16.5), then the foot from 9.5 to 14.5.
// The second moveTo lifts the pen, and since elements are compared in order, drawing the foot
// first would fail the match.
drawing::Path stand()
{
    drawing::Path path;
    path.moveTo(grid(12, 16.5)).lineTo(grid(12, 20)).moveTo(grid(9.5, 20)).lineTo(grid(14.5, 20));
    path.lineWidth = 1.8 * scale;
    path.lineCap = drawing::LineCap::round;
    return path;
}

// Both forms centre the eyes on grid x 9.3 and 14.7, mirrored about the middle at 12. Width and
// cap are set before the branch because expectNear checks them on the filled dots as well as on
// the stroked lids.
drawing::Path eyes(bool open)
{
    drawing::Path path;
    path.lineWidth = 1.5 * scale;
    path.lineCap = drawing::LineCap::round;
    if (open) {
        for (const double cx : {9.3, 14.7}) {
            const double r = 1.05;
            // An oval is given by its bounding box, so the centre is moved back by the radius. For
            // cx 9.3 the left edge is 8.25 on the grid, 6.1875 in the image, and the side is 2.1,
            // or 1.575 scaled.
            path.appendOval({(cx - r) * scale, (10.2 - r) * scale, 2 * r * scale, 2 * r * scale});
        }
    } else {
        // The end point comes first, then the two control points. Both ends sit at y 10.3 and the
        // controls at 11.1, which in a flipped image bends the lid downwards. The right eye is the
        // same curve moved by 5.4.
        path.moveTo(grid(8, 10.3)).curveTo(grid(10.6, 10.3), grid(8.87, 11.1), grid(9.73, 11.1));
        path.moveTo(grid(13.4, 10.3)).curveTo(grid(16, 10.3), grid(14.27, 11.1), grid(15.13, 11.1));
    }
    return path;
}

// Coordinates match to well below a device pixel at any scale.
void expectNear(const drawing::Path& actual, const drawing::Path& expected)
{
    EXPECT_DOUBLE_EQ(actual.lineWidth, expected.lineWidth);
    EXPECT_EQ(actual.lineCap, expected.lineCap);
    // Ends this helper on a mismatch, since the loop indexes both lists by the length of the
    // first.
    ASSERT_EQ(actual.elements.size(), expected.elements.size());
    const auto near = [](platform::Point a, platform::Point b) {
        EXPECT_NEAR(a.x, b.x, 1e-9);
        EXPECT_NEAR(a.y, b.y, 1e-9);
    };
    const auto nearRect = [&](platform::Rect a, platform::Rect b) {
        near(a.origin(), b.origin());
        EXPECT_NEAR(a.width, b.width, 1e-9);
        EXPECT_NEAR(a.height, b.height, 1e-9);
    };
    for (std::size_t i = 0; i < actual.elements.size(); ++i) {
        const auto& a = actual.elements[i];
        const auto& e = expected.elements[i];
        // Equal variant indices are what let the std::get calls on the expected element succeed;
        // with different kinds they would throw std::bad_variant_access.
        ASSERT_EQ(a.index(), e.index()) << "element " << i;
        if (const auto* move = std::get_if<drawing::MoveTo>(&a)) {
            near(move->to, std::get<drawing::MoveTo>(e).to);
        } else if (const auto* line = std::get_if<drawing::LineTo>(&a)) {
            near(line->to, std::get<drawing::LineTo>(e).to);
        } else if (const auto* curve = std::get_if<drawing::CurveTo>(&a)) {
            const auto& want = std::get<drawing::CurveTo>(e);
            near(curve->to, want.to);
            near(curve->control1, want.control1);
            near(curve->control2, want.control2);
        } else if (const auto* rounded = std::get_if<drawing::RoundedRect>(&a)) {
            const auto& want = std::get<drawing::RoundedRect>(e);
            nearRect(rounded->rect, want.rect);
            EXPECT_NEAR(rounded->xRadius, want.xRadius, 1e-9);
            EXPECT_NEAR(rounded->yRadius, want.yRadius, 1e-9);
        } else {
            // Whatever is left must be an oval. An element kind added to the variant needs its own
            // branch above, or this std::get throws.
            nearRect(std::get<drawing::Oval>(a).rect, std::get<drawing::Oval>(e).rect);
        }
    }
}

// Compares drawing steps in order, as a later step paints over or erases an earlier one. Fills and
// strokes go through expectNear for its tolerance; other steps, such as colour and compositing,
// must be exactly equal.
void expectSteps(const std::vector<drawing::Step>& actual, const std::vector<drawing::Step>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        ASSERT_EQ(actual[i].index(), expected[i].index());
        if (const auto* fill = std::get_if<drawing::Fill>(&actual[i])) {
            expectNear(fill->path, std::get<drawing::Fill>(expected[i]).path);
        } else if (const auto* stroke = std::get_if<drawing::Stroke>(&actual[i])) {
            expectNear(stroke->path, std::get<drawing::Stroke>(expected[i]).path);
        } else {
            EXPECT_EQ(actual[i], expected[i]);
        }
    }
}

// The 18-point side is the 24-unit grid at 0.75. Mood may change only what is painted, not these
// properties.
TEST(StatusIcon, EveryMoodIsAnEighteenPointFlippedTemplateNamedLumerest)
{
    for (const Mood mood : {Mood::resting, Mood::awake, Mood::napping}) {
        const auto icon = StatusIcon::image(mood);
        EXPECT_EQ(icon.size, (platform::Size{18, 18}));
        EXPECT_TRUE(icon.flipped);
        EXPECT_TRUE(icon.isTemplate);
        EXPECT_EQ(icon.accessibilityDescription, "Lumerest");
    }
}

TEST(StatusIcon, EachMoodPaintsTheGridLayout)
{
    const drawing::SetColor black{drawing::InkColor::black};
    struct Case {
        const char* name;
        Mood mood;
        std::vector<drawing::Step> steps;
    };
    // The stand is stroked before the screen in each mood. For napping, the clear mode makes the
    // eye stroke remove pixels from the filled screen, and the last step puts sourceOver back so
    // that the mode does not stay in force.
    const Case cases[] = {
        {"resting: outline and closed eyes", Mood::resting,
         {black, drawing::Stroke{stand()}, drawing::Stroke{screen()}, drawing::Stroke{eyes(false)}}},
        {"awake: outline and two dots", Mood::awake,
         {black, drawing::Stroke{stand()}, drawing::Stroke{screen()}, drawing::Fill{eyes(true)}}},
        {"napping: solid screen with the closed eyes cleared out of it", Mood::napping,
         {black, drawing::Stroke{stand()}, drawing::Fill{screen()},
          drawing::SetCompositing{CompositingOperation::clear}, drawing::Stroke{eyes(false)},
          drawing::SetCompositing{CompositingOperation::sourceOver}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSteps(StatusIcon::image(c.mood).steps, c.steps);
    }
}

} // namespace
} // namespace lumerest
