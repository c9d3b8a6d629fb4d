/*
 * Draws a button whose face is the child widgets in its own layout, and runs one stored action on
 * a click. The layout supplies the size hints, while setBezel() supplies the layout's margins and
 * the colours paintEvent() uses. The focus handlers record whether the keyboard brought the focus,
 * which decides if the ring is painted.
 */
#include "platform/qt/ElementButton.h"

#include "platform/qt/FocusRing.h"

#include <QLayout>
#include <QPainter>

namespace lumerest::qt {
namespace {

qreal radiusFor(ElementButton::Size size)
{
    switch (size) {
    case ElementButton::Size::small:
        return 4;
    case ElementButton::Size::regular:
        return 5;
    case ElementButton::Size::large:
        return 7;
    }
    return 5;
}

} // namespace

ElementButton::ElementButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A copy: the action may rebuild the tree and replace the stored one while it runs.
        const std::function<void()> action = action_;
        if (action) {
            action();
        }
    });
}

QMargins ElementButton::labelMargins(Bezel bezel, Size size)
{
    if (bezel == Bezel::none) {
        return {};
    }
    switch (size) {
    case Size::small:
        return {7, 2, 7, 2};
    case Size::regular:
        return {10, 3, 10, 3};
    case Size::large:
        return {14, 6, 14, 6};
    }
    return {};
}

// Margins go only to a layout that already exists, so one installed later needs labelMargins()
// applied by whoever installs it. A change of colour alone repaints without a new layout pass.
void ElementButton::setBezel(Bezel bezel, Size size, const QColor& fill, const QColor& border)
{
    if (bezel == bezel_ && size == size_ && fill == fill_ && border == border_) {
        return;
    }
    const bool resized = bezel != bezel_ || size != size_;
    bezel_ = bezel;
    size_ = size;
    fill_ = fill;
    border_ = border;
    if (resized && layout() != nullptr) {
        layout()->setContentsMargins(labelMargins(bezel_, size_));
    }
    update();
}

QSize ElementButton::sizeHint() const
{
    return layout() != nullptr ? layout()->totalSizeHint() : QSize(0, 0);
}

QSize ElementButton::minimumSizeHint() const
{
    if (layout() == nullptr) {
        return {0, 0};
    }
    return {layout()->totalSizeHint().width(), layout()->totalMinimumSize().height()};
}

void ElementButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset keeps the thin border inside the widget: a width of 100 is drawn from
    // 0.5 to 99.5.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = radiusFor(size_);
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }
    if (bezel_ != Bezel::none && fill_.isValid()) {
        painter.setPen(border_.isValid() && bezel_ == Bezel::push ? QPen(border_, 0.5) : Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(area, radius, radius);
    }
    if (isDown()) {
        // Pressed: darken a light bezel, lighten a dark one, so the press shows on either.
        const bool darkFill = fill_.isValid() && fill_.lightness() < 128 && bezel_ != Bezel::none;
        // The fill of a borderless button was not painted above, so it does not count as dark and
        // the press uses the black tint.
        painter.setPen(Qt::NoPen);
        painter.setBrush(darkFill ? QColor(255, 255, 255, 50) : QColor(0, 0, 0, 30));
        painter.drawRoundedRect(area, radius, radius);
    }
    if (hasFocus() && keyboardFocus_) {
        // Undoes the dimming of a disabled button, so the ring keeps its own strength.
        painter.setOpacity(1.0);
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.8f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
    }
}

void ElementButton::focusInEvent(QFocusEvent* event)
{
    // Focus that returns with window activation clears the flag, so a ring shown earlier does not
    // come back with it.
    keyboardFocus_ = isKeyboardFocus(event);
    QAbstractButton::focusInEvent(event);
}

void ElementButton::focusOutEvent(QFocusEvent* event)
{
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

} // namespace lumerest::qt
