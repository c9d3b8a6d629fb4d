/*
 * Decodes the base block in two stages: parseEdid first checks length, header and checksum, then
 * copies the fixed fields and looks through the descriptor slots for the name and serial texts. A
 * block that fails a check yields no record at all. hasSerial works on the decoded fields alone
 * and needs no raw bytes.
 */
#include "ddc/linux/Edid.h"

#include <algorithm>
#include <array>

#include <array>
#include <string_view>

namespace lumerest::ddc::linuxlayer {
namespace {

constexpr std::array<std::uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kFirstDescriptor = 54;
constexpr std::size_t kDescriptorLength = 18;
constexpr std::size_t kDescriptorCount = 4;
constexpr std::size_t kDescriptorTextStart = 5;
constexpr std::uint8_t kMonitorNameTag = 0xFC;
constexpr std::uint8_t kSerialTextTag = 0xFF;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

char pnpLetter(unsigned code)
{
    // 1 is 'A' … 26 is 'Z'; anything else is not a letter of a PNP ID.
    return code >= 1 && code <= 26 ? static_cast<char>('A' + (code - 1)) : '?';
}

// The text takes bytes 5 to 17 of a descriptor, 13 at most. Cutting at the terminator comes before
// trimming, so padding behind it does not count; a text of nothing but padding comes out empty.
std::string descriptorText(std::span<const std::uint8_t, kDescriptorLength> descriptor)
{
    auto text = descriptor.subspan(kDescriptorTextStart);
    std::size_t end = 0;
    while (end < text.size() && text[end] != 0x0A) {
        ++end;
    }
    // Padding after the terminator is usually spaces; some monitors pad without a terminator.
    while (end > 0 && (text[end - 1] == 0x20 || text[end - 1] == 0x00)) {
        --end;
    }
    std::string result;
    for (std::size_t index = 0; index < end; ++index) {
        const std::uint8_t byte = text[index];
        if (byte >= 0x20 && byte < 0x7F) {
            result.push_back(static_cast<char>(byte));
        } else {
            result.append(kReplacement);
        }
    }
    return result;
}

} // namespace

std::optional<Edid> parseEdid(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < kEdidBlockLength) {
        return std::nullopt;
    }
    const auto block = bytes.first<kEdidBlockLength>();
    for (std::size_t index = 0; index < kHeader.size(); ++index) {
        if (block[index] != kHeader[index]) {
            return std::nullopt;
        }
    }
    // The block's checksum byte is chosen so that all 128 bytes add up to a multiple of 256.
    unsigned sum = 0;
    for (const std::uint8_t byte : block) {
        sum += byte;
    }
    if (sum % 256 != 0) {
        return std::nullopt;
    }

    Edid edid;
    // Three 5-bit letters with the high byte first, unlike the little-endian product code and
    // serial number below: bytes 0x10 0xAC give 4, 5 and 12, so "DEL".
    const unsigned vendorBits = (unsigned{block[8]} << 8) | block[9];
    edid.vendor = {pnpLetter((vendorBits >> 10) & 0x1FU), pnpLetter((vendorBits >> 5) & 0x1FU),
                   pnpLetter(vendorBits & 0x1FU)};
    edid.productCode = static_cast<std::uint16_t>(block[10] | (unsigned{block[11]} << 8));
    edid.serialNumber = block[12] | (std::uint32_t{block[13]} << 8) | (std::uint32_t{block[14]} << 16) |
                        (std::uint32_t{block[15]} << 24);

    for (std::size_t slot = 0; slot < kDescriptorCount; ++slot) {
        // The slots start at 54, 72, 90 and 108, and the last one ends at byte 125, inside the
        // block.
        const auto descriptor = block.subspan(kFirstDescriptor + slot * kDescriptorLength).first<kDescriptorLength>();
        // Display descriptors start with three zero bytes; detailed timings never do.
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0) {
            continue;
        }
        // The first descriptor with a non-empty text wins; later ones with the same tag are
        // ignored.
        if (descriptor[3] == kMonitorNameTag && edid.monitorName.empty()) {
            edid.monitorName = descriptorText(descriptor);
        } else if (descriptor[3] == kSerialTextTag && edid.serialText.empty()) {
            edid.serialText = descriptorText(descriptor);
        }
    }
    return edid;
}

bool Edid::hasSerial() const
{
    // A text alone is enough, even beside a placeholder number.
    if (!serialText.empty()) {
        return true;
    }
    constexpr std::array<std::uint32_t, 5> placeholders = {0, 1, 0x01010101, 0x12345678, 0xFFFFFFFF};
    return std::find(placeholders.begin(), placeholders.end(), serialNumber) == placeholders.end();
}

} // namespace lumerest::ddc::linuxlayer
