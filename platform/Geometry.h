#pragma once

namespace lumerest::platform {

// Window-server geometry in points. Each window server keeps one convention for all of its
// rectangles: the simulated one puts the global origin at the lower left corner of the first
// screen (a view's own at its lower left corner); the X11 one uses root-window coordinates in
// pixels, origin at the top left of the root window (a view's own at its top left corner).

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    [[nodiscard]] constexpr Point origin() const { return {x, y}; }
    [[nodiscard]] constexpr Size size() const { return {width, height}; }
    [[nodiscard]] constexpr bool isEmpty() const { return width <= 0 || height <= 0; }
    // Half-open on the far edges, so neighbouring rectangles never both contain a point.
    [[nodiscard]] constexpr bool contains(Point p) const
    {
        return !isEmpty() && p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace lumerest::platform
