#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// DDC/CI messages for the brightness control (VCP code 0x10), as they travel after the chip address.
namespace lumerest::ddc::vcp {

inline constexpr std::uint8_t kChipAddress = 0x37;       // 7-bit DDC/CI address of every monitor
inline constexpr std::uint8_t kHostSourceAddress = 0x51; // sent as the data address of each write
inline constexpr std::uint8_t kReadOffset = 0;
inline constexpr std::uint8_t kBrightnessCode = 0x10;
inline constexpr std::size_t kReplyLength = 12;

using Reply = std::array<std::uint8_t, kReplyLength>;

// Get VCP Feature for brightness, checksum included.
inline constexpr std::array<std::uint8_t, 4> kGetBrightnessRequest = {0x82, 0x01, kBrightnessCode, 0xAC};

// Set VCP Feature for brightness with value, checksum included.
[[nodiscard]] std::array<std::uint8_t, 6> setBrightnessRequest(std::uint16_t value);

// The monitor had nothing to say: the DDC/CI null message.
[[nodiscard]] bool isNullMessage(const Reply& reply);

struct BrightnessReading {
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
};

// The values of a well-formed, error-free brightness reply whose current value is within a
// non-zero maximum; none for anything else.
[[nodiscard]] std::optional<BrightnessReading> parseBrightnessReply(const Reply& reply);

// "Invalid DDC brightness reply [..]" with bytes 0 to 10 in lower-case hex.
[[nodiscard]] std::string invalidReplyText(const Reply& reply);

} // namespace lumerest::ddc::vcp
