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

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& pos) const override;

private:
    QColor tint_{0x34, 0xC7, 0x59};
    Size size_ = Size::regular;
    bool shown_ = false;
    std::function<void(bool)> onChange_;
};

} // namespace lumerest::qt
