// Any bytes as a monitor's EDID: parsing is deterministic, reads only the first block, and gives
// bounded texts that are valid UTF-8 (they end up in display names and identity keys).
#include "ddc/linux/Edid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace {

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0U) == 0xC0U ? 2 : (lead & 0xF0U) == 0xE0U ? 3
                                            : (lead & 0xF8U) == 0xF0U ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0U) != 0x80U) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using lumerest::ddc::linuxlayer::parseEdid;
    const std::span<const std::uint8_t> bytes(data, size);
    const auto first = parseEdid(bytes);
    const auto again = parseEdid(bytes);
    if (first.has_value() != again.has_value() || (first && !(*first == *again))) {
        std::abort();
    }
    // Only the base block counts: whatever follows it changes nothing.
    if (size > lumerest::ddc::linuxlayer::kEdidBlockLength) {
        const auto base = parseEdid(bytes.first(lumerest::ddc::linuxlayer::kEdidBlockLength));
        if (base.has_value() != first.has_value() || (base && !(*base == *first))) {
            std::abort();
        }
    }
    if (!first) {
        return 0;
    }
    // A descriptor holds 13 characters; each may widen to the three bytes of U+FFFD.
    for (const std::string_view text : {std::string_view(first->monitorName), std::string_view(first->serialText)}) {
        if (text.size() > 13 * 3 || !isValidUtf8(text)) {
            std::abort();
        }
    }
    if (first->vendor.size() != 3) {
        std::abort();
    }
    return 0;
}
