#include "VcpPacket.h"

#include <cstdio>

namespace lumerest::ddc::vcp {
namespace {

// Bytes 0 to 3 are fixed, so the DDC/CI reply checksum (0x50 XOR bytes 0 to 9) comes down to
// this value for the XOR of bytes 4 to 10.
constexpr std::uint8_t kReplyTailChecksum = 0xB4;
// XOR of the destination 0x6E, the source 0x51 and the fixed bytes 0x84 0x03 0x10.
constexpr std::uint8_t kSetRequestChecksumBase = 0xA8;

} // namespace

std::array<std::uint8_t, 6> setBrightnessRequest(std::uint16_t value)
{
    const auto high = static_cast<std::uint8_t>(value >> 8);
    const auto low = static_cast<std::uint8_t>(value & 0xFFU);
    return {0x84, 0x03, kBrightnessCode,
            high, low,  static_cast<std::uint8_t>(kSetRequestChecksumBase ^ high ^ low)};
}

bool isNullMessage(const Reply& reply)
{
    return reply[0] == 0x6E && reply[1] == 0x80 && reply[2] == 0xBE;
}

std::optional<BrightnessReading> parseBrightnessReply(const Reply& reply)
{
    if (reply[0] != 0x6E || reply[1] != 0x88 || reply[2] != 0x02 || reply[3] != 0x00 ||
        reply[4] != kBrightnessCode) {
        return std::nullopt;
    }
    std::uint8_t checksum = 0;
    for (std::size_t index = 4; index <= 10; ++index) {
        checksum = static_cast<std::uint8_t>(checksum ^ reply[index]);
    }
    if (checksum != kReplyTailChecksum) {
        return std::nullopt;
    }
    const auto maximum = static_cast<std::uint16_t>(reply[6] << 8 | reply[7]);
    const auto current = static_cast<std::uint16_t>(reply[8] << 8 | reply[9]);
    if (maximum == 0 || current > maximum) {
        return std::nullopt;
    }
    return BrightnessReading{current, maximum};
}

std::string invalidReplyText(const Reply& reply)
{
    char text[96];
    const int length = std::snprintf(
        text, sizeof text,
        "Invalid DDC brightness reply [%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x]", reply[0],
        reply[1], reply[2], reply[3], reply[4], reply[5], reply[6], reply[7], reply[8], reply[9], reply[10]);
    return length < 0 ? std::string("Invalid DDC brightness reply")
                      : std::string(text, static_cast<std::size_t>(length));
}

} // namespace lumerest::ddc::vcp
