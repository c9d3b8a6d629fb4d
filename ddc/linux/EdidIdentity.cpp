/*
 * Derives a stable text key for a monitor by hashing what its EDID says. The fields are joined
 * into one name, uuidOf hashes it behind the fixed namespace, and the first 16 digest bytes are
 * printed as a UUID. monitorIdentity and formerMonitorIdentity share these steps and differ only
 * in when and what they append to the serial fields. Separators, number formats and field order
 * all feed the hash, so changing one of them changes identities just as a new namespace would.
 */
#include "ddc/linux/EdidIdentity.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace lumerest::ddc::linuxlayer {
namespace {

// A fixed random namespace for Lumerest's monitor identities; changing it changes every
// identity and so forgets every saved level.
constexpr std::array<std::uint8_t, 16> kNamespace = {0x5B, 0x1E, 0x7A, 0x42, 0x93, 0x0C, 0x4D, 0x1F,
                                                     0xA6, 0x2E, 0x61, 0xC8, 0x0B, 0x37, 0xD4, 0x95};

// bits must lie between 1 and 31, as a shift by 32 is undefined; the callers here use 1, 5 and 30.
std::uint32_t rotateLeft(std::uint32_t value, unsigned bits)
{
    return (value << bits) | (value >> (32U - bits));
}

} // namespace

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> bytes)
{
    std::array<std::uint32_t, 5> h = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::vector<std::uint8_t> message(bytes.begin(), bytes.end());
    const std::uint64_t bitLength = static_cast<std::uint64_t>(bytes.size()) * 8U;
    message.push_back(0x80);
    // The padding leaves room for the 8 length bytes at the end of a 64-byte chunk: 55 input bytes
    // fill one chunk exactly, while 56 need a second.
    while (message.size() % 64 != 56) {
        message.push_back(0);
    }
    for (int shift = 56; shift >= 0; shift -= 8) {
        message.push_back(static_cast<std::uint8_t>(bitLength >> static_cast<unsigned>(shift)));
    }
    for (std::size_t chunk = 0; chunk < message.size(); chunk += 64) {
        std::array<std::uint32_t, 80> w{};
        for (std::size_t index = 0; index < 16; ++index) {
            const std::size_t at = chunk + index * 4;
            w[index] = (std::uint32_t{message[at]} << 24) | (std::uint32_t{message[at + 1]} << 16) |
                       (std::uint32_t{message[at + 2]} << 8) | std::uint32_t{message[at + 3]};
        }
        for (std::size_t index = 16; index < 80; ++index) {
            w[index] = rotateLeft(w[index - 3] ^ w[index - 8] ^ w[index - 14] ^ w[index - 16], 1);
        }
        std::uint32_t a = h[0];
        std::uint32_t b = h[1];
        std::uint32_t c = h[2];
        std::uint32_t d = h[3];
        std::uint32_t e = h[4];
        for (std::size_t index = 0; index < 80; ++index) {
            std::uint32_t f = 0;
            std::uint32_t k = 0;
            if (index < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (index < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (index < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t next = rotateLeft(a, 5) + f + e + k + w[index];
            e = d;
            d = c;
            c = rotateLeft(b, 30);
            b = a;
            a = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (std::size_t word = 0; word < 5; ++word) {
        for (std::size_t byte = 0; byte < 4; ++byte) {
            // Words go out high byte first, whatever the machine's own byte order.
            digest[word * 4 + byte] = static_cast<std::uint8_t>(h[word] >> (24U - 8U * byte));
        }
    }
    return digest;
}

namespace {

// The last 4 digest bytes are dropped. The 36 characters of the result and their terminator fit
// the 40-byte buffer.
std::string uuidOf(const std::string& name)
{
    std::vector<std::uint8_t> input(kNamespace.begin(), kNamespace.end());
    input.insert(input.end(), name.begin(), name.end());
    std::array<std::uint8_t, 20> digest = sha1(input);
    digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0FU) | 0x50U); // version 5
    digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3FU) | 0x80U); // RFC 4122 variant
    char text[40];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  digest[0], digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7],
                  digest[8], digest[9], digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
    return text;
}

// A three-letter vendor makes the formatted part 18 characters long, well within 64. The serial
// text is appended as a string afterwards, so its length cannot cut anything off.
std::string serialFields(const Edid& edid)
{
    char fields[64];
    std::snprintf(fields, sizeof fields, "%s|%04X|%08X|", edid.vendor.c_str(),
                  static_cast<unsigned>(edid.productCode), static_cast<unsigned>(edid.serialNumber));
    return fields + edid.serialText;
}

} // namespace

std::string monitorIdentity(const Edid& edid, std::span<const std::uint8_t> baseBlock,
                            std::string_view connectorName)
{
    std::string name = serialFields(edid);
    // For example, "DEL|A0B1|00000001|" grows to "DEL|A0B1|00000001||card0-DP-1|00FF" and so on;
    // the doubled bar stands where the serial text is empty.
    if (!edid.hasSerial()) {
        name += '|';
        name += connectorName;
        name += '|';
        // Bytes past the base block are left out even if the caller passes them, so extension
        // blocks do not affect the identity.
        const std::size_t length = std::min(baseBlock.size(), kEdidBlockLength);
        for (std::size_t index = 0; index < length; ++index) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(baseBlock[index]));
            name += pair;
        }
    }
    return uuidOf(name);
}

std::optional<std::string> formerMonitorIdentity(const Edid& edid, std::span<const std::uint8_t> baseBlock,
                                                 std::string_view connectorName)
{
    std::string name = serialFields(edid);
    if (edid.serialNumber == 0 && edid.serialText.empty()) {
        name += '|';
        name += connectorName;
    }
    std::string former = uuidOf(name);
    // With a real serial both names are equal, so there is no former identity. Serial number 1
    // without a text gives one: the former name ends after the serial fields, while today's goes
    // on with connector and block.
    if (former == monitorIdentity(edid, baseBlock, connectorName)) {
        return std::nullopt;
    }
    return former;
}

} // namespace lumerest::ddc::linuxlayer
