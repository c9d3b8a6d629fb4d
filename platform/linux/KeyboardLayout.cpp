/*
 * Finds the text a key types without modifiers by looking it up in an xkbcommon keymap. The keymap
 * comes from the X server where possible, else from layout names or defaults, and each object owns
 * one context and one keymap from creation to destruction. Lookups only read the keymap and give
 * an empty string when there is no text.
 */
#include "platform/linux/KeyboardLayout.h"

#include <QGuiApplication>

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>

namespace lumerest::linuxdesktop {

// Takes over the caller's references without adding its own; the destructor drops them, so a
// caller must not unref either after a successful construction.
KeyboardLayout::KeyboardLayout(xkb_context* context, xkb_keymap* keymap) : context_(context), keymap_(keymap) {}

KeyboardLayout::~KeyboardLayout()
{
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromDesktop()
{
    // The native interface is null when Qt runs on another platform plugin, and without an
    // application object there is nothing to ask; both cases go on to the named keymap.
    if (auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                       : nullptr) {
        xcb_connection_t* connection = x11->connection();
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (connection != nullptr && context != nullptr) {
            const std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
            xkb_keymap* keymap =
                device >= 0 ? xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS)
                            : nullptr;
            if (keymap != nullptr) {
                return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(context, keymap));
            }
        }
        // Reached when any step above failed, so the context has no owner yet. Unref accepts null,
        // which covers a context that could not be created.
        xkb_context_unref(context);
    }
    return fromNames({});
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::fromNames(const std::string& layout, const std::string& variant)
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) {
        return nullptr;
    }
    xkb_rule_names names{};
    // A null name makes xkbcommon use its default for that field.
    names.layout = layout.empty() ? nullptr : layout.c_str();
    names.variant = variant.empty() ? nullptr : variant.c_str();
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(context, keymap));
}

std::string KeyboardLayout::unmodifiedCharacters(std::uint32_t xKeycode, std::uint32_t layout) const
{
    // A key code outside the keymap has no layouts, and this check also keeps the fallback to
    // index 0 from pointing at nothing.
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, xKeycode);
    if (layouts == 0) {
        return {};
    }
    // A key with fewer layouts than the keymap repeats its first one, as the X server does.
    const xkb_layout_index_t index = layout < layouts ? layout : 0;
    const xkb_keysym_t* syms = nullptr;
    // The keysyms belong to the keymap and must not be freed here.
    const int count = xkb_keymap_key_get_syms_by_level(keymap_, xKeycode, index, 0, &syms);
    if (count <= 0 || syms == nullptr) {
        return {};
    }
    std::array<char, 64> buffer{};
    const int written = xkb_keysym_to_utf8(syms[0], buffer.data(), buffer.size());
    // The count includes the terminating zero: "a" gives 2 and "é" gives 3. Zero means no text and
    // a negative value a buffer that is too small, so a result needs at least 2.
    if (written <= 1) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(written - 1));
}

} // namespace lumerest::linuxdesktop
