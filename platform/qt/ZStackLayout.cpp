/*
 * Lays out a widget's items in layers. The first item alone answers the size questions, from the
 * hint to height for width, and fills the rectangle; later items are aligned inside it. The layout
 * owns an item from addItem until takeAt hands it back, and changing the items or the placement
 * invalidates it so that Qt lays out again.
 */
#include "platform/qt/ZStackLayout.h"

#include <QStyle>

namespace lumerest::qt {

ZStackLayout::ZStackLayout(QWidget* parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

ZStackLayout::~ZStackLayout()
{
    // QLayout's own destructor does not delete the items, so it has to happen here.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void ZStackLayout::setPlacement(Qt::Alignment alignment)
{
    if (alignment != placement_) {
        placement_ = alignment;
        invalidate();
    }
}

void ZStackLayout::addItem(QLayoutItem* item)
{
    items_.push_back(item);
    invalidate();
}

QLayoutItem* ZStackLayout::itemAt(int index) const
{
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* ZStackLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size()) {
        return nullptr;
    }
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

QSize ZStackLayout::sizeHint() const
{
    return items_.isEmpty() ? QSize(0, 0) : items_.front()->sizeHint();
}

QSize ZStackLayout::minimumSize() const
{
    return items_.isEmpty() ? QSize(0, 0) : items_.front()->minimumSize();
}

Qt::Orientations ZStackLayout::expandingDirections() const
{
    return items_.isEmpty() ? Qt::Orientations() : items_.front()->expandingDirections();
}

bool ZStackLayout::hasHeightForWidth() const
{
    return !items_.isEmpty() && items_.front()->hasHeightForWidth();
}

int ZStackLayout::heightForWidth(int width) const
{
    return items_.isEmpty() ? -1 : items_.front()->heightForWidth(width);
}

void ZStackLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    for (qsizetype i = 0; i < items_.size(); ++i) {
        QLayoutItem* item = items_[i];
        if (i == 0) {
            item->setGeometry(rect);
            continue;
        }
        // In a 24x24 rectangle, a later item hinting 40x10 is cut to 24x10 and cannot spill over
        // the edge.
        const QSize size = item->sizeHint().boundedTo(rect.size());
        item->setGeometry(QStyle::alignedRect(Qt::LeftToRight, placement_, size, rect));
    }
}

} // namespace lumerest::qt
