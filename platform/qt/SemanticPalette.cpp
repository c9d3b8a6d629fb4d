#include "platform/qt/SemanticPalette.h"

#include <QFontDatabase>

#include <algorithm>
#include <cmath>

namespace lumerest::qt {
namespace {

// `top` laid over `bottom` at `amount` (0..1), opaque, so text keeps a predictable contrast
// whatever sits behind it.
QColor blend(const QColor& bottom, const QColor& top, double amount)
{
    const auto mix = [amount](int b, int t) {
        return static_cast<int>(std::lround(b + (t - b) * amount));
    };
    return QColor(mix(bottom.red(), top.red()), mix(bottom.green(), top.green()),
                  mix(bottom.blue(), top.blue()));
}

} // namespace

bool isDarkPalette(const QPalette& palette)
{
    return palette.color(QPalette::Active, QPalette::Window).lightness() <
           palette.color(QPalette::Active, QPalette::WindowText).lightness();
}

SemanticPalette SemanticPalette::fromPalette(const QPalette& palette)
{
    SemanticPalette colors;
    colors.dark = isDarkPalette(palette);
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    colors.label = text;
    colors.secondaryLabel = blend(window, text, colors.dark ? 0.60 : 0.55);
    colors.windowBackground = window;
    // Cards stand out from the window: lighter in a light palette, raised in a dark one.
    colors.controlBackground = colors.dark ? blend(window, text, 0.08) : base;
    // The prominent button is filled with the label colour, so its text is the window's tone.
    colors.textBackground = colors.dark ? blend(window, QColor(Qt::black), 0.6) : base;
    colors.separator = blend(window, text, colors.dark ? 0.22 : 0.18);
    // The system tints, in the variants the Mac uses for each appearance.
    colors.systemGreen = colors.dark ? QColor(0x30, 0xD1, 0x58) : QColor(0x34, 0xC7, 0x59);
    colors.systemOrange = colors.dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0xFF, 0x95, 0x00);
    colors.black = QColor(Qt::black);
    return colors;
}

QColor SemanticPalette::color(view::Color which) const
{
    switch (which) {
    case view::Color::label:
        return label;
    case view::Color::secondaryLabel:
        return secondaryLabel;
    case view::Color::windowBackground:
        return windowBackground;
    case view::Color::controlBackground:
        return controlBackground;
    case view::Color::textBackground:
        return textBackground;
    case view::Color::separator:
        return separator;
    case view::Color::systemGreen:
        return systemGreen;
    case view::Color::systemOrange:
        return systemOrange;
    case view::Color::black:
        return black;
    }
    return label;
}

QFont qtFont(const view::Font& font)
{
    QFont result = QFontDatabase::systemFont(font.design == view::FontDesign::monospaced ? QFontDatabase::FixedFont
                                                                                        : QFontDatabase::GeneralFont);
    // Pixels, on the same scale as every other measure of the tree: a size in points would grow
    // with the screen's logical DPI (13 pt is 17 px at 96 dpi) while the layout does not. Qt
    // scales both by the device pixel ratio.
    result.setPixelSize(std::max(1, static_cast<int>(std::lround(font.size))));
    switch (font.weight) {
    case view::FontWeight::regular:
        result.setWeight(QFont::Normal);
        break;
    case view::FontWeight::medium:
        result.setWeight(QFont::Medium);
        break;
    case view::FontWeight::semibold:
        result.setWeight(QFont::DemiBold);
        break;
    case view::FontWeight::bold:
        result.setWeight(QFont::Bold);
        break;
    }
    return result;
}

} // namespace lumerest::qt
