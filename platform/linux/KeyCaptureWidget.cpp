#include "platform/linux/KeyCaptureWidget.h"

#include "platform/linux/KeyCodes.h"
#include "platform/linux/KeyTranslation.h"
#include "platform/linux/KeyboardLayout.h"

#include <QKeyEvent>
#include <QPointer>

namespace lumerest::linuxdesktop {

KeyCaptureWidget::KeyCaptureWidget(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

KeyCaptureWidget::~KeyCaptureWidget() = default;

void KeyCaptureWidget::setCapture(view::KeyCapture capture)
{
    capture_ = std::move(capture);
}

platform::KeyEvent KeyCaptureWidget::translate(const QKeyEvent& event, const KeyboardLayout* layout)
{
    platform::KeyEvent key;
    // On xcb the native scan code is the X key code.
    const std::uint32_t xKeycode = event.nativeScanCode();
    const auto carbon = xKeycode <= 0xFF ? carbonForXKeycode(static_cast<std::uint8_t>(xKeycode)) : std::nullopt;
    key.keyCode = carbon && *carbon < unknownKeyCode ? static_cast<std::uint16_t>(*carbon) : unknownKeyCode;
    key.modifierFlags = modifierFlags(event.modifiers());
    if (layout != nullptr) {
        std::string characters =
            layout->unmodifiedCharacters(xKeycode, KeyboardLayout::layoutFromXState(event.nativeModifiers()));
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
        layout_ = KeyboardLayout::fromDesktop();
    }
    if (capture_.takesFocus && !tookFocus_) {
        tookFocus_ = true;
        setFocus(Qt::OtherFocusReason);
    }
}

void KeyCaptureWidget::keyDown(const QKeyEvent& event)
{
    if (!layout_) {
        layout_ = KeyboardLayout::fromDesktop();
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

} // namespace lumerest::linuxdesktop
