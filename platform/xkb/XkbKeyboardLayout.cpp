/*
 * Wraps an xkbcommon context and keymap and reads from them the text a key gives without
 * modifiers. The factories build or take over the pair, and a layout object exists only when both
 * are there; otherwise they release what they hold and return null.
 */
#include "platform/xkb/XkbKeyboardLayout.h"

#include <xkbcommon/xkbcommon.h>

#include <array>

namespace lumerest::xkb {

XkbKeyboardLayout::XkbKeyboardLayout(xkb_context* context, xkb_keymap* keymap) : context_(context), keymap_(keymap) {}

// Gives back the one reference of each that the constructor took over without adding its own.
XkbKeyboardLayout::~XkbKeyboardLayout()
{
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::adopt(xkb_context* context, xkb_keymap* keymap)
{
    if (context == nullptr || keymap == nullptr) {
        // Unref ignores null, so whichever of the two is present is released.
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        return nullptr;
    }
    return std::unique_ptr<XkbKeyboardLayout>(new XkbKeyboardLayout(context, keymap));
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromKeymapText(const std::string& text)
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) {
        return nullptr;
    }
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    // A text that does not compile gives a null keymap; adopt() then releases the context and
    // returns null.
    return adopt(context, keymap);
}

std::unique_ptr<XkbKeyboardLayout> XkbKeyboardLayout::fromNames(const std::string& layout, const std::string& variant)
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (context == nullptr) {
        return nullptr;
    }
    // Rules and model stay null, which makes xkbcommon use its defaults for them.
    xkb_rule_names names{};
    names.layout = layout.empty() ? nullptr : layout.c_str();
    names.variant = variant.empty() ? nullptr : variant.c_str();
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::unique_ptr<XkbKeyboardLayout>(new XkbKeyboardLayout(context, keymap));
}

std::string XkbKeyboardLayout::unmodifiedCharacters(std::uint32_t xKeycode, std::uint32_t layout) const
{
    // Zero for a key code the keymap does not have.
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_, xKeycode);
    if (layouts == 0) {
        return {};
    }
    // A key with fewer layouts than the keymap repeats its first one, as the X server does.
    const xkb_layout_index_t index = layout < layouts ? layout : 0;
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap_, xKeycode, index, 0, &syms);
    if (count <= 0 || syms == nullptr) {
        return {};
    }
    std::array<char, 64> buffer{};
    const int written = xkb_keysym_to_utf8(syms[0], buffer.data(), buffer.size());
    // The count includes the terminating zero: "b" gives 2 and "ä" gives 3. A keysym without a
    // character gives 0, and a buffer too small gives -1.
    if (written <= 1) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(written - 1));
}

} // namespace lumerest::xkb
