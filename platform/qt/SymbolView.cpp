/*
 * Paints a named pictogram at a size taken from the font alone. The space the layout gives only
 * decides where it is centred, so a new name needs a repaint but no new layout.
 */
#include "platform/qt/SymbolView.h"

#include "platform/qt/Symbols.h"

#include <QPainter>

namespace lumerest::qt {

SymbolView::SymbolView(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setName(const QString& name)
{
    if (name != name_) {
        name_ = name;
        update();
    }
}

QSize SymbolView::sizeHint() const
{
    const int side = symbolSide(font());
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSize side = sizeHint();
    const QRectF box((width() - side.width()) / 2.0, (height() - side.height()) / 2.0, side.width(),
                     side.height());
    // The string_view passed below borrows these bytes, so they need a named local that lives
    // through the painting.
    const QByteArray utf8 = name_.toUtf8();
    paintSymbol(painter, box, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
                palette().color(QPalette::WindowText));
}

} // namespace lumerest::qt
