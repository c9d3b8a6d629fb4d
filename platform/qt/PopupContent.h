#pragma once

#include "platform/qt/KeyCaptureWidget.h"
#include "platform/qt/TrayPopover.h"

namespace lumerest::qt {

// The popup's content view: the view-tree renderer, whose size follows the tree; its key
// captures read the desktop's keyboard layout from `keyboardLayout`.
[[nodiscard]] PopupContentViewFactory viewTreeContent(KeyboardLayoutSource keyboardLayout = {});

} // namespace lumerest::qt
