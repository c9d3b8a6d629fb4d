#pragma once

#include "platform/x11/XcbConnection.h"
#include "platform/xkb/XkbKeyboardLayout.h"

#include <memory>

namespace lumerest::x11 {

// The X server's current keymap, read over our own connection; null when the server has no
// usable XKB extension.
[[nodiscard]] std::unique_ptr<xkb::XkbKeyboardLayout> readKeyboardLayout(XcbConnection& x);

} // namespace lumerest::x11
