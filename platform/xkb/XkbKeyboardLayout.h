#pragma once

#include "platform/KeyboardLayout.h"

#include <cstdint>
#include <memory>
#include <string>

struct xkb_context;
struct xkb_keymap;

namespace lumerest::xkb {

// A keyboard layout as an xkbcommon keymap.
class XkbKeyboardLayout final : public platform::KeyboardLayout {
public:
    XkbKeyboardLayout(const XkbKeyboardLayout&) = delete;
    XkbKeyboardLayout& operator=(const XkbKeyboardLayout&) = delete;
    ~XkbKeyboardLayout() override;

    // Takes over a context and keymap (one reference of each); null when either is missing.
    [[nodiscard]] static std::unique_ptr<XkbKeyboardLayout> adopt(xkb_context* context, xkb_keymap* keymap);
    // A keymap from layout names ("us", "de"; variant may be empty; empty layout: xkbcommon's
    // defaults, XKB_DEFAULT_* or "us"), for tests and where the desktop tells none.
    [[nodiscard]] static std::unique_ptr<XkbKeyboardLayout> fromNames(const std::string& layout,
                                                                   const std::string& variant = {});

    // A keymap in the text form a Wayland compositor hands out; null when it does not compile.
    [[nodiscard]] static std::unique_ptr<XkbKeyboardLayout> fromKeymapText(const std::string& text);

    [[nodiscard]] std::string unmodifiedCharacters(std::uint32_t xKeycode, std::uint32_t layout) const override;

    // The effective layout index carried in an X core event state (the XKB group in bits 13-14).
    [[nodiscard]] static std::uint32_t layoutFromXState(std::uint32_t state) { return (state >> 13) & 3U; }

private:
    XkbKeyboardLayout(xkb_context* context, xkb_keymap* keymap);
    xkb_context* context_;
    xkb_keymap* keymap_;
};

} // namespace lumerest::xkb
