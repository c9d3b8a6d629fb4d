#include "platform/qt/KeyCaptureWidget.h"

#include "platform/xkb/KeyCodes.h"
#include "platform/qt/KeyTranslation.h"
#include "platform/xkb/XkbKeyboardLayout.h"

#include <QKeyEvent>
#include <QPointer>

namespace lumerest::qt {

KeyCaptureWidget::KeyCaptureWidget(QWidget* parent, KeyboardLayoutSource keyboardLayout)
    : QWidget(parent), source_(std::move(keyboardLayout))
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

KeyCaptureWidget::~KeyCaptureWidget() = default;

void KeyCaptureWidget::setCapture(view::KeyCapture capture)
{
    capture_ = std::move(capture);
}

platform::KeyEvent KeyCaptureWidget::translate(const QKeyEvent& event, const platform::KeyboardLayout* layout)
{
    platform::KeyEvent key;
    // On xcb and on Wayland the native scan code is the XKB key code.
    const std::uint32_t xKeycode = event.nativeScanCode();
    const auto carbon = xKeycode <= 0xFF ? xkb::carbonForXKeycode(static_cast<std::uint8_t>(xKeycode)) : std::nullopt;
    key.keyCode = carbon && *carbon < unknownKeyCode ? static_cast<std::uint16_t>(*carbon) : unknownKeyCode;
    key.modifierFlags = modifierFlags(event.modifiers());
    if (layout != nullptr) {
        std::string characters =
            layout->unmodifiedCharacters(xKeycode, xkb::XkbKeyboardLayout::layoutFromXState(event.nativeModifiers()));
        if (!characters.empty()) {
            key.charactersIgnoringModifiers = std::move(characters);
        }
    }
    key.isRepeat = event.isAutoRepeat();
    return key;
}

bool KeyCaptureWidget::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claim every key, so no shortcut or menu key equivalent fires while keys are captured.
        event->accept();
        return true;
    case QEvent::KeyPress: {
        // Handled here rather than in keyPressEvent, so Tab reaches the key routine instead of
        // moving the focus on its own.
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (flagOfModifierKey(key.key()) != 0) {
            modifierKey(key, true);
        } else {
            keyDown(key);
        }
        event->accept();
        return true;
    }
    case QEvent::KeyRelease: {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (flagOfModifierKey(key.key()) != 0 && !key.isAutoRepeat()) {
            modifierKey(key, false);
        }
        event->accept();
        return true;
    }
    default:
        return QWidget::event(event);
    }
}

void KeyCaptureWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!layout_) {
        // Read when the element appears, so a layout switched since the last capture counts.
        readLayout();
    }
    if (capture_.takesFocus && !tookFocus_) {
        tookFocus_ = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void KeyCaptureWidget::readLayout()
{
    if (source_) {
        layout_ = source_();
    }
    if (!layout_) {
        layout_ = xkb::XkbKeyboardLayout::fromNames({});
    }
}

void KeyCaptureWidget::keyDown(const QKeyEvent& event)
{
    if (!layout_) {
        readLayout();
    }
    const platform::KeyEvent key = translate(event, layout_.get());
    // A copy: the routine's callbacks may rebuild the tree and remove this element.
    const view::KeyCapture capture = capture_;
    QPointer<KeyCaptureWidget> self(this);
    const view::FocusMove move = capture.keyDown(key);
    if (self.isNull() || move == view::FocusMove::none) {
        return;
    }
    focusNextPrevChild(move == view::FocusMove::next);
}

void KeyCaptureWidget::modifierKey(const QKeyEvent& event, bool pressed)
{
    // The event carries the state from just before the key, so the key's own flag is added on
    // a press and taken away on a release.
    std::uint32_t flags = modifierFlags(event.modifiers());
    const std::uint32_t own = flagOfModifierKey(event.key());
    flags = pressed ? (flags | own) : (flags & ~own);
    const auto onModifiers = capture_.onModifiers;
    if (onModifiers) {
        onModifiers(flags);
    }
}

} // namespace lumerest::qt
