// Whatever bytes sit under the stored shortcut key, decoding must not crash, and a shortcut it
// accepts must survive its own encoding unchanged.
#include "LumerestCore/BlackoutShortcut.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view stored(reinterpret_cast<const char*>(data), size);
    const auto decoded = lumerest::BlackoutShortcut::decode(stored);
    if (!decoded) {
        return 0;
    }
    (void)decoded->isValid();
    (void)decoded->label();
    const auto again = lumerest::BlackoutShortcut::decode(decoded->encode());
    if (!again || again->keyCode() != decoded->keyCode() || again->modifiers() != decoded->modifiers()) {
        std::abort();
    }
    return 0;
}
