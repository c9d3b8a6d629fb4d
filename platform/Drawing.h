#pragma once

#include "platform/Geometry.h"
#include "platform/WindowServer.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumerest::platform::drawing {

// Line ends of a stroked path, with the window server's values.
enum class LineCap : std::uint32_t { butt = 0, round = 1, square = 2 };

// One element of a path.
struct MoveTo {
    Point to;
    friend bool operator==(const MoveTo&, const MoveTo&) = default;
};
struct LineTo {
    Point to;
    friend bool operator==(const LineTo&, const LineTo&) = default;
};
struct CurveTo {
    Point to;
    Point control1;
    Point control2;
    friend bool operator==(const CurveTo&, const CurveTo&) = default;
};
// A closed rounded rectangle, its own subpath.
struct RoundedRect {
    Rect rect;
    double xRadius = 0;
    double yRadius = 0;
    friend bool operator==(const RoundedRect&, const RoundedRect&) = default;
};
// A closed oval inscribed in `rect`, its own subpath.
struct Oval {
    Rect rect;
    friend bool operator==(const Oval&, const Oval&) = default;
};
using PathElement = std::variant<MoveTo, LineTo, CurveTo, RoundedRect, Oval>;

// A path with the line settings it is stroked with.
struct Path {
    std::vector<PathElement> elements;
    double lineWidth = 1;
    LineCap lineCap = LineCap::butt;

    Path& moveTo(Point to) { return add(MoveTo{to}); }
    Path& lineTo(Point to) { return add(LineTo{to}); }
    Path& curveTo(Point to, Point control1, Point control2) { return add(CurveTo{to, control1, control2}); }
    Path& appendRoundedRect(Rect rect, double xRadius, double yRadius)
    {
        return add(RoundedRect{rect, xRadius, yRadius});
    }
    Path& appendOval(Rect rect) { return add(Oval{rect}); }

    friend bool operator==(const Path&, const Path&) = default;

private:
    Path& add(PathElement element)
    {
        elements.push_back(element);
        return *this;
    }
};

// The colours a drawing may set. Black in a template image stands for the foreground colour
// of wherever the image is shown.
enum class InkColor { black };

// One step of a drawing, replayed in order by whoever renders the image.
struct SetColor {
    InkColor color = InkColor::black;
    friend bool operator==(const SetColor&, const SetColor&) = default;
};
struct SetCompositing {
    CompositingOperation operation = CompositingOperation::sourceOver;
    friend bool operator==(const SetCompositing&, const SetCompositing&) = default;
};
struct Fill {
    Path path;
    friend bool operator==(const Fill&, const Fill&) = default;
};
struct Stroke {
    Path path;
    friend bool operator==(const Stroke&, const Stroke&) = default;
};
using Step = std::variant<SetColor, SetCompositing, Fill, Stroke>;

// An image drawn from a description rather than from pixels, so that every renderer draws it
// sharp at its own scale. Coordinates are in points.
struct Image {
    Size size;
    // The origin is the top-left corner and y grows downward.
    bool flipped = false;
    // Only the shape counts: the renderer paints the image in its own foreground colour.
    bool isTemplate = false;
    std::string accessibilityDescription;
    // Starts with the current colour black and compositing source-over.
    std::vector<Step> steps;

    friend bool operator==(const Image&, const Image&) = default;
};

} // namespace lumerest::platform::drawing
