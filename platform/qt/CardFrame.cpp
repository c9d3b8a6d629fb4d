#include "platform/qt/CardFrame.h"

#include "platform/qt/RoundedShape.h"

#include <QChildEvent>
#include <QPainter>
#include <QPainterPath>

namespace lumerest::qt {

// Sits above every other child so the border is drawn over the content, and lets every click
// through to what lies below.
class CardFrame::Hairline final : public QWidget {
public:
    explicit Hairline(CardFrame* card) : QWidget(card), card_(card)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        if (card_->borderWidth_ <= 0 || !card_->border_.isValid() || card_->border_.alpha() == 0) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(card_->border_, card_->borderWidth_));
        painter.setBrush(Qt::NoBrush);
        const qreal r = std::max<qreal>(0, card_->radius_ - card_->borderWidth_ / 2);
        painter.drawPath(roundedShape(CardFrame::borderRect(QSizeF(size()), card_->borderWidth_), r, card_->continuous_));
    }

private:
    CardFrame* card_;
};

CardFrame::CardFrame(QWidget* parent) : QWidget(parent)
{
    // Made in the body: its own ChildAdded reaches childEvent before the member would be set.
    hairline_ = new Hairline(this);
    hairline_->setProperty("lumerestAccessibilityHidden", true);
}

void CardFrame::setCard(qreal cornerRadius, bool continuousCorners, const QColor& fill, const QColor& border,
                        qreal borderWidth)
{
    if (cornerRadius == radius_ && continuousCorners == continuous_ && fill == fill_ && border == border_ &&
        borderWidth == borderWidth_) {
        return;
    }
    radius_ = cornerRadius;
    continuous_ = continuousCorners;
    fill_ = fill;
    border_ = border;
    borderWidth_ = borderWidth;
    update();
    hairline_->update();
}

QRectF CardFrame::borderRect(QSizeF size, qreal borderWidth)
{
    const qreal half = borderWidth / 2;
    return {half, half, size.width() - borderWidth, size.height() - borderWidth};
}

void CardFrame::paintEvent(QPaintEvent* /*event*/)
{
    if (!fill_.isValid() || fill_.alpha() == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    painter.drawPath(roundedShape(QRectF(rect()), radius_, continuous_));
}

void CardFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    hairline_->setGeometry(rect());
    hairline_->raise();
}

void CardFrame::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    // Content added later would cover the border; keep the hairline on top.
    if (event->added() && hairline_ != nullptr && event->child() != hairline_) {
        hairline_->raise();
    }
}

} // namespace lumerest::qt
