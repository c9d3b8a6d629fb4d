#pragma once

#include "platform/Drawing.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainter>

namespace lumerest::qt {

// Draws a drawing description with QPainter. A template image is drawn in `ink` (the panel's
// foreground colour, so it reads on light and dark panels); the clear compositing operation
// cuts transparent holes into what was drawn before.
class DrawingPainter {
public:
    // Replays `image` into `painter`, whose coordinates are the image's points (the caller
    // scales for the device); a non-flipped image has its origin at the lower left.
    static void paint(QPainter& painter, const platform::drawing::Image& image, const QColor& ink);
    // `image` rendered into a transparent ARGB image of `pixelSize` × `pixelSize` device pixels
    // at `devicePixelRatio`, the drawing scaled to fill it.
    [[nodiscard]] static QImage render(const platform::drawing::Image& image, int pixelSize, qreal devicePixelRatio,
                                       const QColor& ink);
    // An icon with sharp pixmaps for the usual tray sizes at 1× and at `devicePixelRatio`.
    [[nodiscard]] static QIcon icon(const platform::drawing::Image& image, qreal devicePixelRatio, const QColor& ink);
};

} // namespace lumerest::qt
