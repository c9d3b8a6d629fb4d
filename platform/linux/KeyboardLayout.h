#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct xkb_context;
struct xkb_keymap;

namespace lumerest::linuxdesktop {

// The keyboard layout as xkbcommon describes it, to tell what a key types with no modifier held,
// whatever modifiers were really held ("2" for Shift-Super-2 on a US layout).
class KeyboardLayout {
public:
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;
    ~KeyboardLayout();

    // The X server's current keymap when the application runs on xcb; otherwise the keymap that
    // xkbcommon builds from its defaults (XKB_DEFAULT_* or "us"). Null only when neither works.
    [[nodiscard]] static std::unique_ptr<KeyboardLayout> fromDesktop();
    // A keymap from layout names ("us", "de"; variant may be empty), for tests and fallbacks.
    [[nodiscard]] static std::unique_ptr<KeyboardLayout> fromNames(const std::string& layout,
                                                                   const std::string& variant = {});

    // UTF-8 text of the first keysym at shift level 0 of `layout` for the X key code; empty when
    // the key has none or the keysym types nothing (a function key, a modifier).
    [[nodiscard]] std::string unmodifiedCharacters(std::uint32_t xKeycode, std::uint32_t layout) const;

    // The effective layout index carried in an X core event state (the XKB group in bits 13-14).
    [[nodiscard]] static std::uint32_t layoutFromXState(std::uint32_t state) { return (state >> 13) & 3U; }

private:
    KeyboardLayout(xkb_context* context, xkb_keymap* keymap);
    xkb_context* context_;
    xkb_keymap* keymap_;
};

} // namespace lumerest::linuxdesktop
