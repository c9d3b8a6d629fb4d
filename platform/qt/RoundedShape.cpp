#include "platform/qt/RoundedShape.h"

#include <algorithm>
#include <cmath>

namespace lumerest::qt {

QPainterPath roundedShape(const QRectF& rect, qreal radius, bool continuous)
{
    QPainterPath path;
    if (rect.isEmpty()) {
        return path;
    }
    const qreal half = std::min(rect.width(), rect.height()) / 2;
    if (radius <= 0) {
        path.addRect(rect);
        return path;
    }
    if (!continuous) {
        const qreal r = std::min(radius, half);
        path.addRoundedRect(rect, r, r);
        return path;
    }
    // At its middle the cubic lies reach·√2/8 from the corner; a circle of the radius lies
    // radius·(√2 − 1) from it. Equal bulges give reach = 8·(√2 − 1)/√2 · radius ≈ 2.34 radius.
    const qreal reach = std::min(radius * 8 * (std::sqrt(2.0) - 1) / std::sqrt(2.0), half);
    const qreal l = rect.left();
    const qreal t = rect.top();
    const qreal r = rect.right();
    const qreal b = rect.bottom();
    path.moveTo(l + reach, t);
    path.lineTo(r - reach, t);
    path.cubicTo(QPointF(r, t), QPointF(r, t), QPointF(r, t + reach));
    path.lineTo(r, b - reach);
    path.cubicTo(QPointF(r, b), QPointF(r, b), QPointF(r - reach, b));
    path.lineTo(l + reach, b);
    path.cubicTo(QPointF(l, b), QPointF(l, b), QPointF(l, b - reach));
    path.lineTo(l, t + reach);
    path.cubicTo(QPointF(l, t), QPointF(l, t), QPointF(l + reach, t));
    path.closeSubpath();
    return path;
}

} // namespace lumerest::qt
