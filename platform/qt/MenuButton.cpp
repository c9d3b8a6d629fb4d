/*
 * Shows a tool button that opens a menu on press and paints its own bezel, chevron and focus ring
 * around child widgets. setLines() turns the given lines into menu actions, and a triggered action
 * finds its line again by index in lines_, so the two lists must stay in step. The wording of a
 * shortcut travels as a property on the action, which the menu reads when it builds the text to
 * draw. The button stays down from openMenu() until the menu is about to hide.
 */
#include "platform/qt/MenuButton.h"

#include "platform/qt/FocusRing.h"

#include <QAction>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionMenuItem>

namespace lumerest::qt {
namespace {

// Key of the dynamic property that setLines() writes and WordedMenu::initStyleOption() reads; both
// must use the same name.
constexpr const char* shortcutTextProperty = "lumerestShortcutText";

// A menu that writes each line's key combination as the line asks, not as Qt spells it, and
// takes those combinations while it is open: the open menu grabs the keyboard, so no shortcut
// of the window reaches its line (Super+Q would do nothing).
class WordedMenu final : public QMenu {
public:
    using QMenu::QMenu;

    // Goes through the same initStyleOption() as the drawing, so the result is the text the menu
    // draws, tab and key combination included.
    [[nodiscard]] QString shownText(const QAction* action) const
    {
        QStyleOptionMenuItem option;
        initStyleOption(&option, action);
        return option.text;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const QKeySequence pressed(event->keyCombination());
        // The first enabled line whose shortcut matches exactly wins. Keys that match none fall
        // through to QMenu, which keeps arrows, Enter and Escape working.
        for (QAction* action : actions()) {
            if (action->isEnabled() && !action->isSeparator() && !action->shortcut().isEmpty() &&
                action->shortcut().matches(pressed) == QKeySequence::ExactMatch) {
                event->accept();
                // Closing first lets aboutToHide release the button before the action runs.
                close();
                action->trigger();
                return;
            }
        }
        QMenu::keyPressEvent(event);
    }

    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override
    {
        QMenu::initStyleOption(option, action);
        const QString words = action != nullptr ? action->property(shortcutTextProperty).toString() : QString();
        if (words.isEmpty()) {
            return;
        }
        // Qt puts the shortcut after a tab, so the part from the tab on is replaced:
        // "Save\tMeta+S" with the words "Super+S" becomes "Save\tSuper+S". Text without a tab gets
        // one, and empty words leave Qt's spelling.
        const qsizetype tab = option->text.indexOf(QLatin1Char('\t'));
        option->text = (tab < 0 ? option->text : option->text.left(tab)) + QLatin1Char('\t') + words;
    }
};

} // namespace

MenuButton::MenuButton(QWidget* parent) : QToolButton(parent), menu_(new WordedMenu(this))
{
    setFocusPolicy(Qt::TabFocus);
    setAutoRaise(true);
    setAttribute(Qt::WA_Hover);
    // Connected to pressed rather than clicked, so the menu opens as the button goes down.
    connect(this, &QAbstractButton::pressed, this, &MenuButton::openMenu);
    connect(menu_, &QMenu::aboutToHide, this, [this] { setDown(false); });
}

QString MenuButton::shownText(const QAction* action) const
{
    return static_cast<const WordedMenu*>(menu_)->shownText(action);
}

void MenuButton::openMenu()
{
    // An empty menu returns before setDown(), since without a popup no aboutToHide would come to
    // release the button.
    if (menu_->isVisible() || menu_->isEmpty()) {
        return;
    }
    setDown(true);
    const QRect face = rect();
    // popup() returns without waiting for a choice. QRect::bottom() is the last row inside, so a
    // face 24 high has bottom 23 and the menu starts at 24.
    menu_->popup(mapToGlobal(QPoint(face.left(), face.bottom() + 1)));
}

// Reuses the existing actions when the count and the places of the separators match, so an update
// of titles or shortcuts leaves the menu's structure alone, even while it is open. Otherwise the
// menu is emptied and filled again. The second pass then writes the contents in both cases.
void MenuButton::setLines(std::vector<Line> lines)
{
    QList<QAction*> actions = menu_->actions();
    const bool sameShape = static_cast<std::size_t>(actions.size()) == lines.size() && [&] {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (actions[static_cast<qsizetype>(i)]->isSeparator() != (lines[i].kind == Line::Kind::separator)) {
                return false;
            }
        }
        return true;
    }();
    lines_ = std::move(lines);
    if (!sameShape) {
        menu_->clear();
        // clear() deletes the actions the menu owns, so the old pointers must go before the new
        // ones are collected.
        actions.clear();
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].kind == Line::Kind::separator) {
                actions.push_back(menu_->addSeparator());
                continue;
            }
            QAction* action = menu_->addAction(QString());
            // Captures the index, not the function, so a reused action runs whatever its line
            // holds at the time of the click.
            connect(action, &QAction::triggered, this, [this, i] {
                if (i >= lines_.size()) {
                    return;
                }
                // A copy: the action may rebuild the tree and replace the lines.
                const std::function<void()> run = lines_[i].action;
                if (run) {
                    run();
                }
            });
            actions.push_back(action);
        }
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        if (line.kind == Line::Kind::separator) {
            continue;
        }
        QAction* action = actions[static_cast<qsizetype>(i)];
        if (action->text() != line.title) {
            action->setText(line.title);
        }
        if (action->shortcut() != line.shortcut) {
            action->setShortcut(line.shortcut);
        }
        action->setProperty(shortcutTextProperty, line.shortcutText);
        // Lines of a kind other than action stay visible but disabled, so keyPressEvent() skips
        // their shortcuts too.
        action->setEnabled(line.kind == Line::Kind::action);
    }
}

void MenuButton::setBordered(bool bordered, const QColor& fill, const QColor& border)
{
    bordered_ = bordered;
    fill_ = fill;
    border_ = border;
    update();
}

void MenuButton::setShowsIndicator(bool shows)
{
    if (shows != indicator_) {
        indicator_ = shows;
        // The chevron's room is part of sizeHint(), so the parent layout has to ask for the size
        // again.
        updateGeometry();
        update();
    }
}

QSize MenuButton::sizeHint() const
{
    QSize size = layout() != nullptr ? layout()->totalSizeHint() : QSize(0, 0);
    if (indicator_) {
        // Room for the chevron: at width 60 it is drawn from x 48 to 54, inside the last 12
        // pixels.
        size.rwidth() += 12;
    }
    return size;
}

void MenuButton::paintEvent(QPaintEvent* /*event*/)
{
    // The face is the child widgets; only the bezel, the indicator and the focus ring are ours.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!isEnabled()) {
        painter.setOpacity(0.45);
    }
    if (bordered_ && fill_.isValid()) {
        painter.setPen(border_.isValid() ? QPen(border_, 0.5) : Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(area, 5, 5);
    }
    if (isDown()) {
        painter.setPen(Qt::NoPen);
        // A half-transparent mid grey shows the press on light and dark faces alike.
        painter.setBrush(QColor(127, 127, 127, 50));
        painter.drawRoundedRect(area, 5, 5);
    }
    if (indicator_) {
        const QColor ink = palette().color(QPalette::WindowText);
        painter.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const qreal x = width() - 9.0;
        const qreal y = height() / 2.0;
        QPainterPath chevron;
        chevron.moveTo(x - 3, y - 1.5);
        chevron.lineTo(x, y + 1.5);
        chevron.lineTo(x + 3, y - 1.5);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(chevron);
    }
    if (hasFocus() && keyboardFocus_) {
        // Full opacity again, so the ring is not dimmed with a disabled face.
        painter.setOpacity(1.0);
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.8f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on the outline, so an inset of 1 keeps the whole ring
        // inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}

void MenuButton::focusInEvent(QFocusEvent* event)
{
    keyboardFocus_ = isKeyboardFocus(event);
    QToolButton::focusInEvent(event);
}

void MenuButton::focusOutEvent(QFocusEvent* event)
{
    keyboardFocus_ = false;
    QToolButton::focusOutEvent(event);
}

} // namespace lumerest::qt
