#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lumerest::testing {

// A base EDID block shaped like a real monitor's: header, vendor, product, serial, a detailed
// timing in the first slot, then the name and serial descriptors, and a valid checksum.
struct EdidBuilder {
    std::string_view vendor = "DEL";
    std::uint16_t productCode = 0x41A3;
    std::uint32_t serialNumber = 0x4C4A4E32;
    std::string_view monitorName = "DELL U2720Q";
    std::string_view serialText = "CN0ABC123";
    std::uint8_t extensions = 1;

    [[nodiscard]] std::vector<std::uint8_t> build() const
    {
        std::vector<std::uint8_t> block(128, 0);
        const std::array<std::uint8_t, 8> header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::copy(header.begin(), header.end(), block.begin());
        const auto letter = [&](std::size_t index) { return static_cast<unsigned>(vendor[index] - 'A' + 1); };
        const unsigned bits = (letter(0) << 10) | (letter(1) << 5) | letter(2);
        block[8] = static_cast<std::uint8_t>(bits >> 8);
        block[9] = static_cast<std::uint8_t>(bits & 0xFF);
        block[10] = static_cast<std::uint8_t>(productCode & 0xFF);
        block[11] = static_cast<std::uint8_t>(productCode >> 8);
        for (std::size_t byte = 0; byte < 4; ++byte) {
            block[12 + byte] = static_cast<std::uint8_t>(serialNumber >> (8 * byte));
        }
        block[16] = 12;   // week
        block[17] = 30;   // 2020
        block[18] = 1;    // EDID 1.4
        block[19] = 4;
        block[54] = 0x04; // a 3840x2160 detailed timing: any non-zero pixel clock
        block[55] = 0x74;
        descriptor(block, 72, 0xFC, monitorName);
        descriptor(block, 90, 0xFF, serialText);
        descriptor(block, 108, 0xFD, "");
        block[126] = extensions;
        unsigned sum = 0;
        for (std::size_t index = 0; index < 127; ++index) {
            sum += block[index];
        }
        block[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
        if (extensions > 0) {
            block.resize(256, 0x02); // the extension's content does not matter to the base block
        }
        return block;
    }

    static void descriptor(std::vector<std::uint8_t>& block, std::size_t at, std::uint8_t tag,
                           std::string_view text)
    {
        block[at + 3] = tag;
        std::size_t index = 0;
        for (; index < text.size() && index < 13; ++index) {
            block[at + 5 + index] = static_cast<std::uint8_t>(text[index]);
        }
        if (index < 13) {
            block[at + 5 + index++] = 0x0A;
        }
        for (; index < 13; ++index) {
            block[at + 5 + index] = 0x20;
        }
    }

    // Recomputes the checksum after a test changed a byte on purpose.
    static void fixChecksum(std::vector<std::uint8_t>& block)
    {
        unsigned sum = 0;
        for (std::size_t index = 0; index < 127; ++index) {
            sum += block[index];
        }
        block[127] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
    }
};

} // namespace lumerest::testing
