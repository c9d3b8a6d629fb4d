#pragma once

#include <QPainterPath>
#include <QRectF>

namespace lumerest::qt {

// The outline of a rounded rectangle. With continuous corners the curvature eases in from the
// straight edges instead of jumping to that of a circle: each corner is one cubic curve whose
// control points both sit at the corner, so it meets its edges with zero curvature; it reaches
// further along the edges than a circular corner of the same radius and bulges as far from the
// corner at its middle. Corners never take more than half the shorter side.
[[nodiscard]] QPainterPath roundedShape(const QRectF& rect, qreal radius, bool continuous);

} // namespace lumerest::qt
