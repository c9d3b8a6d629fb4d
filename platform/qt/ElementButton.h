#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

namespace lumerest::qt {

// A push button whose label is made of other widgets (the element's children, laid out in the
// button's own layout and transparent to the mouse, so the whole button takes clicks). It
// paints its bezel itself: filled, lightly filled, a default push button, or nothing.
class ElementButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Bezel { push, light, filled, none };
    enum class Size { small, regular, large };

    explicit ElementButton(QWidget* parent = nullptr);

    void setBezel(Bezel bezel, Size size, const QColor& fill, const QColor& border);
    [[nodiscard]] Bezel bezel() const { return bezel_; }
    [[nodiscard]] QColor fill() const { return fill_; }
    // Runs on every click; the button keeps a copy, so a rebuild during the action is safe.
    void setAction(std::function<void()> action) { action_ = std::move(action); }

    // The label's margins for a bezel and size (none for a borderless button).
    [[nodiscard]] static QMargins labelMargins(Bezel bezel, Size size);

    // Whether the focus ring shows: the button has the focus, and the keyboard moved it there.
    [[nodiscard]] bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }

    [[nodiscard]] QSize sizeHint() const override;
    // As wide as the whole label: a row that runs short of room takes it from its spacers and
    // texts, never from what a button says ("Ctrl+Alt+Super+B" beside Reset or "Saved").
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool keyboardFocus_ = false; // the focus came from the keyboard: show the ring
    Bezel bezel_ = Bezel::push;
    Size size_ = Size::regular;
    QColor fill_;
    QColor border_;
    std::function<void()> action_;
};

} // namespace lumerest::qt
