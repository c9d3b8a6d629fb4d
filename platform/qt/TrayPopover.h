#pragma once

#include "platform/Popover.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

class QLabel;
class QScreen;

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace lumerest::qt {

// Where the popup goes: centred under the tray icon, above it when the icon sits in the lower
// half of its screen (a bottom panel), kept inside the work area; at the pointer when the tray
// gives no geometry.
[[nodiscard]] QPoint popupOrigin(const QRect& anchor, const QSize& size, const QRect& screen, const QRect& workArea,
                                 const QPoint& pointer);

// The widget that shows the view tree inside the popup, and how to give it a new tree.
struct PopupContentView {
    QWidget* widget = nullptr;
    std::function<void(view::Element root)> setRoot;
};
using PopupContentViewFactory = std::function<PopupContentView(QWidget* parent)>;

// The popover as a frameless tool window that stays on top. Not a Qt::Popup: Qt leaves
// popups out of the accessibility tree, and the popup must be reachable by screen readers.
// It closes when it loses activation (a click outside) while transient, and on an Escape that
// nothing inside took (a running shortcut recording takes its own keys). Every close runs the
// did-close callback once.
class TrayPopover final : public QWidget, public platform::Popover {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 352;

    // `makeView` makes the widget the tree is shown in; `didShow` runs after every opening (the
    // application became active).
    TrayPopover(const PopupContentViewFactory& makeView, std::function<void()> didShow);
    TrayPopover(const TrayPopover&) = delete;
    TrayPopover& operator=(const TrayPopover&) = delete;
    ~TrayPopover() override;

    void setBehavior(platform::PopoverBehavior behavior) override { behavior_ = behavior; }
    void setAnimates(bool /*animates*/) override {}
    void setDidClose(std::function<void()> didClose) override { didClose_ = std::move(didClose); }
    void setContent(std::function<view::Element()> body) override;
    void contentDidChange() override;
    void show(platform::StatusItemButton& button, platform::RectEdge edge) override;
    void performClose() override { closeNow(); }
    void close() override { closeNow(); }
    [[nodiscard]] bool isShown() const override { return shown_; }

    // Where the desktop shows no tray icons: from the next opening on, an ordinary small window
    // (decorated, not on top, centred on the screen, closed only by the user) with `note` above
    // the content. None: the popup at the icon again.
    void setStandalone(std::optional<QString> note);
    [[nodiscard]] bool isStandalone() const { return standaloneNote_.has_value(); }
    // Runs before every opening, before the window kind is chosen (the shell asks again
    // whether a tray has appeared).
    void setBeforeShow(std::function<void()> beforeShow) { beforeShow_ = std::move(beforeShow); }
    // The name of the screen where the compositor puts a new window (on Wayland, which places
    // windows itself); empty or unknown: not known.
    void setNewWindowScreen(std::function<QString()> screenName) { newWindowScreen_ = std::move(screenName); }

    // The screen the popup opens on, or is open on: the icon's (also once open: the program
    // places the popup there), else the window's own once open (where the compositor put it),
    // else where the compositor puts new windows, else the pointer's, else the primary screen.
    // Null without screens.
    [[nodiscard]] QScreen* openingScreen() const;
    // The part of that screen the content may fill, in Qt's device-independent pixels of that
    // screen: its work area, less the note above the content in the window. Empty without
    // screens.
    [[nodiscard]] std::optional<QRect> contentArea() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();
    void place();
    // The screen of the icon the popup opens at; null for the standalone window or without the
    // icon's geometry.
    [[nodiscard]] QScreen* iconScreen() const;
    void map();
    void mapOnceSettled(int turn, int quietTurns);
    void closeNow();
    void applyWindowKind();

    PopupContentView view_;
    std::function<void()> didShow_;
    std::function<void()> didClose_;
    std::function<void()> beforeShow_;
    std::function<QString()> newWindowScreen_;
    std::function<view::Element()> body_;
    platform::PopoverBehavior behavior_ = platform::PopoverBehavior::applicationDefined;
    bool shown_ = false;
    int layoutChanges_ = 0; // new trees and sizes, to tell when the content has settled
    bool dirty_ = true;
    QRect anchor_;
    QPoint pointer_;
    std::optional<QString> standaloneNote_;
    bool shownStandalone_ = false; // what the window was set up as
    QLabel* note_ = nullptr;
    bool followsScreen_ = false;
    QPointer<QScreen> renderedOn_; // the screen the shown tree was built for
};

} // namespace lumerest::qt
