#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QSize>

#include <string_view>

class QPainter;

namespace lumerest::qt {

// Pictograms of our own for the system symbol names the popover asks for, bundled as SVG
// resources so that no icon theme is needed. Each is a single-colour drawing recoloured to the
// colour of its element. An unknown name draws nothing.

// Whether a pictogram of that name is bundled.
[[nodiscard]] bool symbolExists(std::string_view name);

// Draws the pictogram into `box` (kept square, centred) in `color`. Returns false and draws
// nothing for an unknown name or an empty box.
bool paintSymbol(QPainter& painter, const QRectF& box, std::string_view name, const QColor& color);

// The pictogram as an image of `pixels` in `color`; a null image for an unknown name.
[[nodiscard]] QImage symbolImage(std::string_view name, QSize pixels, const QColor& color);

// The side of the square a symbol occupies when drawn in `font`, in logical pixels: symbols
// are sized like the text around them.
[[nodiscard]] int symbolSide(const QFont& font);

} // namespace lumerest::qt
