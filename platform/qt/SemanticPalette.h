#pragma once

#include "platform/ViewTree.h"

#include <QColor>
#include <QFont>
#include <QPalette>

namespace lumerest::qt {

// The semantic colours the popover is written in, taken from the desktop's palette so that they
// follow its light or dark appearance: a dark palette gives dark backgrounds and light labels.
struct SemanticPalette {
    QColor label;             // primary text; fill of the prominent button
    QColor secondaryLabel;    // subtitles and captions: the label toned down towards the window
    QColor windowBackground;  // behind the whole popover
    QColor controlBackground; // cards, badges, the notice
    QColor textBackground;    // text on the prominent button: the opposite of the label
    QColor separator;         // dividers and card hairlines
    QColor systemGreen;       // switches
    QColor systemOrange;      // warnings
    QColor black;
    bool dark = false;

    [[nodiscard]] static SemanticPalette fromPalette(const QPalette& palette);
    [[nodiscard]] QColor color(view::Color color) const;
};

// The Qt font for a font of the tree: the desktop's general font (its fixed font for the
// monospaced design) at the size asked for, in pixels like every other measure, and the weight.
[[nodiscard]] QFont qtFont(const view::Font& font);

// Whether a palette is a dark one: its window is darker than its text.
[[nodiscard]] bool isDarkPalette(const QPalette& palette);

} // namespace lumerest::qt
