#pragma once

#include "platform/ViewTree.h"

namespace lumerest {

// The colours, fonts and measures every part of the popover shares. Colours are semantic, so
// they follow the desktop's light or dark palette; measures are in points.
struct PopoverStyle {
    // Default foreground; the bulk button's fill; a visible display's icon.
    static constexpr view::Color primaryText = view::Color::label;
    // Subtitles, captions, the status line, column header, hidden display icon, settings and
    // help buttons.
    static constexpr view::Color secondaryText = view::Color::secondaryLabel;
    static constexpr view::Color windowBackground = view::Color::windowBackground;
    // Cards, the moon badge, the notice, the key cap.
    static constexpr view::Color cardBackground = view::Color::controlBackground;
    // Text and symbol on the bulk button.
    static constexpr view::Color prominentLabel = view::Color::textBackground;
    // Border of bordered cards.
    static constexpr view::Color hairline = view::Color::separator;
    static constexpr view::Color switchTint = view::Color::systemGreen;
    static constexpr view::Color warningTint = view::Color::systemOrange;

    static constexpr view::Font titleFont{view::FontRole::system, 16, view::FontWeight::semibold};
    static constexpr view::Font bodyFont{view::FontRole::system, 13, view::FontWeight::regular};
    static constexpr view::Font captionFont{view::FontRole::system, 11, view::FontWeight::regular};
    static constexpr view::Font captionStrongFont{view::FontRole::system, 11, view::FontWeight::medium};
    static constexpr view::Font symbolFont{view::FontRole::system, 18, view::FontWeight::regular};
    static constexpr view::Font smallSymbolFont{view::FontRole::system, 12, view::FontWeight::medium};
    static constexpr view::Font buttonFont{view::FontRole::system, 14, view::FontWeight::semibold};
    static constexpr view::Font shortcutFont{view::FontRole::system, 11, view::FontWeight::medium,
                                             view::FontDesign::monospaced};

    static constexpr double popoverWidth = 352;
    static constexpr double contentPadding = 18;
    static constexpr double sectionSpacing = 16;
    static constexpr double cardPadding = 12;
    static constexpr double rowSpacing = 10;
    static constexpr double cardCornerRadius = 12;
    static constexpr double iconColumnWidth = 30;
    static constexpr double menuButtonSize = 30;
    static constexpr double editorColumnWidth = 72;
    static constexpr double displayRowHeight = 64;
    static constexpr double switchColumnWidth = 36;
    static constexpr double hairlineWidth = 0.5;

    // Content padded by cardPadding on a continuous rounded rectangle in cardBackground.
    [[nodiscard]] static view::Card plainCard();
    // The same with a hairline border inside the outline, and the content not padded unless
    // `padded`.
    [[nodiscard]] static view::Card borderedCard(bool padded = true);
};

} // namespace lumerest
