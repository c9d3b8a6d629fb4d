/*
 * Checks parseEdid on the 128-byte base block of a monitor's EDID. Each test starts from a valid
 * block made by EdidBuilder, alters a field or a few bytes, and looks at the parsed fields or at
 * the refusal. Bytes altered after the build need fixChecksum, or the block is refused for its
 * checksum whatever else was changed. Structural damage must give nothing, while odd text or
 * vendor letters must still give a result with replacement characters in it.
 */
#include "tests/support/EdidBuilder.h"
#include "ddc/linux/Edid.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumerest::testing {
namespace {

using ddc::linuxlayer::Edid;
using ddc::linuxlayer::parseEdid;
using Bytes = std::vector<std::uint8_t>;

TEST(EdidTest, ReadsVendorProductSerialAndBothTextDescriptors)
{
    const auto edid = parseEdid(EdidBuilder{}.build());
    ASSERT_TRUE(edid.has_value());
    EXPECT_EQ(*edid, (Edid{"DEL", 0x41A3, 0x4C4A4E32, "DELL U2720Q", "CN0ABC123"}));
    EXPECT_TRUE(edid->hasSerial());
}

TEST(EdidTest, TextsFillingAllThirteenBytesHaveNoTerminatorAndAreKeptWhole)
{
    EdidBuilder builder;
    // A text descriptor has room for 13 bytes, and a shorter text ends with a line feed. This one
    // leaves no space for it.
    builder.monitorName = "ABCDEFGHIJKLM";
    const auto edid = parseEdid(builder.build());
    ASSERT_TRUE(edid.has_value());
    EXPECT_EQ(edid->monitorName, "ABCDEFGHIJKLM");
}

TEST(EdidTest, MissingDescriptorsAndZeroSerialMeanNoSerial)
{
    EdidBuilder builder;
    builder.serialNumber = 0;
    auto bytes = builder.build();
    // The range covers the two 18-byte descriptors at offsets 72 and 90, which held the name and
    // the serial text.
    std::fill(bytes.begin() + 72, bytes.begin() + 108, std::uint8_t{0x01}); // timings, not descriptors
    EdidBuilder::fixChecksum(bytes);
    const auto edid = parseEdid(bytes);
    ASSERT_TRUE(edid.has_value());
    EXPECT_EQ(edid->monitorName, "");
    EXPECT_EQ(edid->serialText, "");
    EXPECT_FALSE(edid->hasSerial());
}

TEST(EdidTest, BytesThatAreNotPrintableAsciiBecomeReplacementCharacters)
{
    auto bytes = EdidBuilder{}.build();
    // The text starts 5 bytes into its descriptor, so these two bytes replace the D and the E of
    // the name.
    bytes[72 + 5] = 0xC3; // half of a UTF-8 sequence
    bytes[72 + 6] = 0x07;
    EdidBuilder::fixChecksum(bytes);
    const auto edid = parseEdid(bytes);
    ASSERT_TRUE(edid.has_value());
    // Each bad byte gives its own U+FFFD, three bytes in UTF-8. The L after \xBD is no hex digit,
    // which is what ends that escape.
    EXPECT_EQ(edid->monitorName, "\xEF\xBF\xBD\xEF\xBF\xBDLL U2720Q");
}

TEST(EdidTest, VendorLettersOutOfRangeAreShownAsQuestionMarks)
{
    // Bytes 8 and 9 pack three 5-bit letters, A being 1: 0x10AC holds 4, 5 and 12, which is DEL.
    // 0x00AC clears the first letter, and 0x10BF sets the last to 31.
    const auto vendorOf = [](std::uint8_t high, std::uint8_t low) {
        auto bytes = EdidBuilder{}.build();
        bytes[8] = high;
        bytes[9] = low;
        EdidBuilder::fixChecksum(bytes);
        const auto edid = parseEdid(bytes);
        return edid ? edid->vendor : "(rejected)";
    };
    EXPECT_EQ(vendorOf(0x00, 0xAC), "?EL"); // first letter 0
    EXPECT_EQ(vendorOf(0x10, 0xBF), "DE?"); // last letter 31
}

struct RejectedCase {
    // Also becomes the test's name suffix, so GoogleTest needs it unique and made of letters,
    // digits or underscores.
    const char* name;
    std::function<void(Bytes&)> damage;
    friend void PrintTo(const RejectedCase& test, std::ostream* out) { *out << test.name; }
};

class EdidRejectionTest : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(EdidRejectionTest, GivesNothing)
{
    auto bytes = EdidBuilder{}.build();
    GetParam().damage(bytes);
    EXPECT_FALSE(parseEdid(bytes).has_value());
}

// WrongHeader repairs the checksum so that the header alone is at fault. AllZero sums to 0, which
// is a valid checksum, so it has to be refused for its header.
INSTANTIATE_TEST_SUITE_P(
    Damaged, EdidRejectionTest,
    ::testing::Values(RejectedCase{"Empty", [](Bytes& bytes) { bytes.clear(); }},
                      RejectedCase{"OneByteShort", [](Bytes& bytes) { bytes.resize(127); }},
                      RejectedCase{"WrongHeader",
                                   [](Bytes& bytes) {
                                       bytes[3] = 0x00;
                                       EdidBuilder::fixChecksum(bytes);
                                   }},
                      RejectedCase{"WrongChecksum", [](Bytes& bytes) { bytes[127] ^= 0x01; }},
                      RejectedCase{"AllZero", [](Bytes& bytes) { std::fill(bytes.begin(), bytes.end(), 0); }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(EdidTest, IgnoresExtensionBlocksAndTrailingGarbage)
{
    auto bytes = EdidBuilder{}.build();
    bytes.resize(300, 0xEE);
    EXPECT_TRUE(parseEdid(bytes).has_value());
    // Exactly one block without extensions is enough, and nothing after it is read.
    EdidBuilder single;
    single.extensions = 0;
    const auto block = single.build();
    ASSERT_EQ(block.size(), 128U);
    EXPECT_TRUE(parseEdid(std::span(block.data(), 128)).has_value());
}

} // namespace
} // namespace lumerest::testing
