// Whatever bytes sit under the stored shortcut key, decoding must not crash, and a shortcut it
// accepts must come back unchanged from its own encoding, label and validity included.
#include "LumerestCore/BlackoutShortcut.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view stored(reinterpret_cast<const char*>(data), size);
    const auto decoded = lumerest::BlackoutShortcut::decode(stored);
    if (!decoded) {
        return 0;
    }
    const std::string encoded = decoded->encode();
    const auto again = lumerest::BlackoutShortcut::decode(encoded);
    if (!again || !(*again == *decoded) || again->keyLabel() != decoded->keyLabel() ||
        again->isValid() != decoded->isValid() || again->label() != decoded->label() ||
        again->encode() != encoded) {
        std::abort();
    }
    return 0;
}
