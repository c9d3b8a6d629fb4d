/*
 * Turns a tree of view elements into Qt widgets and keeps those widgets when a later tree has
 * elements of the same kind and identity. setRoot hands the tree to the renderer, which reads the
 * colours from the palette and walks down from the root: makeCore builds an element's widget once,
 * update applies its properties and passes font, text colour and stack direction on, and
 * reconcileChildren reuses, creates or retires the children. Flexibility is worked out from the
 * leaves up and decides size policies and alignments. Height callbacks run in a later turn of the
 * event loop, outside the walk.
 */
#include "platform/qt/ViewTreeWidget.h"

#include "LumerestCore/BlackoutShortcut.h"

#include "platform/PlatformWords.h"
#include "platform/qt/CardFrame.h"
#include "platform/qt/ElementAccessible.h"
#include "platform/qt/ElementButton.h"
#include "platform/qt/ElementHost.h"
#include "platform/qt/KeyCaptureWidget.h"
#include "platform/qt/MenuButton.h"
#include "platform/qt/SemanticPalette.h"
#include "platform/qt/SymbolView.h"
#include "platform/qt/TextLabel.h"
#include "platform/qt/ToggleSwitch.h"
#include "platform/qt/ZStackLayout.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace lumerest::qt {
namespace {

// The direction of the stack an element sits in, handed down by its parent. It is none at the root
// and for the children of a card or a ZStack, where a spacer has no direction to grow in.
enum class Axis { none, horizontal, vertical };

// The platform defaults the vocabulary leaves to the renderer.
constexpr double defaultSpacing = 8;
constexpr double defaultSpacerLength = 8;

// Converts a length of the tree to whole pixels, half a pixel rounding up: 12.5 gives 13.
// Negative, NaN and infinite values give 0, so a caller for which infinity means "no limit" has to
// test for it before calling.
int points(double value)
{
    if (!std::isfinite(value) || value <= 0) {
        return 0;
    }
    // The cap keeps the rounded value within the range of int, whatever length the tree asks for.
    return static_cast<int>(std::lround(std::min(value, 1e6)));
}

QString qs(const std::string& text)
{
    // The length is passed along, so a null character inside the text does not end it.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What a parent passes down to the elements that set none of their own.
struct Inherited {
    // The root starts from these defaults; further down, update() replaces each of the two where
    // an element sets its own.
    view::Font font;
    view::Color foreground = view::Color::label;
};

// Whether an element takes the room its parent offers, per direction. Flexibility rises from
// the leaves: a stack with a spacer or a filling frame in it fills, too.
struct Flex {
    bool horizontal = false;
    bool vertical = false;
};

// Declared ahead because the recursion goes round: flexOf calls kindFlex, which calls
// childrenFlex, which calls flexOf for each child.
Flex flexOf(const view::Element& element, Axis axis);

// One flexible child is enough to make the whole container flexible in that direction; no children
// means not flexible. The axis is the direction in which this element stacks its children, not the
// one it is stacked in itself.
Flex childrenFlex(const view::Element& element, Axis axis)
{
    Flex flex;
    for (const view::Element& child : element.children()) {
        const Flex f = flexOf(child, axis);
        flex.horizontal = flex.horizontal || f.horizontal;
        flex.vertical = flex.vertical || f.vertical;
    }
    return flex;
}

// The flexibility an element has by its kind, before its frame has a say. Here the axis is that of
// the parent's stack and matters to spacers and dividers only; containers pass their own axis on
// to their children.
Flex kindFlex(const view::Element& element, Axis axis)
{
    return std::visit(
        [&](const auto& kind) -> Flex {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, view::VStack>) {
                return childrenFlex(element, Axis::vertical);
            } else if constexpr (std::is_same_v<K, view::HStack> || std::is_same_v<K, view::Button> ||
                                 std::is_same_v<K, view::PopUpMenu>) {
                return childrenFlex(element, Axis::horizontal);
            } else if constexpr (std::is_same_v<K, view::ZStack>) {
                // The first child alone decides for the pile; a filling layer above it does not
                // make the pile fill. The test for emptiness comes first because front() needs an
                // element.
                return element.children().empty() ? Flex{} : flexOf(element.children().front(), Axis::none);
            } else if constexpr (std::is_same_v<K, view::Card>) {
                // With no axis, a spacer directly inside a card adds nothing, while a divider
                // still makes the card fill the width.
                return childrenFlex(element, Axis::none);
            } else if constexpr (std::is_same_v<K, view::ScrollView>) {
                Flex flex = childrenFlex(element, Axis::vertical);
                // A set height switches vertical filling off even when something inside would
                // fill; the width still follows the content.
                flex.vertical = !kind.height.has_value() && flex.vertical;
                return flex;
            } else if constexpr (std::is_same_v<K, view::Spacer>) {
                // Grows along its stack only: in a row this gives {true, false}, in a column
                // {false, true}, and outside a stack {false, false}.
                return {axis == Axis::horizontal, axis == Axis::vertical};
            } else if constexpr (std::is_same_v<K, view::Divider>) {
                // Fills across its stack: in a row it is an upright line that takes the height,
                // anywhere else a level line that takes the width.
                return {axis != Axis::horizontal, axis == Axis::horizontal};
            } else if constexpr (std::is_same_v<K, view::KeyCapture>) {
                return {true, false};
            } else {
                // What is left, such as texts, symbols, pictures and switches, keeps its natural
                // size unless a frame says otherwise.
                return {};
            }
        },
        element.kind());
}

// The frame overrides the kind, each direction for itself. A set width wins over an infinite
// maximum, an infinite maximum makes even a plain text fill, and a finite maximum changes nothing
// here because applyHost enforces it as a limit. So a row with a spacer fills the width, but not
// once its frame has a width of 200.
Flex flexOf(const view::Element& element, Axis axis)
{
    Flex flex = kindFlex(element, axis);
    if (const auto& frame = element.modifiers().frame) {
        if (frame->width) {
            flex.horizontal = false;
        } else if (frame->maxWidth && std::isinf(*frame->maxWidth)) {
            flex.horizontal = true;
        }
        if (frame->height) {
            flex.vertical = false;
        } else if (frame->maxHeight && std::isinf(*frame->maxHeight)) {
            flex.vertical = true;
        }
    }
    return flex;
}

Qt::Alignment horizontalFlag(view::HorizontalAlignment alignment)
{
    switch (alignment) {
    case view::HorizontalAlignment::leading:
        return Qt::AlignLeft;
    case view::HorizontalAlignment::center:
        return Qt::AlignHCenter;
    case view::HorizontalAlignment::trailing:
        return Qt::AlignRight;
    }
    // Reached only by a value that is none of the enumerators; each of them returns above.
    return Qt::AlignHCenter;
}

Qt::Alignment verticalFlag(view::VerticalAlignment alignment)
{
    switch (alignment) {
    case view::VerticalAlignment::top:
        return Qt::AlignTop;
    case view::VerticalAlignment::center:
        return Qt::AlignVCenter;
    case view::VerticalAlignment::bottom:
        return Qt::AlignBottom;
    }
    return Qt::AlignVCenter;
}

// The text an assistive technology reads for a button or menu face without a label of its
// own: its texts in order, skipping what is hidden from accessibility.
void collectTexts(const view::Element& element, QStringList& texts)
{
    // Tested before the label, so a hidden element stays silent even when it has one.
    if (element.modifiers().accessibilityHidden) {
        return;
    }
    // A label speaks for the whole subtree: the texts below it are not added, or they would be
    // read twice.
    if (element.modifiers().accessibilityLabel) {
        texts.push_back(qs(*element.modifiers().accessibilityLabel));
        return;
    }
    if (const auto* text = element.as<view::Text>()) {
        texts.push_back(qs(text->string));
        return;
    }
    for (const view::Element& child : element.children()) {
        collectTexts(child, texts);
    }
}

// Sets the text colour through the widget's palette, with a paler variant for the disabled state,
// so disabling a host dims the texts in it without another walk of the tree.
void setForeground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    QColor dimmed = color;
    dimmed.setAlphaF(0.35f);
    // A new tree often brings the same colours; returning here spares the widget a palette change
    // and the repaint that follows. The roles below are written together, so WindowText stands for
    // all of them in the comparison.
    if (palette.color(QPalette::Active, QPalette::WindowText) == color &&
        palette.color(QPalette::Disabled, QPalette::WindowText) == dimmed) {
        return;
    }
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, color);
        palette.setColor(QPalette::Inactive, role, color);
        palette.setColor(QPalette::Disabled, role, dimmed);
    }
    widget->setPalette(palette);
}

void setFontIfChanged(QWidget* widget, const QFont& font)
{
    // Equal fonts are not enough to skip the call. A widget may show the right font only because
    // it inherits it, and would lose it when the inherited font changes; WA_SetFont tells whether
    // the font was set on the widget itself.
    if (widget->font() != font || !widget->testAttribute(Qt::WA_SetFont)) {
        widget->setFont(font);
    }
}

void setPolicy(QWidget* widget, Flex flex)
{
    // The present policy is copied and altered rather than built afresh, so its other properties,
    // such as the height-for-width flag that wrapping text relies on, survive.
    QSizePolicy policy = widget->sizePolicy();
    // Preferred may still grow and shrink, but in a layout the spare room goes to Expanding
    // neighbours first.
    const QSizePolicy::Policy h = flex.horizontal ? QSizePolicy::Expanding : QSizePolicy::Preferred;
    const QSizePolicy::Policy v = flex.vertical ? QSizePolicy::Expanding : QSizePolicy::Preferred;
    if (policy.horizontalPolicy() != h || policy.verticalPolicy() != v) {
        policy.setHorizontalPolicy(h);
        policy.setVerticalPolicy(v);
        widget->setSizePolicy(policy);
    }
}

// Takes the free space along its stack, never shorter than its minimum length.
class SpacerWidget final : public QWidget {
public:
    explicit SpacerWidget(QWidget* parent) : QWidget(parent) {}
    // The axis is the one of the surrounding stack. The spacer expands along it; with Axis::none
    // it expands in neither direction.
    void setSpacer(Axis axis, int minLength)
    {
        if (axis != axis_ || minLength != minLength_) {
            axis_ = axis;
            minLength_ = minLength;
            setSizePolicy(axis == Axis::horizontal ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                          axis == Axis::vertical ? QSizePolicy::Expanding : QSizePolicy::Preferred);
            // When only the length changes the policy stays as it was, so the layout has to be
            // told that the size hint is a new one.
            updateGeometry();
        }
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        // The minimum counts along the stack only, so a spacer never makes a row taller or a
        // column wider. A length of 8 gives 8 by 0 in a row, 0 by 8 in a column and 0 by 0 outside
        // a stack.
        return axis_ == Axis::horizontal ? QSize(minLength_, 0) : QSize(0, axis_ == Axis::vertical ? minLength_ : 0);
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

private:
    Axis axis_ = Axis::none;
    // points() never returns a negative length, so the first setSpacer always finds a difference
    // and sets the policy.
    int minLength_ = -1;
};

// A one-pixel line across its stack, starting at the leading indent.
class DividerLine final : public QWidget {
public:
    explicit DividerLine(QWidget* parent) : QWidget(parent) {}
    // The axis is again that of the stack, not of the line: Axis::vertical, the case of a column,
    // draws a level line.
    void setDivider(Axis axis, int indent, const QColor& color)
    {
        if (axis != axis_) {
            axis_ = axis;
            setSizePolicy(axis == Axis::horizontal ? QSizePolicy::Fixed : QSizePolicy::Expanding,
                          axis == Axis::horizontal ? QSizePolicy::Expanding : QSizePolicy::Fixed);
            updateGeometry();
        }
        if (indent != indent_ || color != color_) {
            indent_ = indent;
            color_ = color;
            update();
        }
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        // One pixel thick along the stack. Across it the hint stays small, so the line does not
        // widen the stack; it reaches its full length by being stretched.
        return axis_ == Axis::horizontal ? QSize(1, 0) : QSize(indent_, 1);
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        if (axis_ == Axis::horizontal) {
            // In a row the line stands upright, and the indent is left free at its top.
            painter.fillRect(QRect(0, indent_, width(), height() - indent_), color_);
        } else {
            // With an indent of 16 in a widget 300 wide, this fills 284 pixels from x 16 to the
            // right edge.
            painter.fillRect(QRect(indent_, 0, width() - indent_, height()), color_);
        }
    }

private:
    Axis axis_ = Axis::horizontal; // so the first setDivider always applies a policy
    int indent_ = 0;
    QColor color_;
};

// A vertical scroll view as tall as its content unless told otherwise. The content keeps its
// own height at the top of the view (it is never stretched to the view), so a height measured
// inside it is the content's. The indicator floats over the content's trailing edge instead of
// taking width from it, so a list that scrolls keeps its switches in line with what is above
// and below it.
class ScrollView final : public QScrollArea {
public:
    explicit ScrollView(QWidget* parent)
        : QScrollArea(parent), document_(new QWidget), indicator_(new QScrollBar(Qt::Vertical, this))
    {
        setFrameShape(QFrame::NoFrame);
        // Only the controls inside take the focus: Tab never stops on the view itself.
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The area's own bar keeps the range and the position but never shows; the indicator
        // mirrors it.
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QScrollBar* bar = verticalScrollBar();
        // Qt reports a new range whenever the content or the view changes size, which is also when
        // the need for an indicator can change. The indicator is the context object, so the
        // connection ends with it.
        connect(bar, &QScrollBar::rangeChanged, indicator_, [this](int minimum, int maximum) {
            indicator_->setRange(minimum, maximum);
            indicator_->setPageStep(verticalScrollBar()->pageStep());
            placeIndicator();
        });
        // Connected both ways: the wheel moves the area's bar and the indicator follows, dragging
        // the indicator moves the area. This does not go round in circles, because a scroll bar
        // emits nothing when it is set to the value it already has.
        connect(bar, &QScrollBar::valueChanged, indicator_, &QScrollBar::setValue);
        connect(indicator_, &QScrollBar::valueChanged, bar, &QScrollBar::setValue);
        indicator_->setFocusPolicy(Qt::NoFocus);
        indicator_->hide();
        // The content takes the width of the viewport, so rows can stretch to it, and scrolls once
        // its minimum height exceeds the view.
        setWidgetResizable(true);
        auto* column = new QVBoxLayout(document_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // From here on the scroll area owns document_, which was made without a parent.
        setWidget(document_);
        // setWidget makes the content paint the window colour; the tree paints its own.
        document_->setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        ElementAccessible::assign(document_, QAccessible::Grouping);
        // A thin indicator without arrows or track, which takes little of the content's width
        // and reads on light and dark backgrounds alike.
        indicator_->setStyleSheet(QStringLiteral(
            "QScrollBar:vertical { width: 7px; background: transparent; margin: 2px 1px 2px 0; }"
            "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 150); border-radius: 3px;"
            " min-height: 24px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    }
    [[nodiscard]] QWidget* document() const { return document_; }
    [[nodiscard]] QScrollBar* indicator() const { return indicator_; }
    void setShowsIndicator(bool shows)
    {
        if (shows != showsIndicator_) {
            showsIndicator_ = shows;
            placeIndicator();
        }
    }
    // No value means the view goes back to asking for the height of its content.
    void setFixedContentHeight(std::optional<int> height)
    {
        if (height != height_) {
            height_ = height;
            updateGeometry();
        }
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QSize content = document_->sizeHint();
        // A set height wins. Otherwise the height comes from the content's preferred width where
        // it depends on the width, as it does with wrapping text, and from the plain size hint
        // where it does not.
        const int h = height_ ? *height_
                              : (document_->hasHeightForWidth() ? document_->heightForWidth(content.width())
                                                                : content.height());
        return {content.width(), h};
    }
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        // Without a set height the view may be squeezed down to nothing and scroll instead, so it
        // is what gives way when room is short. The width is held at the content's minimum because
        // there is no sideways scrolling to reach what would be cut off.
        return {document_->minimumSizeHint().width(), height_ ? *height_ : 0};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        placeIndicator();
    }

private:
    void placeIndicator()
    {
        // The range is empty while the whole content fits, and then there is nothing to indicate.
        const bool scrolls =
            showsIndicator_ && verticalScrollBar()->maximum() > verticalScrollBar()->minimum();
        if (scrolls) {
            indicator_->setPageStep(verticalScrollBar()->pageStep());
            // Laid over the trailing edge by hand, outside any layout: in a view 300 wide it
            // covers x 293 to 299. Nothing moves it along by itself, so resizeEvent calls this
            // again.
            indicator_->setGeometry(width() - indicatorWidth, 0, indicatorWidth, height());
            // The viewport is a sibling that covers the same area; the indicator has to lie above
            // it to be seen and grabbed.
            indicator_->raise();
        }
        indicator_->setVisible(scrolls);
    }

    // The same width as in the style sheet set by the constructor; change both together.
    static constexpr int indicatorWidth = 7;
    QWidget* document_;
    QScrollBar* indicator_;
    bool showsIndicator_ = true;
    std::optional<int> height_;
};

} // namespace

// ---- The renderer ----------------------------------------------------------------------------

class ViewTreeWidget::Renderer {
public:
    Renderer(ViewTreeWidget* owner, KeyboardLayoutSource keyboardLayout)
        : owner_(owner), column_(new QVBoxLayout(owner)), keyboardLayout_(std::move(keyboardLayout))
    {
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(0);
        ElementAccessible::installFactory();
    }
    // The root's host takes all the widgets below it along. They go while the nodes still exist,
    // because each host's resize callback points at its node.
    ~Renderer()
    {
        if (root_) {
            delete root_->host;
        }
    }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    void show(view::Element root)
    {
        // The tree is kept after rendering, so that restyle() can draw it again without asking the
        // owner for a new one.
        tree_ = std::move(root);
        render();
    }

    // Renders the stored tree once more. Kinds and identities are unchanged then, so the widgets
    // are reused and only what depends on the palette differs.
    void restyle()
    {
        if (root_) {
            render();
        }
    }

private:
    // What is on screen for one element. The nodes mirror the tree and own each other, while the
    // widgets belong to their Qt parents; the pointers here are plain references to them. A node
    // may therefore die before its widgets do, and detach() has to cut the links first.
    struct Node {
        // Index of the kind in the element's variant. Together with the identity it decides
        // whether a node can serve an element of the next tree.
        std::size_t kind = 0;
        std::string identity;
        // Each element has two widgets: the host carries padding, size limits, background, tooltip
        // and the enabled state, and the core inside it is the element proper.
        ElementHost* host = nullptr;
        QBoxLayout* hostLayout = nullptr;
        QWidget* core = nullptr;
        // Stays null for kinds without children. For a scroll view it is the scrolled document,
        // not the core itself.
        QWidget* childParent = nullptr; // where child hosts live
        QLayout* childLayout = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        std::vector<std::pair<QWidget*, int>> laidOut; // child host and its alignment, as laid out
        // A stack's spacing, laid out as items between the children; -1: the layout's own.
        int spacing = -1;
        // The spacing the present layout was made with, kept apart from the wanted one so that
        // reconcileChildren notices a change.
        int laidOutSpacing = -1;
        // A value no combination of flags used here produces: nothing has been placed yet.
        Qt::Alignment coreAlignment = Qt::Alignment(-1);
        std::function<void(double)> onHeight;
        // The height last handed to onHeight; -1, which no widget can have, means none so far.
        int reportedHeight = -1;
    };

    void render()
    {
        // Comes first, since everything below takes its colours from here.
        colors_ = SemanticPalette::fromPalette(owner_->palette());
        const Inherited top;
        // The same test as for children: a match keeps the widgets, and with them the focus and
        // the scroll position.
        if (root_ && root_->kind == tree_.kind().index() && root_->identity == tree_.modifiers().identity) {
            update(*root_, tree_, top, Axis::none);
        } else {
            if (root_) {
                // Moving the root out leaves root_ null. The old widgets may live on for another
                // turn of the loop, next to the new ones.
                retire(std::move(root_));
            }
            root_ = create(tree_, top, Axis::none, owner_);
        }
        const Flex flex = flexOf(tree_, Axis::none);
        // A direction without a flag is filled, one with a flag keeps the natural size. A tree
        // that fills the width but not the height gets AlignTop alone: full width, at the top.
        const Qt::Alignment alignment = (flex.horizontal ? Qt::Alignment() : Qt::AlignLeft) |
                                        (flex.vertical ? Qt::Alignment() : Qt::AlignTop);
        // The order of the two tests matters: itemAt(0) is looked at only once the host is known
        // to be in the column, so there is an item to ask.
        if (column_->indexOf(root_->host) < 0 || column_->itemAt(0)->alignment() != alignment) {
            while (QLayoutItem* item = column_->takeAt(0)) {
                // Deletes the layout's entry, not the widget it refers to. The entry of a retired
                // root leaves the column here as well.
                delete item;
            }
            column_->addWidget(root_->host, 0, alignment);
        }
        // Only now, because the chain needs the widgets of the finished tree.
        orderFocusChain();
        owner_->updateGeometry();
    }

    // Tab follows the tree, not the order the widgets were made in: a key capture that came
    // later hands the focus on to the control after it.
    void orderFocusChain()
    {
        std::vector<QWidget*> chain;
        collectFocusable(*root_, chain);
        for (std::size_t i = 1; i < chain.size(); ++i) {
            // Links neighbours in pairs: for A, B and C first A to B, then B to C. With fewer than
            // two controls there is nothing to link.
            QWidget::setTabOrder(chain[i - 1], chain[i]);
        }
    }

    static void collectFocusable(const Node& node, std::vector<QWidget*>& chain)
    {
        // An element comes before its children and siblings keep their order, which gives the
        // reading order of the tree. It relies on makeCore having set a core for this node.
        if ((node.core->focusPolicy() & Qt::TabFocus) != 0) {
            chain.push_back(node.core);
        }
        for (const auto& child : node.children) {
            collectFocusable(*child, chain);
        }
    }

    // ---- Creation and update ----

    std::unique_ptr<Node> create(const view::Element& element, const Inherited& inherited, Axis axis,
                                 QWidget* parent)
    {
        // Builds the fixed parts once and leaves the rest to update(), so a new element and a
        // reused one get their properties through the same code.
        auto node = std::make_unique<Node>();
        node->kind = element.kind().index();
        node->identity = element.modifiers().identity;
        node->host = new ElementHost(parent);
        ElementAccessible::assign(node->host, QAccessible::Grouping);
        node->hostLayout = new QVBoxLayout(node->host);
        node->hostLayout->setSpacing(0);
        // The callback may hold this pointer because the node lives on the heap: moving its
        // unique_ptr into the parent's list does not move the node. detach() clears the callback
        // before the node goes.
        Node* raw = node.get();
        node->host->setResized([this, raw] {
            if (raw->onHeight) {
                scheduleReports();
            }
        });
        makeCore(*node, element);
        update(*node, element, inherited, axis);
        // A widget made under a parent that is already visible stays hidden until it is shown.
        // Done last, so it never appears half set up.
        node->host->show();
        return node;
    }

    static QBoxLayout* boxIn(QWidget* widget, QBoxLayout::Direction direction)
    {
        auto* box = new QBoxLayout(direction, widget);
        // A layout otherwise brings the style's margins, which would add to the padding the tree
        // asks for.
        box->setContentsMargins(0, 0, 0, 0);
        return box;
    }

    // Runs once in the life of a node. update() casts the core by the element's kind without
    // checking, so the type chosen here and the one used there have to agree, and a new kind needs
    // a branch in both.
    void makeCore(Node& node, const view::Element& element)
    {
        QWidget* host = node.host;
        std::visit(
            [&](const auto& kind) {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, view::VStack> || std::is_same_v<K, view::HStack>) {
                    auto* stack = new QWidget(host);
                    ElementAccessible::assign(stack, QAccessible::Grouping);
                    node.childLayout = boxIn(stack, std::is_same_v<K, view::VStack> ? QBoxLayout::TopToBottom
                                                                                    : QBoxLayout::LeftToRight);
                    node.core = node.childParent = stack;
                } else if constexpr (std::is_same_v<K, view::ZStack>) {
                    auto* stack = new QWidget(host);
                    ElementAccessible::assign(stack, QAccessible::Grouping);
                    node.childLayout = new ZStackLayout(stack);
                    node.core = node.childParent = stack;
                } else if constexpr (std::is_same_v<K, view::Text>) {
                    node.core = new TextLabel(host);
                } else if constexpr (std::is_same_v<K, view::Symbol>) {
                    node.core = new SymbolView(host);
                    ElementAccessible::assign(node.core, QAccessible::Graphic);
                } else if constexpr (std::is_same_v<K, view::Image>) {
                    auto* picture = new QLabel(host);
                    ElementAccessible::assign(picture, QAccessible::Graphic);
                    node.core = picture;
                } else if constexpr (std::is_same_v<K, view::Button>) {
                    auto* button = new ElementButton(host);
                    ElementAccessible::assign(button, QAccessible::Button);
                    // The label's elements become child widgets of the button itself, laid out in
                    // a row inside it.
                    node.childLayout = boxIn(button, QBoxLayout::LeftToRight);
                    node.core = node.childParent = button;
                } else if constexpr (std::is_same_v<K, view::Switch>) {
                    node.core = new ToggleSwitch(host);
                    ElementAccessible::assign(node.core, QAccessible::CheckBox);
                } else if constexpr (std::is_same_v<K, view::PopUpMenu>) {
                    auto* menu = new MenuButton(host);
                    ElementAccessible::assign(menu, QAccessible::ButtonMenu);
                    node.childLayout = boxIn(menu, QBoxLayout::LeftToRight);
                    node.core = node.childParent = menu;
                } else if constexpr (std::is_same_v<K, view::ScrollView>) {
                    auto* scroll = new ScrollView(host);
                    node.core = scroll;
                    // Children go into the scrolled document and use the column the ScrollView
                    // constructor made for it.
                    node.childParent = scroll->document();
                    node.childLayout = scroll->document()->layout();
                } else if constexpr (std::is_same_v<K, view::Divider>) {
                    node.core = new DividerLine(host);
                    ElementAccessible::assign(node.core, QAccessible::Separator);
                } else if constexpr (std::is_same_v<K, view::Spacer>) {
                    node.core = new SpacerWidget(host);
                    // Empty room, of no interest to a screen reader.
                    ElementAccessible::setHidden(node.core, true);
                } else if constexpr (std::is_same_v<K, view::KeyCapture>) {
                    node.core = new KeyCaptureWidget(host, keyboardLayout_);
                    ElementAccessible::assign(node.core, QAccessible::Client);
                } else if constexpr (std::is_same_v<K, view::Card>) {
                    auto* card = new CardFrame(host);
                    ElementAccessible::assign(card, QAccessible::Grouping);
                    node.childLayout = boxIn(card, QBoxLayout::TopToBottom);
                    node.core = node.childParent = card;
                }
            },
            element.kind());
    }

    // Applies one element to its node, parents before children. It runs for new and reused nodes
    // alike, so whatever the previous tree may have set has to be set again or cleared here. The
    // axis is the direction of the parent's stack.
    void update(Node& node, const view::Element& element, const Inherited& inherited, Axis axis)
    {
        const view::Modifiers& mods = element.modifiers();
        // The element's own font and colour win over the inherited ones, and the result is what
        // its children inherit.
        Inherited own{mods.font.value_or(inherited.font), mods.foreground.value_or(inherited.foreground)};
        const Flex flex = flexOf(element, axis);
        applyHost(node, mods, flex);
        applyAccessibility(node, element);

        std::visit(
            [&](const auto& kind) {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, view::VStack>) {
                    // Only stored here; reconcileChildren turns it into items between the
                    // children.
                    node.spacing = points(kind.spacing.value_or(defaultSpacing));
                    setPolicy(node.core, flex);
                    reconcileChildren(node, element, own, Axis::vertical, horizontalFlag(kind.alignment));
                } else if constexpr (std::is_same_v<K, view::HStack>) {
                    node.spacing = points(kind.spacing.value_or(defaultSpacing));
                    setPolicy(node.core, flex);
                    reconcileChildren(node, element, own, Axis::horizontal, verticalFlag(kind.alignment));
                } else if constexpr (std::is_same_v<K, view::ZStack>) {
                    static_cast<ZStackLayout*>(node.childLayout)
                        ->setPlacement(horizontalFlag(kind.alignment.horizontal) |
                                       verticalFlag(kind.alignment.vertical));
                    setPolicy(node.core, flex);
                    // No axis and no alignment: the layout places the layers itself, by the
                    // placement just set.
                    reconcileChildren(node, element, own, Axis::none, Qt::Alignment());
                } else if constexpr (std::is_same_v<K, view::Text>) {
                    auto* label = static_cast<TextLabel*>(node.core);
                    setFontIfChanged(label, qtFont(own.font));
                    setForeground(label, colors_.color(own.foreground));
                    label->setContent(qs(kind.string), kind.lineLimit,
                                      kind.truncation == view::Truncation::middle ? TextLabel::Cut::middle
                                                                                  : TextLabel::Cut::tail,
                                      kind.selectable);
                } else if constexpr (std::is_same_v<K, view::Symbol>) {
                    auto* symbol = static_cast<SymbolView*>(node.core);
                    setFontIfChanged(symbol, qtFont(own.font));
                    setForeground(symbol, colors_.color(own.foreground));
                    symbol->setName(qs(kind.name));
                } else if constexpr (std::is_same_v<K, view::Image>) {
                    updateImage(static_cast<QLabel*>(node.core), kind);
                } else if constexpr (std::is_same_v<K, view::Button>) {
                    updateButton(node, element, kind, own, flex);
                } else if constexpr (std::is_same_v<K, view::Switch>) {
                    auto* toggle = static_cast<ToggleSwitch*>(node.core);
                    // Without a tint of its own the switch takes the highlight colour of the
                    // desktop's palette, read again at every render.
                    toggle->setTint(kind.tint ? colors_.color(*kind.tint) : owner_->palette().color(QPalette::Highlight));
                    toggle->setControlSize(switchSize(kind.controlSize));
                    toggle->setState(kind.isOn, kind.onChange);
                } else if constexpr (std::is_same_v<K, view::PopUpMenu>) {
                    updateMenu(node, element, kind, own, flex);
                } else if constexpr (std::is_same_v<K, view::ScrollView>) {
                    auto* scroll = static_cast<ScrollView*>(node.core);
                    scroll->setFixedContentHeight(kind.height ? std::optional<int>(points(*kind.height))
                                                              : std::nullopt);
                    scroll->setShowsIndicator(kind.showsIndicator);
                    setPolicy(node.core, flex);
                    // The children sit at the top and, having no horizontal flag, span the full
                    // width.
                    reconcileChildren(node, element, own, Axis::vertical, Qt::AlignTop);
                } else if constexpr (std::is_same_v<K, view::Divider>) {
                    static_cast<DividerLine*>(node.core)
                        ->setDivider(axis == Axis::horizontal ? Axis::horizontal : Axis::vertical,
                                     points(kind.leadingIndent), colors_.separator);
                } else if constexpr (std::is_same_v<K, view::Spacer>) {
                    static_cast<SpacerWidget*>(node.core)
                        ->setSpacer(axis, points(kind.minLength.value_or(defaultSpacerLength)));
                } else if constexpr (std::is_same_v<K, view::KeyCapture>) {
                    setPolicy(node.core, flex);
                    static_cast<KeyCaptureWidget*>(node.core)->setCapture(kind);
                } else if constexpr (std::is_same_v<K, view::Card>) {
                    auto* card = static_cast<CardFrame*>(node.core);
                    const bool bordered = kind.style == view::CardStyle::bordered;
                    // Without a border both the colour and the width are cleared, so a card that
                    // had one before loses it.
                    card->setCard(kind.cornerRadius, kind.continuousCorners, colors_.color(kind.fill),
                                  bordered ? colors_.color(kind.hairline) : QColor(), bordered ? kind.hairlineWidth : 0);
                    const int pad = points(kind.padding);
                    node.childLayout->setContentsMargins(pad, pad, pad, pad);
                    setPolicy(node.core, flex);
                    reconcileChildren(node, element, own, Axis::none, Qt::Alignment());
                }
            },
            element.kind());

        placeCore(node, mods, flex);
        const bool reports = static_cast<bool>(mods.onHeight);
        // A callback that was absent until now has to hear the current height even if an earlier
        // one was told the same. A callback that merely replaces another does not cause a repeat.
        if (reports && !node.onHeight) {
            node.reportedHeight = -1;
        }
        // Stored at every update, since the new closure may refer to newer content than the old
        // one.
        node.onHeight = mods.onHeight;
        if (reports) {
            scheduleReports();
        }
    }

    // ToggleSwitch also has a mini size, which no control size leads to.
    static ToggleSwitch::Size switchSize(view::ControlSize size)
    {
        switch (size) {
        case view::ControlSize::small:
            return ToggleSwitch::Size::small;
        case view::ControlSize::regular:
            return ToggleSwitch::Size::regular;
        case view::ControlSize::large:
            return ToggleSwitch::Size::large;
        }
        return ToggleSwitch::Size::regular;
    }

    static ElementButton::Size buttonSize(view::ControlSize size)
    {
        switch (size) {
        case view::ControlSize::small:
            return ElementButton::Size::small;
        case view::ControlSize::regular:
            return ElementButton::Size::regular;
        case view::ControlSize::large:
            return ElementButton::Size::large;
        }
        return ElementButton::Size::regular;
    }

    // Takes the inherited values by copy, because a filled button changes the text colour for its
    // own label only.
    void updateButton(Node& node, const view::Element& element, const view::Button& kind, Inherited own, Flex flex)
    {
        auto* button = static_cast<ElementButton*>(node.core);
        const ElementButton::Size size = buttonSize(kind.controlSize);
        switch (kind.style) {
        case view::ButtonStyle::borderedProminent: {
            const QColor fill = kind.tint ? colors_.color(*kind.tint) : owner_->palette().color(QPalette::Highlight);
            button->setBezel(ElementButton::Bezel::filled, size, fill, QColor());
            // The label reads on the fill: the opposite of the label colour, unless told otherwise.
            if (!element.modifiers().foreground) {
                // Only a colour set on the button itself is kept; one inherited from further up
                // gives way, as it was chosen for the surroundings and not for the fill.
                own.foreground = view::Color::textBackground;
            }
            break;
        }
        case view::ButtonStyle::bordered: {
            QColor light = colors_.label;
            // A faint veil of the text colour, so it darkens a light background and lightens a
            // dark one; the dark side gets 16 percent instead of 8.
            light.setAlphaF(colors_.dark ? 0.16f : 0.08f);
            button->setBezel(ElementButton::Bezel::light, size, light, QColor());
            break;
        }
        case view::ButtonStyle::borderless:
            button->setBezel(ElementButton::Bezel::none, size, QColor(), QColor());
            break;
        case view::ButtonStyle::automatic:
            button->setBezel(ElementButton::Bezel::push, size, colors_.controlBackground, colors_.separator);
            break;
        }
        // Asks for the bezel after setBezel has run, because the margins depend on it and on the
        // size. An unchanged value is not set again, which spares a new layout.
        if (node.childLayout->contentsMargins() != ElementButton::labelMargins(button->bezel(), size)) {
            node.childLayout->setContentsMargins(ElementButton::labelMargins(button->bezel(), size));
        }
        // Buttons leave node.spacing at -1, so reconcileChildren inserts no gap items and this
        // spacing of the layout itself separates a symbol from its text.
        static_cast<QBoxLayout*>(node.childLayout)->setSpacing(points(defaultSpacing));
        button->setAction(kind.action);
        setPolicy(button, flex);
        reconcileChildren(node, element, own, Axis::horizontal, Qt::AlignVCenter);
    }

    // Rebuilds all the lines at each update, so their actions are those of the newest tree. The
    // element's children form the visible face of the button, not the menu.
    void updateMenu(Node& node, const view::Element& element, const view::PopUpMenu& kind, const Inherited& own,
                    Flex flex)
    {
        auto* menu = static_cast<MenuButton*>(node.core);
        std::vector<MenuButton::Line> lines;
        lines.reserve(kind.items.size());
        for (const view::MenuItem& item : kind.items) {
            MenuButton::Line line;
            switch (item.kind) {
            case view::MenuItem::Kind::information:
                line.kind = MenuButton::Line::Kind::information;
                break;
            case view::MenuItem::Kind::separator:
                line.kind = MenuButton::Line::Kind::separator;
                break;
            case view::MenuItem::Kind::action:
                line.kind = MenuButton::Line::Kind::action;
                break;
            }
            line.title = qs(item.title);
            line.action = item.action;
            // Passed on twice: as a key sequence and as the text to show for it. A line without a
            // key equivalent leaves both empty.
            if (item.keyEquivalent) {
                line.shortcut = keySequence(*item.keyEquivalent);
                line.shortcutText = shortcutText(*item.keyEquivalent);
            }
            lines.push_back(std::move(line));
        }
        menu->setLines(std::move(lines));
        menu->setBordered(kind.bordered, colors_.controlBackground, colors_.separator);
        menu->setShowsIndicator(kind.showsIndicator);
        // The lines of the menu use the application's font, whatever font the tree hands to the
        // face.
        setFontIfChanged(menu->popupMenu(), QApplication::font());
        setPolicy(menu, flex);
        reconcileChildren(node, element, own, Axis::horizontal, Qt::AlignVCenter);
    }

    // A key equivalent as a Qt key combination: Command is Super (Meta to Qt), Option is Alt.
    static QKeySequence keySequence(const view::KeyEquivalent& key)
    {
        // Parsed from its name in upper case: "q" with the command flag becomes Q and in the end
        // Meta+Q. A name Qt cannot parse gives an empty sequence and so no shortcut.
        const QKeySequence plain = QKeySequence::fromString(qs(key.key).toUpper(), QKeySequence::PortableText);
        if (plain.isEmpty()) {
            return {};
        }
        QKeyCombination combination = plain[0];
        Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        // setFlag also clears, so these four modifiers come from the element's flags alone, even
        // if the parsed name carried some of its own.
        modifiers.setFlag(Qt::MetaModifier, (key.modifiers & platform::keyflag::command) != 0);
        modifiers.setFlag(Qt::ShiftModifier, (key.modifiers & platform::keyflag::shift) != 0);
        modifiers.setFlag(Qt::AltModifier, (key.modifiers & platform::keyflag::option) != 0);
        modifiers.setFlag(Qt::ControlModifier, (key.modifiers & platform::keyflag::control) != 0);
        return QKeySequence(QKeyCombination(modifiers, combination.key()));
    }

    // The combination as the desktop writes it: "Super+Q".
    static QString shortcutText(const view::KeyEquivalent& key)
    {
        // Pairs the flags used by the tree with the masks that PlatformWords takes. Both are bit
        // sets but need not use the same bits, so they are translated one by one.
        constexpr std::pair<std::uint32_t, std::uint32_t> carbonOf[] = {
            {platform::keyflag::command, modifier::cmdKey},
            {platform::keyflag::shift, modifier::shiftKey},
            {platform::keyflag::option, modifier::optionKey},
            {platform::keyflag::control, modifier::controlKey},
        };
        std::uint32_t carbon = 0;
        for (const auto& [flag, mask] : carbonOf) {
            if ((key.modifiers & flag) != 0) {
                carbon |= mask;
            }
        }
        return qs(platform::PlatformWords::linuxDesktop().keys(carbon, qs(key.key).toUpper().toStdString()));
    }

    static void updateImage(QLabel* picture, const view::Image& kind)
    {
        // Drawn for the pixel ratio of the screen it is on: a tree built on one screen and
        // shown on another of a different scale is drawn again.
        const qreal ratio = picture->devicePixelRatioF();
        // Holds everything the drawing depends on. While it stays the same the picture is not read
        // or scaled again, so rendering a tree repeatedly costs no file access; a file replaced
        // under the same path shows only once another part of the key changes.
        const QString key = qs(kind.path) + QLatin1Char('|') + QString::number(kind.fitWidth) + QLatin1Char('x') +
                            QString::number(kind.fitHeight) + QLatin1Char('@') + QString::number(ratio);
        if (picture->property("lumerestImageKey").toString() == key) {
            return;
        }
        // Remembered before reading, so a picture that cannot be read is not tried again at every
        // render either.
        picture->setProperty("lumerestImageKey", key);
        const QSize fit(points(kind.fitWidth), points(kind.fitHeight));
        // The box is in logical pixels and the image in those of the screen: a box of 40 by 40 at
        // a ratio of 2 asks for 80 by 80.
        const QImage image = kind.path.empty() ? QImage() : readImage(qs(kind.path), fit * ratio);
        if (image.isNull() || fit.isEmpty()) {
            // An unreadable picture shows nothing and takes no room.
            picture->setPixmap(QPixmap());
            picture->setFixedSize(0, 0);
            return;
        }
        // Scaled to fit inside the box with its proportions kept: a picture of 200 by 100 in a box
        // of 40 by 40 at a ratio of 2 becomes 80 by 40. One that already has the right size is
        // used as it is and stays sharp.
        QPixmap pixmap = QPixmap::fromImage(
            image.size() == fit * ratio ? image
                                        : image.scaled(fit * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(ratio);
        picture->setPixmap(pixmap);
        // Back to logical pixels: 80 by 40 at a ratio of 2 takes 40 by 20 in the layout, so the
        // label hugs the picture and not the box.
        picture->setFixedSize((QSizeF(pixmap.size()) / ratio).toSize());
    }

    // The picture at `path`, drawn from the vector drawing beside it (the same name ending in
    // .svg) at `size` where there is one and Qt reads it, so it is sharp at every scale.
    static QImage readImage(const QString& path, QSize size)
    {
        if (path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) && !size.isEmpty()) {
            // Cuts off the four characters of the ending, so "card.png" looks for "card.svg", and
            // names the format rather than leaving Qt to detect it.
            QImageReader vector(path.left(path.size() - 4) + QLatin1String(".svg"), "svg");
            if (vector.canRead()) {
                const QSize natural = vector.size();
                // A drawing of 100 by 50 asked for at 80 by 80 is drawn at 80 by 40. One that
                // states no size fills the whole box.
                vector.setScaledSize(natural.isEmpty() ? size : natural.scaled(size, Qt::KeepAspectRatio));
                QImage drawn = vector.read();
                // A drawing that cannot be rendered falls through to the bitmap below.
                if (!drawn.isNull()) {
                    return drawn;
                }
            }
        }
        QImageReader reader(path);
        // Null when the file is missing or unreadable; updateImage then shows nothing.
        return reader.read();
    }

    // Puts the modifiers on the host. Most values are compared first, because setting them would
    // cause a new layout or a change event even when nothing differs.
    void applyHost(Node& node, const view::Modifiers& mods, Flex flex)
    {
        ElementHost* host = node.host;
        const QMargins padding(points(mods.padding.leading), points(mods.padding.top), points(mods.padding.trailing),
                               points(mods.padding.bottom));
        if (node.hostLayout->contentsMargins() != padding) {
            node.hostLayout->setContentsMargins(padding);
        }
        // Starts from no limits at all, so a reused host whose new element has no frame loses the
        // old limits.
        QSize minimum(0, 0);
        QSize maximum(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        if (const auto& frame = mods.frame) {
            if (frame->width) {
                minimum.setWidth(points(*frame->width));
                maximum.setWidth(points(*frame->width));
            } else {
                minimum.setWidth(points(frame->minWidth.value_or(0)));
                // An infinite maximum is no limit but a wish to fill, which flexOf deals with.
                // Passed to points() it would become 0 and collapse the element.
                if (frame->maxWidth && std::isfinite(*frame->maxWidth)) {
                    // The maximum never falls below the minimum: a minimum of 100 with a maximum
                    // of 80 gives 100 for both.
                    maximum.setWidth(std::max(minimum.width(), points(*frame->maxWidth)));
                }
            }
            if (frame->height) {
                minimum.setHeight(points(*frame->height));
                maximum.setHeight(points(*frame->height));
            } else {
                minimum.setHeight(points(frame->minHeight.value_or(0)));
                if (frame->maxHeight && std::isfinite(*frame->maxHeight)) {
                    maximum.setHeight(std::max(minimum.height(), points(*frame->maxHeight)));
                }
            }
        }
        if (host->minimumSize() != minimum) {
            host->setMinimumSize(minimum);
        }
        if (host->maximumSize() != maximum) {
            host->setMaximumSize(maximum);
        }
        setPolicy(host, flex);

        std::optional<ElementHost::Fill> fill;
        if (const auto& background = mods.background) {
            ElementHost::Fill f;
            f.color = colors_.color(background->color);
            switch (background->shape) {
            case view::BackgroundShape::rectangle:
                f.shape = ElementHost::Shape::rectangle;
                break;
            case view::BackgroundShape::roundedRectangle:
                f.shape = ElementHost::Shape::roundedRectangle;
                break;
            case view::BackgroundShape::circle:
                f.shape = ElementHost::Shape::circle;
                break;
            }
            f.cornerRadius = background->cornerRadius;
            f.continuousCorners = background->continuousCorners;
            fill = f;
        }
        // Also called without a fill, which removes the background a previous tree had set.
        host->setFill(fill);

        const QString tip = mods.help ? qs(*mods.help) : QString();
        if (host->toolTip() != tip) {
            host->setToolTip(tip);
        }
        // isEnabled() is false under a disabled parent, too. The comparison works because parents
        // are updated before their children, so the state coming from above is already the new
        // one.
        if (host->isEnabled() != mods.enabled) {
            host->setEnabled(mods.enabled);
        }
        ElementAccessible::setHidden(host, mods.accessibilityHidden);
    }

    // The element's own widget inside its host: stretched where it is flexible, otherwise at
    // its natural size, placed by the frame's alignment.
    static void placeCore(Node& node, const view::Modifiers& mods, Flex flex)
    {
        // Without a frame the default alignment of the tree applies.
        const view::Alignment placement = mods.frame ? mods.frame->alignment : view::Alignment{};
        Qt::Alignment alignment;
        // A direction that fills gets no flag, as any flag would hold the widget at its natural
        // size.
        if (!flex.horizontal) {
            alignment |= horizontalFlag(placement.horizontal);
        }
        if (!flex.vertical) {
            alignment |= verticalFlag(placement.vertical);
        }
        // Placing it again would only cause another layout. The second test covers a core that is
        // not in the layout yet.
        if (node.coreAlignment == alignment && node.hostLayout->indexOf(node.core) >= 0) {
            return;
        }
        node.coreAlignment = alignment;
        while (QLayoutItem* item = node.hostLayout->takeAt(0)) {
            // Removes the old entry; the core stays a child of the host and is added again with
            // the new alignment.
            delete item;
        }
        node.hostLayout->addWidget(node.core, 0, alignment);
    }

    void applyAccessibility(Node& node, const view::Element& element)
    {
        const view::Modifiers& mods = element.modifiers();
        QString name;
        // The first source that applies wins: the explicit label, then the text, then the switch's
        // label, then the texts inside a button or menu. A button holding "Open" and "Settings" is
        // read as "Open Settings"; other kinds without a label get an empty name, which clears an
        // earlier one.
        if (mods.accessibilityLabel) {
            name = qs(*mods.accessibilityLabel);
        } else if (const auto* text = element.as<view::Text>()) {
            name = qs(text->string);
        } else if (const auto* toggle = element.as<view::Switch>()) {
            name = qs(toggle->label);
        } else if (element.is<view::Button>() || element.is<view::PopUpMenu>()) {
            QStringList texts;
            for (const view::Element& child : element.children()) {
                collectTexts(child, texts);
            }
            name = texts.join(QLatin1Char(' '));
        }
        if (node.core->accessibleName() != name) {
            node.core->setAccessibleName(name);
        }
        const QString value = mods.accessibilityValue ? qs(*mods.accessibilityValue) : QString();
        // The value is given both as the accessible value and as the description, and an element
        // without one clears both.
        ElementAccessible::setValueText(node.core, value);
        if (node.core->accessibleDescription() != value) {
            node.core->setAccessibleDescription(value);
        }
    }

    // ---- Children ----

    void reconcileChildren(Node& node, const view::Element& element, const Inherited& inherited, Axis axis,
                           Qt::Alignment crossAlignment)
    {
        // Reused nodes are moved out of this list one at a time and leave a null behind; whatever
        // is not null after the loop has left the tree.
        std::vector<std::unique_ptr<Node>> previous = std::move(node.children);
        std::vector<std::unique_ptr<Node>> next;
        next.reserve(element.children().size());
        const auto& elements = element.children();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const view::Element& child = elements[i];
            const std::size_t kind = child.kind().index();
            const std::string& identity = child.modifiers().identity;
            std::unique_ptr<Node>* match = nullptr;
            // A named child is looked for anywhere in the old list, so it keeps its widgets when
            // it moves. Taken nodes are null and skipped, so two children with the same name never
            // share a node.
            if (!identity.empty()) {
                for (auto& old : previous) {
                    if (old && old->identity == identity && old->kind == kind) {
                        match = &old;
                        break;
                    }
                }
            } else if (i < previous.size() && previous[i] && previous[i]->identity.empty() &&
                       previous[i]->kind == kind) {
                match = &previous[i];
            }
            if (match != nullptr) {
                // Updated in place, which goes on recursively into the child's own children.
                update(**match, child, inherited, axis);
                next.push_back(std::move(*match));
            } else {
                next.push_back(create(child, inherited, axis, node.childParent));
            }
        }
        for (auto& old : previous) {
            if (old) {
                retire(std::move(old));
            }
        }
        node.children = std::move(next);

        // Lay the children out again only when their order or placement changed.
        std::vector<std::pair<QWidget*, int>> wanted;
        // What the layout should look like: each host with its alignment, in order. Exactly one
        // node was added per element above, so the indices of the two lists agree.
        wanted.reserve(node.children.size());
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            const Flex flex = flexOf(elements[i], axis);
            Qt::Alignment alignment = crossAlignment;
            // A child that fills across the stack drops the stack's alignment in that direction,
            // or the flag would hold it at its natural size: a row with a spacer in a leading
            // column spans the full width.
            if (axis == Axis::vertical && flex.horizontal) {
                alignment &= ~Qt::AlignHorizontal_Mask;
            }
            if (axis == Axis::horizontal && flex.vertical) {
                alignment &= ~Qt::AlignVertical_Mask;
            }
            wanted.emplace_back(node.children[i]->host, static_cast<int>(alignment));
        }
        // The kind of each gap also depends on whether a neighbour is a spacer. That needs no test
        // of its own, since a child of another kind comes with another host.
        if (wanted == node.laidOut && node.spacing == node.laidOutSpacing) {
            return;
        }
        node.laidOut = wanted;
        node.laidOutSpacing = node.spacing;
        while (QLayoutItem* item = node.childLayout->takeAt(0)) {
            // Frees gap items along with the entries of the children; the hosts themselves stay
            // and are added again below. Retired hosts drop out here.
            delete item;
        }
        auto* box = qobject_cast<QBoxLayout*>(node.childLayout);
        if (box != nullptr && node.spacing >= 0) {
            // The gaps are separate items, and the layout's own spacing would come on top of them.
            box->setSpacing(0);
        }
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto& [host, alignment] = wanted[i];
            // The only layout here that is not a box is that of a ZStack, which needs neither gaps
            // nor an alignment per child.
            if (box == nullptr) {
                node.childLayout->addWidget(host);
                continue;
            }
            // Gaps go between children, never before the first: three children with a spacing of 8
            // get two items.
            if (i > 0 && node.spacing > 0) {
                // Beside a spacer the spacing gives way when the stack runs short of room, so
                // a row cuts no text or button label for the sake of its gaps.
                const bool yields = elements[i - 1].is<view::Spacer>() || elements[i].is<view::Spacer>();
                // Maximum takes the spacing as an upper limit and may shrink to nothing; Fixed
                // holds it.
                const QSizePolicy::Policy policy = yields ? QSizePolicy::Maximum : QSizePolicy::Fixed;
                if (axis == Axis::horizontal) {
                    box->addSpacerItem(new QSpacerItem(node.spacing, 0, policy, QSizePolicy::Minimum));
                } else {
                    box->addSpacerItem(new QSpacerItem(0, node.spacing, QSizePolicy::Minimum, policy));
                }
            }
            box->addWidget(host, 0, Qt::Alignment(alignment));
        }
        // The stretch is taken out with the other items at the next new layout, so it does not
        // pile up.
        if (dynamic_cast<ScrollView*>(node.core) != nullptr && box != nullptr) {
            // The content keeps its height at the top; the room below it stays empty.
            box->addStretch(1);
        }
    }

    // Removes a subtree that left the tree. Its widgets go at the next turn of the loop, not
    // now: the subtree may hold the widget whose event is being handled. One that holds the
    // focus stays visible until then, so a focus move asked for by that widget still works.
    static void detach(Node& node)
    {
        // The widgets outlive their nodes until they are deleted; they must neither call back into
        // them nor run the actions of a tree that is gone (a key already queued, a late click).
        node.host->setResized({});
        // An empty capture replaces the callbacks of the old one.
        if (auto* capture = qobject_cast<KeyCaptureWidget*>(node.core)) {
            capture->setCapture(view::KeyCapture{});
        } else if (auto* button = qobject_cast<ElementButton*>(node.core)) {
            button->setAction({});
        } else if (auto* toggle = qobject_cast<ToggleSwitch*>(node.core)) {
            // Passes its present state back in, so the switch does not visibly flip in its last
            // moment; only the callback goes.
            toggle->setState(toggle->isChecked(), {});
        } else if (auto* menu = qobject_cast<MenuButton*>(node.core)) {
            menu->setLines({});
        }
        for (auto& child : node.children) {
            // The whole subtree is detached, as each widget in it can still receive an event
            // before it is deleted.
            detach(*child);
        }
    }

    static void retire(std::unique_ptr<Node> node)
    {
        // Has to come before the end of this function, where the node is destroyed while its
        // widgets live on.
        detach(*node);
        QWidget* host = node->host;
        QWidget* focus = QApplication::focusWidget();
        // isAncestorOf does not count the widget itself, hence the separate comparison.
        const bool holdsFocus = focus != nullptr && (focus == host || host->isAncestorOf(focus));
        if (holdsFocus) {
            // The host is the timer's context: if it is deleted earlier with its parent, the call
            // is dropped.
            QTimer::singleShot(0, host, [host] {
                // Still holding it (a recording that ended by a store, not by Tab): let go of it
                // here, or hiding would hand it to the next control as if Tab had been pressed,
                // with a focus ring nobody asked for.
                QWidget* still = QApplication::focusWidget();
                if (still != nullptr && (still == host || host->isAncestorOf(still))) {
                    still->clearFocus();
                }
                host->hide();
                host->deleteLater();
            });
        } else {
            host->hide();
            host->deleteLater();
        }
    }

    // ---- Height reports ----

    void scheduleReports()
    {
        // Many hosts may change size in one turn; they share a single delivery at the next one,
        // when the layout has had a chance to finish.
        if (reportsPending_) {
            return;
        }
        reportsPending_ = true;
        QTimer::singleShot(0, owner_, [this] { deliverReports(); });
    }

    void deliverReports()
    {
        // Cleared before the callbacks run, so a change they cause can schedule the next delivery.
        reportsPending_ = false;
        // Holds copies of the callbacks, because running one can replace or destroy the node it
        // came from.
        std::vector<std::pair<std::function<void(double)>, double>> reports;
        if (root_) {
            collectReports(*root_, reports);
        }
        // Called after the walk, in tree order: a report may rebuild the tree.
        for (const auto& [report, height] : reports) {
            report(height);
        }
    }

    static void collectReports(Node& node, std::vector<std::pair<std::function<void(double)>, double>>& reports)
    {
        if (node.onHeight && !node.host->isHidden()) {
            const int height = node.host->height();
            // Only a changed height is reported, which ends the cycle of report, new tree and
            // report once the height stands still: 120 after 120 stays silent, 140 is told. The
            // attribute is also set while the popup is laid out off screen, so the heights arrive
            // before it is mapped.
            if (height != node.reportedHeight && node.host->testAttribute(Qt::WA_WState_Visible)) {
                // Noted before the callback runs, so a render that the callback starts does not
                // report the same height again.
                node.reportedHeight = height;
                reports.emplace_back(node.onHeight, static_cast<double>(height));
            }
        }
        for (auto& child : node.children) {
            collectReports(*child, reports);
        }
    }

    ViewTreeWidget* owner_;
    QVBoxLayout* column_;
    KeyboardLayoutSource keyboardLayout_;
    view::Element tree_;
    // Null until the first tree has been shown, which restyle() and deliverReports() check.
    std::unique_ptr<Node> root_;
    SemanticPalette colors_;
    bool reportsPending_ = false;
};

// ---- The widget ------------------------------------------------------------------------------

ViewTreeWidget::ViewTreeWidget(QWidget* parent, KeyboardLayoutSource keyboardLayout)
    : QWidget(parent), renderer_(std::make_unique<Renderer>(this, std::move(keyboardLayout)))
{
}

// Defined here, where Renderer is a complete type, as the unique_ptr needs that to delete it.
ViewTreeWidget::~ViewTreeWidget() = default;

void ViewTreeWidget::setRoot(view::Element root)
{
    renderer_->show(std::move(root));
}

PopupContentView ViewTreeWidget::contentView(QWidget* parent, KeyboardLayoutSource keyboardLayout)
{
    auto* view = new ViewTreeWidget(parent, std::move(keyboardLayout));
    // The returned function can outlive the widget, which belongs to its parent and which
    // TrayPopover deletes itself. A tree that arrives after that is dropped.
    QPointer<ViewTreeWidget> guard(view);
    return PopupContentView{view, [guard](view::Element root) {
                                if (!guard.isNull()) {
                                    guard->setRoot(std::move(root));
                                }
                            }};
}

QSize ViewTreeWidget::sizeHint() const
{
    // The layout is the column the renderer's constructor installs on this widget, so it exists
    // before anyone can ask for a size.
    return layout()->totalSizeHint();
}

QSize ViewTreeWidget::minimumSizeHint() const
{
    return layout()->totalMinimumSize();
}

void ViewTreeWidget::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours are resolved while rendering and stored in the widgets, so a change from light to
    // dark needs a new render. Rendering sets palettes on the elements' widgets and not on this
    // one, so it does not set itself off again.
    if (renderer_ &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)) {
        renderer_->restyle();
    }
}

} // namespace lumerest::qt
