#include "platform/qt/TrayPopover.h"

#include "platform/qt/SemanticPalette.h"
#include "platform/qt/TrayStatusBar.h"

#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace lumerest::qt {

namespace {
// The note's inset, the popover's content padding.
constexpr int noteMargin = 18;
} // namespace

QPoint popupOrigin(const QRect& anchor, const QSize& size, const QRect& screen, const QRect& workArea,
                   const QPoint& pointer)
{
    const bool hasAnchor = anchor.isValid() && !anchor.isEmpty();
    const QRect at = hasAnchor ? anchor : QRect(pointer, QSize(0, 0));
    const bool panelAtBottom = 2 * at.y() + at.height() > 2 * screen.y() + screen.height();
    int x = at.x() + (at.width() - size.width()) / 2;
    int y = panelAtBottom ? at.top() - size.height() : at.bottom() + 1;
    // Inside the work area, the top-left corner winning when the popup is larger than it.
    const QRect area = workArea.isValid() ? workArea : screen;
    x = std::max(area.left(), std::min(x, area.right() + 1 - size.width()));
    y = std::max(area.top(), std::min(y, area.bottom() + 1 - size.height()));
    return {x, y};
}

TrayPopover::TrayPopover(const PopupContentViewFactory& makeView, std::function<void()> didShow)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      didShow_(std::move(didShow))
{
    setObjectName("LumerestPopover");
    setWindowTitle("Lumerest");
    setAccessibleName("Lumerest");
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window is exactly as large as its content wants: it follows the tree's size.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (makeView) {
        view_ = makeView(this);
    }
    if (view_.widget == nullptr) {
        view_.widget = new QWidget(this);
        view_.widget->setFixedSize(popoverWidth, 1);
    }
    note_ = new QLabel(this);
    note_->setObjectName("LumerestNoTrayNote");
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);
    note_->setFixedWidth(popoverWidth);
    note_->setContentsMargins(noteMargin, noteMargin, noteMargin, 0);
    note_->setFont(qtFont(view::Font{view::FontRole::system, 12, view::FontWeight::medium}));
    note_->hide();
    layout->addWidget(note_);
    layout->addWidget(view_.widget);
}

void TrayPopover::setStandalone(std::optional<QString> note)
{
    standaloneNote_ = std::move(note);
    if (standaloneNote_) {
        note_->setText(*standaloneNote_);
    }
    // An open window stays as it is until it closes; the next opening follows.
    if (!shown_) {
        applyWindowKind();
    }
}

void TrayPopover::applyWindowKind()
{
    const bool standalone = standaloneNote_.has_value();
    note_->setVisible(standalone);
    if (standalone == shownStandalone_) {
        return;
    }
    shownStandalone_ = standalone;
    setWindowFlags(standalone ? Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                    Qt::WindowMinimizeButtonHint
                              : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

TrayPopover::~TrayPopover()
{
    didClose_ = nullptr;
    // The shown tree's actions refer to the content behind body_: the tree goes first.
    delete view_.widget;
    view_.widget = nullptr;
}

void TrayPopover::setContent(std::function<view::Element()> body)
{
    body_ = std::move(body);
    dirty_ = true;
    if (shown_) {
        render();
    }
}

void TrayPopover::contentDidChange()
{
    ++layoutChanges_;
    dirty_ = true;
    // A hidden popup builds its tree when it opens next.
    if (shown_) {
        render();
    }
}

void TrayPopover::render()
{
    dirty_ = false;
    renderedOn_ = screen();
    if (body_ && view_.setRoot) {
        view_.setRoot(body_());
    }
}

void TrayPopover::show(platform::StatusItemButton& button, platform::RectEdge /*edge*/)
{
    // Below the icon unless the panel is at the bottom; the edge asked for is "below the bar".
    auto* tray = dynamic_cast<TrayStatusItemButton*>(&button);
    anchor_ = tray != nullptr ? tray->globalGeometry() : QRect();
    if (tray != nullptr) {
        // A quick second click on the icon leaves an open popup alone but opens a closed one.
        tray->setDoubleClickActs([self = QPointer<TrayPopover>(this)] {
            const TrayPopover* popover = self.data();
            return popover != nullptr && !popover->isShown();
        });
    }
    pointer_ = QCursor::pos();
    if (testAttribute(Qt::WA_DontShowOnScreen)) {
        return; // being laid out off screen; it maps itself once its content has settled
    }
    if (!shown_) {
        if (const auto beforeShow = beforeShow_) {
            beforeShow();
        }
        applyWindowKind();
        // Laid out for the screen it opens on: its scale draws the pictures.
        if (QScreen* screen = openingScreen(); screen != nullptr && !isVisible()) {
            setScreen(screen);
        }
        // Its tree was built for another screen: built again, for this one's height and scale.
        if (screen() != renderedOn_) {
            dirty_ = true;
        }
    }
    if (dirty_) {
        render();
    }
    shown_ = true;
    adjustSize();
    place();
    // The content measures itself only once laid out, a few turns of the loop after showing, and
    // its height follows from that. So the popup is laid out off screen first and mapped once it
    // has settled: mapped at once, it would show a frame at the wrong size and place and then jump
    // (a Wayland compositor even keeps the first frame's corner when it grows).
    if (!isVisible() && !shownStandalone_) {
        setAttribute(Qt::WA_DontShowOnScreen, true);
        QWidget::show();
        mapOnceSettled(0, 0);
        return;
    }
    map();
}

void TrayPopover::map()
{
    QWidget::show();
    if (QWindow* window = windowHandle(); window != nullptr && !followsScreen_) {
        // Placed by the compositor (Wayland), or moved to another screen: the height limit is
        // that screen's.
        followsScreen_ = true;
        connect(window, &QWindow::screenChanged, this, [this, window] {
            if (!shown_) {
                return;
            }
            // At the icon the icon's screen decides. Right after mapping, the window manager's
            // reparenting can report the window at the origin of the primary screen for a moment;
            // followed, that would size and place the popup for the wrong screen.
            if (QScreen* wanted = iconScreen(); wanted != nullptr && window->screen() != wanted) {
                window->setScreen(wanted);
                place();
                return;
            }
            contentDidChange();
        });
    }
    raise();
    activateWindow();
    if (const auto didShow = didShow_) {
        didShow();
    }
}

void TrayPopover::mapOnceSettled(int turn, int quietTurns)
{
    // Settled: two turns of the loop in a row without a new tree or size. Bounded, so content
    // that keeps changing still opens.
    constexpr int quietNeeded = 2;
    constexpr int mostTurns = 50;
    QTimer::singleShot(0, this, [this, turn, quietTurns, seen = layoutChanges_] {
        if (!shown_ || !testAttribute(Qt::WA_DontShowOnScreen)) {
            return;
        }
        const int quiet = layoutChanges_ == seen ? quietTurns + 1 : 0;
        if (quiet < quietNeeded && turn < mostTurns) {
            mapOnceSettled(turn + 1, quiet);
            return;
        }
        hide();
        setAttribute(Qt::WA_DontShowOnScreen, false);
        adjustSize();
        map();
    });
}

QScreen* TrayPopover::iconScreen() const
{
    const bool standalone = shown_ ? shownStandalone_ : standaloneNote_.has_value();
    if (standalone || !anchor_.isValid() || anchor_.isEmpty()) {
        return nullptr;
    }
    return QGuiApplication::screenAt(anchor_.center());
}

QScreen* TrayPopover::openingScreen() const
{
    // The popup at a known icon is placed by the program, on the icon's screen, also once open.
    if (QScreen* screen = iconScreen()) {
        return screen;
    }
    if (const QWidget* window = this; window->isVisible() && !testAttribute(Qt::WA_DontShowOnScreen)) {
        if (QScreen* screen = window->screen(); screen != nullptr) {
            return screen; // where the window is now, wherever the compositor put it
        }
    }
    if (newWindowScreen_) {
        const QString name = newWindowScreen_();
        if (!name.isEmpty()) {
            for (QScreen* screen : QGuiApplication::screens()) {
                if (screen->name() == name) {
                    return screen;
                }
            }
        }
    }
    const QPoint pointer = shown_ ? pointer_ : QCursor::pos();
    if (QScreen* screen = QGuiApplication::screenAt(pointer)) {
        return screen;
    }
    return QGuiApplication::primaryScreen();
}

std::optional<QRect> TrayPopover::contentArea() const
{
    const QScreen* screen = openingScreen();
    if (screen == nullptr) {
        return std::nullopt;
    }
    QRect area = screen->availableGeometry();
    if (standaloneNote_) {
        area.setTop(area.top() + note_->heightForWidth(popoverWidth));
    }
    return area;
}

void TrayPopover::place()
{
    if (shownStandalone_) {
        // An ordinary window: centred on the screen it opens on, the window manager may move it.
        if (!isVisible()) {
            if (QScreen* screen = openingScreen()) {
                const QRect area = screen->availableGeometry();
                move(area.x() + (area.width() - width()) / 2,
                     area.y() + std::max(0, (area.height() - height()) / 3));
            }
        }
        return;
    }
    QScreen* screen = openingScreen();
    if (screen == nullptr) {
        return;
    }
    move(popupOrigin(anchor_, size(), screen->geometry(), screen->availableGeometry(), pointer_));
}

bool TrayPopover::event(QEvent* event)
{
    if (event->type() == QEvent::WindowDeactivate && shown_ && !shownStandalone_ &&
        behavior_ == platform::PopoverBehavior::transient) {
        closeNow();
    }
    return QWidget::event(event);
}

void TrayPopover::keyPressEvent(QKeyEvent* event)
{
    // Only keys nothing inside took arrive here: a recording keeps its Escape.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        closeNow();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TrayPopover::closeEvent(QCloseEvent* event)
{
    // A close from the window manager, or from the application quitting (which stops when a
    // window refuses), goes the same way as every other close.
    closeNow();
    event->accept();
}

void TrayPopover::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ++layoutChanges_;
    // A popup above a bottom panel keeps its lower edge at the panel when it grows.
    if (shown_) {
        place();
    }
}

void TrayPopover::closeNow()
{
    if (!shown_) {
        return;
    }
    shown_ = false;
    hide();
    setAttribute(Qt::WA_DontShowOnScreen, false);
    if (const auto didClose = didClose_) {
        didClose();
    }
}

} // namespace lumerest::qt
