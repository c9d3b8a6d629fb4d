#pragma once

#include <QLayout>
#include <QList>

namespace lumerest::qt {

// Children layered, the first at the back: the layout is as large as the first child, which
// fills it; every other child keeps its natural size and is placed by the alignment (a badge
// over an icon's corner).
class ZStackLayout final : public QLayout {
public:
    explicit ZStackLayout(QWidget* parent = nullptr);
    ~ZStackLayout() override;
    ZStackLayout(const ZStackLayout&) = delete;
    ZStackLayout& operator=(const ZStackLayout&) = delete;

    void setPlacement(Qt::Alignment alignment);

    void addItem(QLayoutItem* item) override;
    [[nodiscard]] QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    [[nodiscard]] int count() const override { return static_cast<int>(items_.size()); }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override;
    [[nodiscard]] bool hasHeightForWidth() const override;
    [[nodiscard]] int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> items_;
    Qt::Alignment placement_ = Qt::AlignCenter;
};

} // namespace lumerest::qt
