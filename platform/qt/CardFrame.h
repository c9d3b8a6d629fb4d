#pragma once

#include <QColor>
#include <QWidget>

namespace lumerest::qt {

// A rounded card behind its children: a filled rounded rectangle and, for a bordered card, a
// hairline along the same outline drawn inside it (the stroke inset by half its width), over the
// children and transparent to clicks.
class CardFrame final : public QWidget {
    Q_OBJECT
public:
    explicit CardFrame(QWidget* parent = nullptr);

    void setCard(qreal cornerRadius, bool continuousCorners, const QColor& fill, const QColor& border,
                 qreal borderWidth);
    [[nodiscard]] qreal cornerRadius() const { return radius_; }
    [[nodiscard]] QColor fill() const { return fill_; }
    [[nodiscard]] QColor border() const { return border_; }
    [[nodiscard]] qreal borderWidth() const { return borderWidth_; }

    // The outline the fill and the border follow, for a rectangle of `size`.
    [[nodiscard]] static QRectF borderRect(QSizeF size, qreal borderWidth);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    class Hairline;
    qreal radius_ = 0;
    bool continuous_ = false;
    QColor fill_;
    QColor border_;
    qreal borderWidth_ = 0;
    Hairline* hairline_ = nullptr;
};

} // namespace lumerest::qt
