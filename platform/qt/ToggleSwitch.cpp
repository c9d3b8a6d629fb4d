/*
 * Draws a check box as a switch whose state belongs to its owner. setState records the state to
 * show and the callback; a click flips the check box, runs the callback, and then returns to the
 * recorded state unless the callback changed it through setState. Painting and the size hint share
 * one natural size per control size, and the focus handlers keep the flag that decides on the
 * ring.
 */
#include "platform/qt/ToggleSwitch.h"

#include "platform/qt/FocusRing.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSignalBlocker>

namespace lumerest::qt {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QCheckBox(parent)
{
    // Tab reaches the switch, but a mouse click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this](bool checked) {
        // Copies: the callback may rebuild the tree, which sets a new state and callback.
        const std::function<void(bool)> onChange = onChange_;
        // The callback may also delete this switch; the pointer then turns null and no member is
        // touched afterwards.
        QPointer<ToggleSwitch> self(this);
        if (onChange) {
            onChange(checked);
        }
        // Example: shown_ is false and a click checks the box. If the callback calls
        // setState(true), both agree and nothing happens; if it does nothing, the box is unchecked
        // again, with signals blocked so that listeners see no second toggle.
        if (!self.isNull() && isChecked() != shown_) {
            const QSignalBlocker quiet(this);
            setChecked(shown_);
        }
    });
}

void ToggleSwitch::setState(bool on, std::function<void(bool)> onChange)
{
    onChange_ = std::move(onChange);
    shown_ = on;
    if (isChecked() != on) {
        const QSignalBlocker quiet(this);
        setChecked(on);
    }
}

void ToggleSwitch::setTint(const QColor& tint)
{
    if (tint != tint_) {
        tint_ = tint;
        update();
    }
}

void ToggleSwitch::setControlSize(Size size)
{
    if (size != size_) {
        size_ = size;
        // The size hint depends on the size, so the layout has to ask for it again.
        updateGeometry();
        update();
    }
}

QSize ToggleSwitch::sizeHint() const
{
    // The switch sizes of the platform the texts were written for, plus room for a focus ring.
    switch (size_) {
    case Size::mini:
        return {28, 17};
    case Size::small:
        return {34, 20};
    case Size::regular:
        return {40, 24};
    case Size::large:
        return {46, 28};
    }
    return {40, 24};
}

bool ToggleSwitch::hitButton(const QPoint& pos) const
{
    // The whole widget takes clicks, not just the area where the style would place a check box's
    // indicator and label.
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSize natural = sizeHint();
    // Centred in whatever space the layout gives, at its natural size.
    const QRectF outer(QPointF((width() - natural.width()) / 2.0, (height() - natural.height()) / 2.0),
                       QSizeF(natural));
    const QRectF track = outer.adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }
    const QPalette& pal = palette();
    QColor off = pal.color(QPalette::WindowText);
    off.setAlphaF(0.16f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? tint_ : off);
    painter.drawRoundedRect(track, radius, radius);

    const qreal inset = 1.5;
    const qreal knob = track.height() - 2 * inset;
    // At the regular size, 40 by 24, the track is 38 by 22 starting at 1 and the knob is 19 wide:
    // its left edge is at 2.5 when off and at 39 - 1.5 - 19 = 18.5 when on.
    const qreal x = isChecked() ? track.right() - inset - knob : track.left() + inset;
    const QRectF knobRect(x, track.top() + inset, knob, knob);
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knobRect.translated(0, 0.5));
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(knobRect);

    if (hasFocus() && keyboardFocus_) {
        QColor ring = pal.color(QPalette::Highlight);
        ring.setAlphaF(0.8f);
        painter.setOpacity(1.0);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ring, 2));
        painter.drawRoundedRect(outer.adjusted(0.5, 0.5, -0.5, -0.5), outer.height() / 2, outer.height() / 2);
    }
}

void ToggleSwitch::focusInEvent(QFocusEvent* event)
{
    keyboardFocus_ = isKeyboardFocus(event);
    QCheckBox::focusInEvent(event);
}

void ToggleSwitch::focusOutEvent(QFocusEvent* event)
{
    keyboardFocus_ = false;
    QCheckBox::focusOutEvent(event);
}

} // namespace lumerest::qt
