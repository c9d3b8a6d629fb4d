#pragma once

#include <QCheckBox>
#include <QColor>

#include <functional>

namespace lumerest::qt {

// A small on/off switch: a pill-shaped track, filled with the tint while on, and a round knob.
// It is a check box underneath, so the keyboard (Space), focus and accessibility (a check box
// with its checked state) work as for any check box; only the look differs.
class ToggleSwitch final : public QCheckBox {
    Q_OBJECT
public:
    enum class Size { mini, small, regular, large };

    explicit ToggleSwitch(QWidget* parent = nullptr);

    void setTint(const QColor& tint);
    [[nodiscard]] QColor tint() const { return tint_; }
    void setControlSize(Size size);
    [[nodiscard]] Size controlSize() const { return size_; }
    // What the switch shows, and what runs with the new value when the user flips it. The
    // switch then shows `on` again until told otherwise: the owner decides what it shows.
    void setState(bool on, std::function<void(bool)> onChange);

    // Whether the focus ring shows: the switch has the focus, and the keyboard moved it there.
    [[nodiscard]] bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;

private:
    bool keyboardFocus_ = false; // the focus came from the keyboard: show the ring
    QColor tint_{0x34, 0xC7, 0x59};
    Size size_ = Size::regular;
    bool shown_ = false;
    std::function<void(bool)> onChange_;
};

} // namespace lumerest::qt
