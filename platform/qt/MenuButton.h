#pragma once

#include <QKeySequence>
#include <QToolButton>

#include <functional>
#include <string>
#include <vector>

class QMenu;

namespace lumerest::qt {

// A button whose face is made of other widgets and that opens a menu when pressed. The menu's
// lines are updated in place, so a rebuild while it is open keeps it open.
class MenuButton final : public QToolButton {
    Q_OBJECT
public:
    struct Line {
        enum class Kind { information, separator, action };
        Kind kind = Kind::action;
        QString title;
        // The key combination taken while the menu is open, and how the line's end writes it
        // (in the desktop's words: Qt would say "Meta" for the Super key).
        QKeySequence shortcut;
        QString shortcutText;
        std::function<void()> action;
    };

    explicit MenuButton(QWidget* parent = nullptr);

    void setLines(std::vector<Line> lines);
    void setBordered(bool bordered, const QColor& fill, const QColor& border);
    void setShowsIndicator(bool shows);
    [[nodiscard]] QMenu* popupMenu() const { return menu_; }
    // A line's text as the open menu shows it, the key combination after a tab.
    [[nodiscard]] QString shownText(const QAction* action) const;
    // Opens the menu under the button without a loop of its own (the application's loop goes on,
    // so a quit chosen from it ends the application at once).
    void openMenu();

    // Whether the focus ring shows: the button has the focus, and the keyboard moved it there.
    [[nodiscard]] bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false; // the focus came from the keyboard: show the ring
    QMenu* menu_;
    std::vector<Line> lines_;
    bool bordered_ = false;
    bool indicator_ = false;
    QColor fill_;
    QColor border_;
};

} // namespace lumerest::qt
