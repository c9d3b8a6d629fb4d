#pragma once

#include "platform/KeyEvent.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// The declarative user-interface vocabulary: plain values that the application builds afresh
// from its model at every change, and that a renderer (the Qt one on Linux) turns into widgets,
// reconciling by identity so that focus and scroll positions survive a rebuild. Nothing here
// knows a toolkit; tests read and press the tree directly (platform/ViewTreeQuery.h).
//
// Measures are in points. "Platform default" means the renderer's own value for the toolkit.
namespace lumerest::view {

// ---- Colours and fonts ---------------------------------------------------------------------

// Semantic colours; the renderer maps them onto the desktop's palette, light or dark.
enum class Color {
    label,             // primary text
    secondaryLabel,    // subtitles and captions
    windowBackground,  // behind everything
    controlBackground, // cards, badges
    textBackground,    // text on a label-coloured fill (the prominent button)
    separator,         // hairlines
    systemGreen,       // switch tint
    systemOrange,      // warning symbol
    black,
};

enum class FontRole { system };
enum class FontWeight { regular, medium, semibold, bold };
enum class FontDesign { standard, monospaced };

struct Font {
    FontRole role = FontRole::system;
    double size = 13;
    FontWeight weight = FontWeight::regular;
    FontDesign design = FontDesign::standard;

    friend bool operator==(const Font&, const Font&) = default;
};

// ---- Layout values -------------------------------------------------------------------------

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

struct Alignment {
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;

    friend bool operator==(const Alignment&, const Alignment&) = default;
};

struct EdgeInsets {
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;

    [[nodiscard]] static constexpr EdgeInsets all(double value) { return {value, value, value, value}; }
    [[nodiscard]] static constexpr EdgeInsets horizontal(double value) { return {0, value, 0, value}; }

    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// As much as the parent offers (a maximum width or height that fills).
inline constexpr double infinity = std::numeric_limits<double>::infinity();

// Size constraints around an element; absent values leave the element its natural size.
struct Frame {
    std::optional<double> width; // fixed
    std::optional<double> minWidth;
    std::optional<double> maxWidth; // `infinity`: fill the parent's width
    std::optional<double> height;   // fixed
    std::optional<double> minHeight;
    std::optional<double> maxHeight;
    // Where the element sits inside a frame larger than itself.
    Alignment alignment;

    // Chained setters: Frame().withWidth(22).withHeight(22).
    [[nodiscard]] Frame withWidth(double value) const { return with(&Frame::width, value); }
    [[nodiscard]] Frame withMinWidth(double value) const { return with(&Frame::minWidth, value); }
    [[nodiscard]] Frame withMaxWidth(double value) const { return with(&Frame::maxWidth, value); }
    [[nodiscard]] Frame withHeight(double value) const { return with(&Frame::height, value); }
    [[nodiscard]] Frame withMinHeight(double value) const { return with(&Frame::minHeight, value); }
    [[nodiscard]] Frame withMaxHeight(double value) const { return with(&Frame::maxHeight, value); }
    [[nodiscard]] Frame aligned(HorizontalAlignment horizontal,
                                VerticalAlignment vertical = VerticalAlignment::center) const
    {
        Frame copy = *this;
        copy.alignment = {horizontal, vertical};
        return copy;
    }

    friend bool operator==(const Frame&, const Frame&) = default;

private:
    [[nodiscard]] Frame with(std::optional<double> Frame::*field, double value) const
    {
        Frame copy = *this;
        copy.*field = value;
        return copy;
    }
};

enum class BackgroundShape {
    rectangle,
    roundedRectangle, // with `cornerRadius`
    circle,           // the largest circle centred in the element's bounds
};

struct Background {
    Color color = Color::windowBackground;
    BackgroundShape shape = BackgroundShape::rectangle;
    double cornerRadius = 0;
    // Continuous ("squircle") corners: the curvature eases into the straight edges.
    bool continuousCorners = false;
    // Extends under the window's safe-area insets too (the popover's background).
    bool ignoresSafeArea = false;

    friend bool operator==(const Background&, const Background&) = default;
};

// ---- Kinds ---------------------------------------------------------------------------------

// Children top to bottom. `spacing` absent: platform default.
struct VStack {
    HorizontalAlignment alignment = HorizontalAlignment::center;
    std::optional<double> spacing;
};

// Children leading to trailing. `spacing` absent: platform default.
struct HStack {
    VerticalAlignment alignment = VerticalAlignment::center;
    std::optional<double> spacing;
};

// Children layered, the first at the back, each placed by `alignment` in the stack's bounds
// (the stack is as large as its first child): a badge over an icon's corner.
struct ZStack {
    Alignment alignment;
};

enum class Truncation { tail, middle };

// Text wraps onto as many lines as it needs unless `lineLimit` says otherwise; text cut by
// the limit ends (or, for `middle`, is cut in the middle) with an ellipsis.
struct Text {
    std::string string;
    std::optional<int> lineLimit;
    Truncation truncation = Truncation::tail;
    // The user can select and copy it.
    bool selectable = false;
};

// A system symbol by its Mac name ("moon.zzz", "gearshape", "chevron.down"); a renderer without
// it draws an equivalent pictogram. Sized by the font, coloured by the foreground.
struct Symbol {
    std::string name;
};

// A picture from a file, scaled to fit inside `fitWidth` × `fitHeight` with its aspect ratio
// kept. A file that cannot be read shows nothing.
struct Image {
    std::string path;
    double fitWidth = 0;
    double fitHeight = 0;
};

enum class ButtonStyle {
    automatic,         // the platform's default button
    bordered,          // a light bezel
    borderedProminent, // a filled bezel in `Button::tint`
    borderless,        // only the label
};

enum class ControlSize { small, regular, large };

// A push button; its label is the element's children (one row or text, usually).
struct Button {
    ButtonStyle style = ButtonStyle::automatic;
    ControlSize controlSize = ControlSize::regular;
    // Fill of a prominent button; absent: the platform's accent.
    std::optional<Color> tint;
    std::function<void()> action;
};

// An on/off switch without a visible label; `label` is what assistive technologies read when
// no accessibility label is set on the element.
struct Switch {
    bool isOn = false;
    // Called with the new value when the user flips it; the renderer then shows what the next
    // tree says, not what the user clicked.
    std::function<void(bool)> onChange;
    std::string label;
    ControlSize controlSize = ControlSize::regular;
    std::optional<Color> tint;
};

// A key combination shown beside a menu item: `key` is the character ("q"), `modifiers`
// are keyflag bits.
struct KeyEquivalent {
    std::string key;
    std::uint32_t modifiers = 0;

    friend bool operator==(const KeyEquivalent&, const KeyEquivalent&) = default;
};

struct MenuItem {
    enum class Kind {
        information, // a line of text that cannot be chosen
        separator,
        action, // runs `action` when chosen
    };
    Kind kind = Kind::action;
    std::string title;
    std::function<void()> action;
    std::optional<KeyEquivalent> keyEquivalent;
};

// A button that opens a menu; its face is the element's children.
struct PopUpMenu {
    std::vector<MenuItem> items;
    bool bordered = false;
    // The small arrow that marks a pop-up button.
    bool showsIndicator = false;
};

// A vertical scroll view around its one child. `height` absent: as tall as the child.
struct ScrollView {
    std::optional<double> height;
    bool showsIndicator = true;
    // Rubber-band bouncing only when the child is taller than the view.
    bool bouncesOnlyWhenScrollable = true;
};

// A thin line across the parent stack, starting `leadingIndent` from its leading edge.
struct Divider {
    double leadingIndent = 0;
};

// Takes the free space along its stack's axis; never shorter than `minLength` (absent:
// platform default).
struct Spacer {
    std::optional<double> minLength;
};

// Where keyboard focus goes after a key the capture element gave up.
enum class FocusMove { none, next, previous };

// An invisible element that takes the keyboard focus while it is in the tree and turns keys
// into callbacks. The renderer sends it every key-down it receives while it has the focus,
// key combinations with Command included (they must not reach menus or shortcuts), through
// keyDown(), and moves the focus as the result says; it calls onModifiers with the keyflag bits
// whenever the held modifiers change.
struct KeyCapture {
    std::function<void(const platform::KeyEvent&)> onKey;
    std::function<void(std::uint32_t modifierFlags)> onModifiers;
    std::function<void()> onCancel;
    // Take the keyboard focus as soon as the element is shown.
    bool takesFocus = true;

    // The routine every key-down goes through: Tab without Control, Option or Command cancels
    // and gives the focus away (backwards with Shift); a repeated key-down is dropped; any
    // other key goes to onKey. Missing callbacks are skipped.
    [[nodiscard]] FocusMove keyDown(const platform::KeyEvent& event) const;
};

enum class CardStyle { plain, bordered };

// A rounded panel around its one child: the child padded by `padding`, on a rounded
// rectangle filled with `fill`; a bordered card also strokes `hairlineWidth` in `hairline`
// inside the same outline, over the content and transparent to clicks.
struct Card {
    CardStyle style = CardStyle::plain;
    Color fill = Color::controlBackground;
    double cornerRadius = 12;
    bool continuousCorners = true;
    double padding = 0;
    Color hairline = Color::separator;
    double hairlineWidth = 0.5;
};

using Kind = std::variant<VStack, HStack, ZStack, Text, Symbol, Image, Button, Switch, PopUpMenu, ScrollView,
                          Divider, Spacer, KeyCapture, Card>;

// ---- Modifiers -----------------------------------------------------------------------------

// What an element carries besides its kind. The renderer applies them in this fixed order,
// inside out: padding, then frame, then background; font and foreground are inherited by
// every descendant that sets none of its own; a disabled element disables its whole subtree.
// An order that differs needs another element around (a one-child stack).
struct Modifiers {
    std::optional<Font> font;
    std::optional<Color> foreground;
    std::optional<Background> background;
    EdgeInsets padding;
    std::optional<Frame> frame;
    // Tooltip.
    std::optional<std::string> help;
    std::optional<std::string> accessibilityLabel;
    std::optional<std::string> accessibilityValue;
    bool accessibilityHidden = false;
    bool enabled = true;
    // Stable identity across rebuilds: an element with the same key at the same place is the
    // same widget (focus, scroll position and animations stay). Empty: identity by position.
    std::string identity;
    // The whole frame takes clicks, transparent parts and spacers included.
    bool contentShape = false;
    // Called by the renderer after layout with the element's laid-out height whenever it
    // changes; when several elements report in one pass, the last one reported wins.
    std::function<void(double height)> onHeight;
};

// ---- Elements ------------------------------------------------------------------------------

// One node of the tree: a kind, its modifiers and its children (stacks, buttons, menus'
// faces, scroll views and cards have children; the others none). A plain value: copying
// copies the whole subtree, actions included.
class Element {
public:
    Element() = default;
    explicit Element(Kind kind, std::vector<Element> children = {})
        : kind_(std::move(kind)), children_(std::move(children))
    {
    }

    [[nodiscard]] const Kind& kind() const { return kind_; }
    [[nodiscard]] Kind& kind() { return kind_; }
    [[nodiscard]] const Modifiers& modifiers() const { return modifiers_; }
    [[nodiscard]] Modifiers& modifiers() { return modifiers_; }
    [[nodiscard]] const std::vector<Element>& children() const { return children_; }
    [[nodiscard]] std::vector<Element>& children() { return children_; }

    // The kind as `K`, or null when it is another.
    template <class K> [[nodiscard]] const K* as() const { return std::get_if<K>(&kind_); }
    template <class K> [[nodiscard]] K* as() { return std::get_if<K>(&kind_); }
    template <class K> [[nodiscard]] bool is() const { return std::holds_alternative<K>(kind_); }

    // ---- Modifiers, chained: text("x").font(f).foreground(c). On a temporary they return the
    // element by value, so a chain never leaves a reference to a temporary behind. ----
    Element font(Font value) &&
    {
        font(value);
        return std::move(*this);
    }
    Element& font(Font value) &;
    Element foreground(Color value) &&
    {
        foreground(value);
        return std::move(*this);
    }
    Element& foreground(Color value) &;
    Element background(Background value) &&
    {
        background(value);
        return std::move(*this);
    }
    Element& background(Background value) &;
    // Adds to the padding already set.
    Element padding(EdgeInsets value) &&
    {
        padding(value);
        return std::move(*this);
    }
    Element& padding(EdgeInsets value) &;
    Element frame(Frame value) &&
    {
        frame(value);
        return std::move(*this);
    }
    Element& frame(Frame value) &;
    // Fill the parent's width, content placed by `alignment`.
    Element fillWidth(HorizontalAlignment alignment = HorizontalAlignment::center) &&
    {
        fillWidth(alignment);
        return std::move(*this);
    }
    Element& fillWidth(HorizontalAlignment alignment = HorizontalAlignment::center) &;
    Element help(std::string value) &&
    {
        help(std::move(value));
        return std::move(*this);
    }
    Element& help(std::string value) &;
    Element accessibilityLabel(std::string value) &&
    {
        accessibilityLabel(std::move(value));
        return std::move(*this);
    }
    Element& accessibilityLabel(std::string value) &;
    Element accessibilityValue(std::string value) &&
    {
        accessibilityValue(std::move(value));
        return std::move(*this);
    }
    Element& accessibilityValue(std::string value) &;
    Element accessibilityHidden(bool value = true) &&
    {
        accessibilityHidden(value);
        return std::move(*this);
    }
    Element& accessibilityHidden(bool value = true) &;
    Element enabled(bool value) &&
    {
        enabled(value);
        return std::move(*this);
    }
    Element& enabled(bool value) &;
    Element identity(std::string value) &&
    {
        identity(std::move(value));
        return std::move(*this);
    }
    Element& identity(std::string value) &;
    Element contentShape(bool value = true) &&
    {
        contentShape(value);
        return std::move(*this);
    }
    Element& contentShape(bool value = true) &;
    Element onHeight(std::function<void(double)> report) &&
    {
        onHeight(std::move(report));
        return std::move(*this);
    }
    Element& onHeight(std::function<void(double)> report) &;

private:
    Kind kind_ = VStack{};
    Modifiers modifiers_;
    std::vector<Element> children_;
};

// ---- Constructors for the common kinds ----

[[nodiscard]] Element vstack(HorizontalAlignment alignment, std::optional<double> spacing,
                             std::vector<Element> children);
[[nodiscard]] Element hstack(VerticalAlignment alignment, std::optional<double> spacing,
                             std::vector<Element> children);
[[nodiscard]] Element zstack(Alignment alignment, std::vector<Element> children);
[[nodiscard]] Element text(std::string string);
[[nodiscard]] Element text(Text value);
[[nodiscard]] Element symbol(std::string name);
[[nodiscard]] Element image(std::string path, double fitWidth, double fitHeight);
[[nodiscard]] Element button(Button button, std::vector<Element> label);
[[nodiscard]] Element toggle(Switch value);
[[nodiscard]] Element popUpMenu(PopUpMenu menu, std::vector<Element> face);
[[nodiscard]] Element scrollView(ScrollView scroll, Element content);
[[nodiscard]] Element divider(double leadingIndent = 0);
[[nodiscard]] Element spacer(std::optional<double> minLength = std::nullopt);
[[nodiscard]] Element keyCapture(KeyCapture capture);
[[nodiscard]] Element card(Card style, Element content);

} // namespace lumerest::view
