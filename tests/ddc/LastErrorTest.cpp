/*
 * Checks the text behind LRLastDDCError: how it is cut to its buffer, how a status code is
 * appended, and that threads do not share it. The first tests set the text directly, while the
 * later ones provoke it through the public functions. Two of them replace the installed layer
 * themselves, once with none and once with one that throws, to show that such calls still end in
 * false and a readable text.
 */
#include "SimDdcFixture.h"

#include "ddc/src/LastError.h"

#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>

namespace lumerest::sim::testing {
namespace {

TEST(LastErrorTextTest, LongTextsAreCutWithinTheBufferAtACharacterBoundary)
{
    // With 254 bytes in place one byte is left of the 255 that can be kept, so a 2-byte character
    // does not fit and is dropped whole.
    const std::string a254(254, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::string kept;
    };
    // The kept length follows from the limit of 255: 253 + 2 just fits, while 253 + 3 and 252 + 4
    // make 256 and fall back to the start of the character.
    const Case cases[] = {
        {"fits", std::string(255, 'a'), std::string(255, 'a')},
        {"ASCII", std::string(300, 'a'), std::string(255, 'a')},
        {"cut would split a 2-byte sequence", a254 + "\xC3\xA9" + "tail", a254},
        {"2-byte sequence ends at the limit", std::string(253, 'a') + "\xC3\xA9" + "tail",
         std::string(253, 'a') + "\xC3\xA9"},
        {"cut would split a 3-byte sequence", std::string(253, 'a') + "\xE2\x82\xAC", std::string(253, 'a')},
        {"cut would split a 4-byte sequence", std::string(252, 'a') + "\xF0\x9F\x98\x80",
         std::string(252, 'a')},
        {"not UTF-8 at all", std::string(300, '\x80'), std::string(255, '\x80')},
        // No sequence is longer than 4 bytes, so a longer run of continuation bytes is cut as bytes.
        {"stray continuation bytes", std::string(250, 'a') + std::string(50, '\x80'),
         std::string(250, 'a') + std::string(5, '\x80')},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ddc::lastError::set(testCase.text);
        const char* text = LRLastDDCError();
        ASSERT_LE(std::strlen(text), 255U);
        EXPECT_EQ(std::string(text), testCase.kept);
    }
}

TEST(LastErrorTextTest, StatusFormStaysWithinTheBuffer)
{
    ddc::lastError::setStatus("DDC request failed", 0xE00002CA);
    EXPECT_STREQ(LRLastDDCError(), "DDC request failed (0xe00002ca)");
    ddc::lastError::setStatus("Cannot identify framebuffer", 7);
    EXPECT_STREQ(LRLastDDCError(), "Cannot identify framebuffer (0x00000007)");

    // The message alone fills the 255 bytes, so the code in parentheses is cut off entirely.
    ddc::lastError::setStatus(std::string(400, 'm'), 0xE00002CA);
    EXPECT_EQ(std::string(LRLastDDCError()), std::string(255, 'm'));
}

using LastErrorTest = SimDdcFixture;

TEST_F(LastErrorTest, EachThreadKeepsItsOwnText)
{
    SimDdcMonitor& monitor = layer.connectMonitor(kDisplay, "UUID-1");
    // Three null replies use up the attempts of one read, which gives the main thread a different
    // text from the other thread's unknown display.
    monitor.scriptReplies(
        {SimDdcMonitor::Reply::null, SimDdcMonitor::Reply::null, SimDdcMonitor::Reply::null});
    const std::string unknownDisplay = "Display information unavailable (0xe00002f0)";
    const std::string nullReplies = "Monitor returned a null brightness response after retrying (0xe00002d8)";

    // The threads take turns on the layer; only their texts live side by side.
    std::promise<void> otherFailed;
    // The two promises fix the order: the other thread fails, the main thread fails, then the
    // other thread reads its text again. A text shared between them would show the main thread's
    // failure in that second read.
    std::promise<void> mainFailed;
    std::string otherTextBefore;
    std::string otherTextAfter;
    std::string freshThreadText;
    std::thread other([&] {
        // Read before this thread makes a DDC call, so it shows what a new thread starts with.
        freshThreadText = LRLastDDCError();
        std::uint16_t current = 0;
        std::uint16_t maximum = 0;
        (void)LRReadBrightness(kDisplay + 1, &current, &maximum);
        otherTextBefore = LRLastDDCError();
        otherFailed.set_value();
        mainFailed.get_future().wait();
        otherTextAfter = LRLastDDCError();
    });
    otherFailed.get_future().wait();
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    // An ASSERT here would return while the other thread still waits, and destroying a joinable
    // std::thread ends the program.
    EXPECT_FALSE(LRReadBrightness(kDisplay, &current, &maximum));
    mainFailed.set_value();
    // The strings filled by the other thread may be read only after this join.
    other.join();

    EXPECT_EQ(freshThreadText, "");
    EXPECT_EQ(otherTextBefore, unknownDisplay);
    EXPECT_EQ(otherTextAfter, unknownDisplay);
    EXPECT_EQ(lastError(), nullReplies);
}

TEST(NoLayerTest, FunctionsFailWithAClearTextWhenNoLayerIsInstalled)
{
    // The previous layer is kept so that the last line can put it back; that call returns nullptr
    // because nothing was installed in between.
    ddc::DdcLayer* previous = ddc::installLayer(nullptr);
    std::uint16_t current = 1;
    std::uint16_t maximum = 1;
    char buffer[8] = "same";

    EXPECT_FALSE(LRReadBrightness(1, &current, &maximum));
    EXPECT_STREQ(LRLastDDCError(), "DDC transport API unavailable (0xe00002c7)");
    // Both functions give the same text, so it is cleared here to prove that the write sets it
    // again by itself.
    ddc::lastError::clear();
    EXPECT_FALSE(LRWriteBrightness(1, 0));
    EXPECT_STREQ(LRLastDDCError(), "DDC transport API unavailable (0xe00002c7)");
    EXPECT_FALSE(LRDisplayIdentity(1, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "same");
    EXPECT_EQ(current, 1);

    EXPECT_EQ(ddc::installLayer(previous), nullptr);
}

// A layer whose clock throws part-way through a transfer, after the service was opened.
class ThrowingClockLayer final : public ddc::DdcLayer {
public:
    // Everything but the sleeper is passed on to the simulated layer, so the lookup and the bus
    // behave normally until the first wait.
    ddc::DisplayInformationSource& displayInformation() override { return inner.displayInformation(); }
    ddc::Registry& registry() override { return inner.registry(); }
    ddc::I2CServiceFunctions& serviceFunctions() override { return inner.serviceFunctions(); }
    ddc::Sleeper& sleeper() override { return clock; }

    class Clock final : public ddc::Sleeper {
    public:
        void sleep(std::chrono::milliseconds) override { throw std::runtime_error("clock stopped"); }
    } clock;
    SimDdcLayer inner;
};

TEST(ThrowingLayerTest, ExceptionsFromTheLayerBecomeAFailureAndReleaseTheService)
{
    ThrowingClockLayer layer;
    // Declared after the layer, so the installation ends before the layer it refers to is
    // destroyed.
    ddc::LayerInstallation installed(layer);
    layer.inner.connectMonitor(9, "UUID-9");
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;

    // The exception must not leave the C function; it turns into false, with its what() text
    // appended to a fixed prefix.
    EXPECT_FALSE(LRReadBrightness(9, &current, &maximum));
    EXPECT_STREQ(LRLastDDCError(), "DDC transport failed unexpectedly: clock stopped");
    EXPECT_FALSE(LRWriteBrightness(9, 1));
    EXPECT_STREQ(LRLastDDCError(), "DDC transport failed unexpectedly: clock stopped");
    // Two opened services, one for each call, and none still live show that the throw happened
    // with a service open and that unwinding released it. This test does not use the fixture, so
    // it has to check the releases itself.
    EXPECT_EQ(layer.inner.functions().openedServices(), 2U);
    EXPECT_EQ(layer.inner.functions().liveServices(), 0U);
    EXPECT_EQ(layer.inner.simRegistry().liveObjects(), 0U);
}

} // namespace
} // namespace lumerest::sim::testing
