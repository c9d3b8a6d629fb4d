/*
 * Replays a recorded drawing through QPainter and turns it into images and icons. icon asks render
 * for each size, render scales the drawing to a transparent square and calls paint, and paint
 * walks the steps in order, each fill or stroke using the compositing mode that earlier steps left
 * in force.
 */
#include "platform/qt/DrawingPainter.h"

#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <variant>

namespace lumerest::qt {

namespace {

namespace drawing = platform::drawing;

QPointF toQt(platform::Point point)
{
    return {point.x, point.y};
}

QRectF toQt(const platform::Rect& rect)
{
    return {rect.x, rect.y, rect.width, rect.height};
}

// Elements are appended in order, so a line or curve continues from the point where the element
// before it ended.
QPainterPath pathOf(const drawing::Path& path)
{
    QPainterPath result;
    for (const auto& element : path.elements) {
        if (const auto* move = std::get_if<drawing::MoveTo>(&element)) {
            result.moveTo(toQt(move->to));
        } else if (const auto* line = std::get_if<drawing::LineTo>(&element)) {
            result.lineTo(toQt(line->to));
        } else if (const auto* curve = std::get_if<drawing::CurveTo>(&element)) {
            result.cubicTo(toQt(curve->control1), toQt(curve->control2), toQt(curve->to));
        } else if (const auto* rounded = std::get_if<drawing::RoundedRect>(&element)) {
            result.addRoundedRect(toQt(rounded->rect), rounded->xRadius, rounded->yRadius);
        } else if (const auto* oval = std::get_if<drawing::Oval>(&element)) {
            result.addEllipse(toQt(oval->rect));
        }
    }
    return result;
}

Qt::PenCapStyle capOf(drawing::LineCap cap)
{
    switch (cap) {
    case drawing::LineCap::butt:
        return Qt::FlatCap;
    case drawing::LineCap::round:
        return Qt::RoundCap;
    case drawing::LineCap::square:
        return Qt::SquareCap;
    }
    return Qt::FlatCap;
}

QPainter::CompositionMode modeOf(platform::CompositingOperation operation)
{
    switch (operation) {
    case platform::CompositingOperation::clear:
        return QPainter::CompositionMode_Clear;
    case platform::CompositingOperation::copy:
        return QPainter::CompositionMode_Source;
    case platform::CompositingOperation::sourceOver:
        return QPainter::CompositionMode_SourceOver;
    }
    return QPainter::CompositionMode_SourceOver;
}

} // namespace

void DrawingPainter::paint(QPainter& painter, const drawing::Image& image, const QColor& ink)
{
    // The transform, render hint and compositing mode changed below are undone by the matching
    // restore, so the caller's painter comes back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!image.flipped) {
        // Drawn with y growing upward: turn the painter's top-left origin round.
        painter.translate(0, image.size.height);
        // Must follow the translation, since QPainter applies the later transform to the
        // coordinates first. Together they map y to height - y: in an image 18 high, y = 0 lands
        // at 18, the bottom edge, and y = 18 at 0.
        painter.scale(1, -1);
    }
    // Only a template takes the panel's colour; black stays black otherwise.
    QColor colour = image.isTemplate ? ink : QColor(Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (const auto& step : image.steps) {
        if (std::holds_alternative<drawing::SetColor>(step)) {
            colour = image.isTemplate ? ink : QColor(Qt::black);
        } else if (const auto* compositing = std::get_if<drawing::SetCompositing>(&step)) {
            // Holds for every later fill and stroke until the next such step. In clear mode they
            // erase their shape whatever the colour.
            painter.setCompositionMode(modeOf(compositing->operation));
        } else if (const auto* fill = std::get_if<drawing::Fill>(&step)) {
            painter.fillPath(pathOf(fill->path), colour);
        } else if (const auto* stroke = std::get_if<drawing::Stroke>(&step)) {
            QPen pen(colour, stroke->path.lineWidth, Qt::SolidLine, capOf(stroke->path.lineCap), Qt::MiterJoin);
            painter.strokePath(pathOf(stroke->path), pen);
        }
    }
    painter.restore();
}

QImage DrawingPainter::render(const drawing::Image& image, int pixelSize, qreal devicePixelRatio, const QColor& ink)
{
    QImage result(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    result.setDevicePixelRatio(devicePixelRatio);
    // An empty drawing would make the scale below divide by zero, so the image stays transparent.
    if (image.size.width <= 0 || image.size.height <= 0) {
        return result;
    }
    QPainter painter(&result);
    // The painter counts in logical pixels once the image has a ratio: 48 pixels at a ratio of 2
    // are 24 units, so a drawing 18 wide is scaled by 24 / 18, about 1.33. Width and height scale
    // separately, so a drawing that is not square is stretched to the square.
    const double logical = pixelSize / devicePixelRatio;
    painter.scale(logical / image.size.width, logical / image.size.height);
    paint(painter, image, ink);
    painter.end();
    return result;
}

QIcon DrawingPainter::icon(const drawing::Image& image, qreal devicePixelRatio, const QColor& ink)
{
    QIcon result;
    // A ratio below 1 counts as 1, which leaves just the plain sizes.
    const qreal ratio = std::max<qreal>(1.0, devicePixelRatio);
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        result.addPixmap(QPixmap::fromImage(render(image, size, 1.0, ink)));
        if (ratio > 1.0) {
            // Fractional ratios round to whole pixels: size 22 at 1.25 gives 27.5, which becomes
            // 28.
            const int pixels = static_cast<int>(std::lround(size * ratio));
            result.addPixmap(QPixmap::fromImage(render(image, pixels, ratio, ink)));
        }
    }
    return result;
}

} // namespace lumerest::qt
