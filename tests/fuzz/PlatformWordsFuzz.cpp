// For every modifier mask and key text: the Mac words write a combination exactly as the stored
// shortcut's label does, every form ends with the key, and no form depends on bits outside the
// four modifiers. For every Carbon key code and X key code: the physical-key table goes there
// and back to the same key.
#include "LumerestCore/BlackoutShortcut.h"
#include "platform/PlatformWords.h"
#include "platform/xkb/KeyCodes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return 0;
    }
    using lumerest::xkb::carbonForXKeycode;
    using lumerest::xkb::xKeycodeForCarbon;
    const std::uint32_t carbon = (std::uint32_t{data[0]} << 8) | std::uint32_t{data[1]};
    if (const auto x = xKeycodeForCarbon(carbon); x && carbonForXKeycode(*x) != carbon) {
        std::abort();
    }
    if (const auto back = carbonForXKeycode(data[2]); back && xKeycodeForCarbon(*back) != data[2]) {
        std::abort();
    }
    using lumerest::platform::PlatformWords;
    const std::uint32_t modifiers = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                                    (std::uint32_t{data[2]} << 8) | std::uint32_t{data[3]};
    const std::string key(reinterpret_cast<const char*>(data + 4), size - 4);
    const std::uint32_t known = lumerest::modifier::allowed;

    if (PlatformWords::mac().keys(modifiers, key) != lumerest::BlackoutShortcut(0, modifiers, key).label()) {
        std::abort();
    }
    for (const PlatformWords* words : {&PlatformWords::mac(), &PlatformWords::linuxDesktop()}) {
        const std::string written = words->keys(modifiers, key);
        if (written != words->keys(modifiers & known, key) || !endsWith(written, key) ||
            written != words->modifierPrefix(modifiers) + key || !endsWith(words->spokenKeys(modifiers, key), key) ||
            !endsWith(words->spelledKeys(modifiers, key), key) ||
            words->spokenKeys(modifiers, key) != words->spokenKeys(modifiers & known, key)) {
            std::abort();
        }
    }
    return 0;
}
