#pragma once

#include "platform/linux/TrayPopover.h"

namespace lumerest::linuxdesktop {

// The popup's content view: the view-tree renderer, whose size follows the tree.
[[nodiscard]] PopupContentViewFactory viewTreeContent();

} // namespace lumerest::linuxdesktop
