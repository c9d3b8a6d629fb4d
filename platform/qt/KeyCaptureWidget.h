#pragma once

#include "platform/KeyEvent.h"
#include "platform/KeyboardLayout.h"
#include "platform/ViewTree.h"

#include <QWidget>

#include <functional>
#include <memory>

class QKeyEvent;

namespace lumerest::qt {

// Reads the desktop's keyboard layout as it is now; may give null.
using KeyboardLayoutSource = std::function<std::unique_ptr<platform::KeyboardLayout>()>;

// The key-capture element: an invisible widget that takes the keyboard focus when it appears,
// receives every key while it has it (combinations that would be shortcuts elsewhere included),
// turns each into a KeyEvent for the element's key routine, moves the focus as the routine
// says, and reports every change of the held modifiers.
class KeyCaptureWidget final : public QWidget {
    Q_OBJECT
public:
    // `keyboardLayout` is read when the element appears; empty: xkbcommon's default layout.
    explicit KeyCaptureWidget(QWidget* parent = nullptr, KeyboardLayoutSource keyboardLayout = {});
    ~KeyCaptureWidget() override;
    KeyCaptureWidget(const KeyCaptureWidget&) = delete;
    KeyCaptureWidget& operator=(const KeyCaptureWidget&) = delete;

    // The current callbacks; replaced at every rebuild.
    void setCapture(view::KeyCapture capture);

    // A Qt key press as the application sees it: the virtual key code from the XKB key code, the
    // modifier flags, what the key types with no modifiers in `layout` (none without a layout),
    // and the repeat flag.
    [[nodiscard]] static platform::KeyEvent translate(const QKeyEvent& event, const platform::KeyboardLayout* layout);

    // The code given to a key that has no virtual key code, so it never matches a real key.
    static constexpr std::uint16_t unknownKeyCode = 0xFFFF;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void keyDown(const QKeyEvent& event);
    void modifierKey(const QKeyEvent& event, bool pressed);

    view::KeyCapture capture_;
    void readLayout();

    KeyboardLayoutSource source_;
    std::unique_ptr<platform::KeyboardLayout> layout_;
    bool tookFocus_ = false;
};

} // namespace lumerest::qt
