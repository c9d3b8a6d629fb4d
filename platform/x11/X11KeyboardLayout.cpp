/*
 * Builds a keyboard layout from the keymap of the server's core keyboard, giving up with null when
 * the connection, the XKB setup or the device lookup fails.
 */
#include "platform/x11/X11KeyboardLayout.h"

#include <xkbcommon/xkbcommon-x11.h>

#include <cstdint>

namespace lumerest::x11 {

std::unique_ptr<xkb::XkbKeyboardLayout> readKeyboardLayout(XcbConnection& x)
{
    if (x.hasError() ||
        xkb_x11_setup_xkb_extension(x.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 0) {
        return nullptr;
    }
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(x.get());
    if (device < 0) {
        return nullptr;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // Compiling needs a context, so the keymap stays null without one; adopt receives both
    // pointers as they are, null included.
    xkb_keymap* keymap =
        context != nullptr ? xkb_x11_keymap_new_from_device(context, x.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS)
                           : nullptr;
    return xkb::XkbKeyboardLayout::adopt(context, keymap);
}

} // namespace lumerest::x11
