#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

namespace lumerest::qt {

// The outer widget of every rendered element: it carries the element's padding (as its layout
// margins), its frame (as size limits, with the element placed inside by the frame's
// alignment), its background (painted over its whole area) and its tooltip. The element's own
// widget is its only child.
class ElementHost final : public QWidget {
    Q_OBJECT
public:
    enum class Shape { rectangle, roundedRectangle, circle };
    struct Fill {
        QColor color;
        Shape shape = Shape::rectangle;
        qreal cornerRadius = 0;
        bool continuousCorners = false;
        friend bool operator==(const Fill&, const Fill&) = default;
    };

    explicit ElementHost(QWidget* parent = nullptr);

    void setFill(std::optional<Fill> fill);
    // Called (by the renderer) after every resize, so heights can be reported once layout is done.
    void setResized(std::function<void()> resized) { resized_ = std::move(resized); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<Fill> fill_;
    std::function<void()> resized_;
};

} // namespace lumerest::qt
