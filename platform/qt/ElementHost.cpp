/*
 * Paints an optional background shape behind an element and passes resizes on to a callback.
 * setFill() stores the shape and schedules a repaint only when it differs from the current one.
 */
#include "platform/qt/ElementHost.h"

#include "platform/qt/RoundedShape.h"

#include <QPainter>

#include <algorithm>

namespace lumerest::qt {

ElementHost::ElementHost(QWidget* parent) : QWidget(parent) {}

void ElementHost::setFill(std::optional<Fill> fill)
{
    if (fill != fill_) {
        fill_ = fill;
        update();
    }
}

void ElementHost::paintEvent(QPaintEvent* /*event*/)
{
    // No fill, an invalid colour and a fully transparent one all leave the widget unpainted.
    if (!fill_ || !fill_->color.isValid() || fill_->color.alpha() == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_->color);
    const QRectF area(rect());
    switch (fill_->shape) {
    case Shape::rectangle:
        painter.fillRect(area, fill_->color);
        break;
    case Shape::roundedRectangle:
        painter.drawPath(roundedShape(area, fill_->cornerRadius, fill_->continuousCorners));
        break;
    case Shape::circle: {
        // The circle takes the shorter side and is centred: in 100 by 40 it spans x 30 to 70.
        const qreal side = std::min(area.width(), area.height());
        painter.drawEllipse(QRectF(area.center().x() - side / 2, area.center().y() - side / 2, side, side));
        break;
    }
    }
}

void ElementHost::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (resized_) {
        resized_();
    }
}

} // namespace lumerest::qt
