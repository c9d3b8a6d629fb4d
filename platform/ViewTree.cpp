/*
 * Builds the nodes of the view tree and decides what a focused key-capture element does with each
 * key-down. The free functions wrap a kind and its children in an Element, and the chained setters
 * then write into that element's modifiers before it is handed on. The setters here work on
 * lvalues; the by-value overloads for temporaries call them and move the element out. Most setters
 * replace the earlier value, but padding adds up and fillWidth edits the frame already there, so
 * the order of calls can matter.
 */
#include "platform/ViewTree.h"

namespace lumerest::view {

FocusMove KeyCapture::keyDown(const platform::KeyEvent& event) const
{
    constexpr std::uint16_t tabKeyCode = 48;
    // Shift is left out on purpose: Shift+Tab must still count as a plain Tab and move focus
    // backwards, while Option+Tab falls through to onKey.
    constexpr std::uint32_t chordFlags =
        platform::keyflag::control | platform::keyflag::option | platform::keyflag::command;
    // A plain Tab keeps its usual meaning, so the user can always leave the element by keyboard.
    if (event.keyCode == tabKeyCode && (event.modifierFlags & chordFlags) == 0) {
        // Tab is handled before the repeat check, so a repeated Tab also cancels and moves the
        // focus.
        if (onCancel) {
            onCancel();
        }
        return (event.modifierFlags & platform::keyflag::shift) != 0 ? FocusMove::previous : FocusMove::next;
    }
    // A held key records once.
    if (event.isRepeat) {
        return FocusMove::none;
    }
    if (onKey) {
        onKey(event);
    }
    return FocusMove::none;
}

Element& Element::font(Font value) &
{
    modifiers_.font = value;
    return *this;
}

Element& Element::foreground(Color value) &
{
    modifiers_.foreground = value;
    return *this;
}

Element& Element::background(Background value) &
{
    modifiers_.background = value;
    return *this;
}

Element& Element::padding(EdgeInsets value) &
{
    // Sums per edge: all(8) followed by horizontal(4) gives 8 at top and bottom, 12 at leading and
    // trailing.
    modifiers_.padding.top += value.top;
    modifiers_.padding.leading += value.leading;
    modifiers_.padding.bottom += value.bottom;
    modifiers_.padding.trailing += value.trailing;
    return *this;
}

Element& Element::frame(Frame value) &
{
    modifiers_.frame = value;
    return *this;
}

Element& Element::fillWidth(HorizontalAlignment alignment) &
{
    // Starts from the existing frame, so a height of 22 set earlier survives. Calling frame()
    // afterwards replaces the whole frame and loses the fill.
    Frame value = modifiers_.frame.value_or(Frame{});
    value.maxWidth = infinity;
    value.alignment.horizontal = alignment;
    modifiers_.frame = value;
    return *this;
}

Element& Element::help(std::string value) &
{
    modifiers_.help = std::move(value);
    return *this;
}

Element& Element::accessibilityLabel(std::string value) &
{
    modifiers_.accessibilityLabel = std::move(value);
    return *this;
}

Element& Element::accessibilityValue(std::string value) &
{
    modifiers_.accessibilityValue = std::move(value);
    return *this;
}

Element& Element::accessibilityHidden(bool value) &
{
    modifiers_.accessibilityHidden = value;
    return *this;
}

Element& Element::enabled(bool value) &
{
    modifiers_.enabled = value;
    return *this;
}

Element& Element::identity(std::string value) &
{
    modifiers_.identity = std::move(value);
    return *this;
}

Element& Element::contentShape(bool value) &
{
    modifiers_.contentShape = value;
    return *this;
}

Element& Element::onHeight(std::function<void(double)> report) &
{
    // Holds one callback; a second call drops the first.
    modifiers_.onHeight = std::move(report);
    return *this;
}

Element vstack(HorizontalAlignment alignment, std::optional<double> spacing, std::vector<Element> children)
{
    return Element(VStack{alignment, spacing}, std::move(children));
}

Element hstack(VerticalAlignment alignment, std::optional<double> spacing, std::vector<Element> children)
{
    return Element(HStack{alignment, spacing}, std::move(children));
}

Element zstack(Alignment alignment, std::vector<Element> children)
{
    return Element(ZStack{alignment}, std::move(children));
}

Element text(std::string string)
{
    return Element(Text{std::move(string), std::nullopt, Truncation::tail, false});
}

Element text(Text value)
{
    return Element(std::move(value));
}

Element symbol(std::string name)
{
    return Element(Symbol{std::move(name)});
}

Element image(std::string path, double fitWidth, double fitHeight)
{
    return Element(Image{std::move(path), fitWidth, fitHeight});
}

Element button(Button value, std::vector<Element> label)
{
    return Element(std::move(value), std::move(label));
}

Element toggle(Switch value)
{
    return Element(std::move(value));
}

Element popUpMenu(PopUpMenu menu, std::vector<Element> face)
{
    return Element(std::move(menu), std::move(face));
}

Element scrollView(ScrollView scroll, Element content)
{
    // Filled by push_back because a braced initializer list would copy the content's whole subtree
    // instead of moving it.
    std::vector<Element> children;
    children.push_back(std::move(content));
    return Element(scroll, std::move(children));
}

Element divider(double leadingIndent)
{
    return Element(Divider{leadingIndent});
}

Element spacer(std::optional<double> minLength)
{
    // An absent length is passed on as absent, which differs from 0: the renderer then picks its
    // default minimum.
    return Element(Spacer{minLength});
}

Element keyCapture(KeyCapture capture)
{
    return Element(std::move(capture));
}

Element card(Card style, Element content)
{
    std::vector<Element> children;
    children.push_back(std::move(content));
    return Element(style, std::move(children));
}

} // namespace lumerest::view
