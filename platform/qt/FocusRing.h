#pragma once

#include <QFocusEvent>

namespace lumerest::qt {

// Whether a focus change should show a focus ring: only focus the keyboard moved (Tab, a
// shortcut). A click gives controls no focus (their policy is Qt::TabFocus), and focus a
// window hands its first control when it opens draws no ring that nobody asked for.
[[nodiscard]] inline bool isKeyboardFocus(const QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
           reason == Qt::ShortcutFocusReason;
}

} // namespace lumerest::qt
