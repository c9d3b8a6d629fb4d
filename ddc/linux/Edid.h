#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The base block of a monitor's EDID (Extended Display Identification Data): who made the
// monitor and what it calls itself. Extension blocks are ignored.
namespace lumerest::ddc::linuxlayer {

inline constexpr std::size_t kEdidBlockLength = 128;

struct Edid {
    std::string vendor;              // PNP ID, three letters ("DEL"); '?' for a letter out of range
    std::uint16_t productCode = 0;   // manufacturer's product code
    std::uint32_t serialNumber = 0;  // base-block serial number; 0 when the monitor has none
    std::string monitorName;         // monitor name descriptor (0xFC), empty when absent
    std::string serialText;          // serial text descriptor (0xFF), empty when absent

    // Whether the monitor tells itself apart from others of its model: a serial text, or a base
    // serial number that is not one of the placeholders many models all carry (0, 1,
    // 0x01010101, 0x12345678, 0xFFFFFFFF).
    [[nodiscard]] bool hasSerial() const;

    friend bool operator==(const Edid&, const Edid&) = default;
};

// Parses the first 128 bytes: none when fewer are given, the fixed header is wrong or the
// block's checksum fails. Reads nothing past the first block. Descriptor texts lose their
// 0x0A terminator and padding; bytes that are not printable ASCII become U+FFFD, so the
// texts are always valid UTF-8.
[[nodiscard]] std::optional<Edid> parseEdid(std::span<const std::uint8_t> bytes);

} // namespace lumerest::ddc::linuxlayer
