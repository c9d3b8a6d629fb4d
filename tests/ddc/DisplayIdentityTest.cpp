/*
 * Checks how LRDisplayIdentity copies a display's identity text into a caller's buffer. The tests
 * set display properties in the simulated layer, call the C function and compare both the returned
 * flag and the buffer. A refused call has to leave the buffer as it was. The function depends on
 * display information alone: it works without the DDC service and leaves the thread's last error
 * text unchanged.
 */
#include "SimDdcFixture.h"

#include <cstring>

namespace lumerest::sim::testing {
namespace {

using ddc::PropertyValue;

using DisplayIdentityTest = SimDdcFixture;

TEST_F(DisplayIdentityTest, WritesTheUuidOnlyWhenItIsATextNextToAFramebufferLocation)
{
    // The text has 36 characters, so a capacity of 37 is the smallest that holds it with its
    // terminator, and 36 must be refused rather than cut.
    const std::string uuid = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
    const PropertyValue location = PropertyValue::ofText("IOService:/sim/fb");
    struct Case {
        const char* name;
        ddc::DisplayInformation information;
        std::size_t capacity;
        bool written;
    };
    // The embedded NUL case passes the length 7 itself, because a string built from the bare
    // literal would end after "UUID".
    const Case cases[] = {
        {"uuid and location", {PropertyValue::ofText(uuid), location}, 64, true},
        {"exactly fits with its terminator", {PropertyValue::ofText(uuid), location}, uuid.size() + 1, true},
        {"one byte short", {PropertyValue::ofText(uuid), location}, uuid.size(), false},
        {"no location", {PropertyValue::ofText(uuid), PropertyValue::missing()}, 64, false},
        {"location of another kind", {PropertyValue::ofText(uuid), PropertyValue::ofOtherKind()}, 64, false},
        {"no uuid", {PropertyValue::missing(), location}, 64, false},
        {"uuid of another kind", {PropertyValue::ofOtherKind(), location}, 64, false},
        {"non-ASCII identity", {PropertyValue::ofText("Écran \xF0\x9F\x96\xA5"), location}, 64, true},
        {"ill-formed UTF-8", {PropertyValue::ofText("UUID-\xC3"), location}, 64, false},
        {"overlong UTF-8", {PropertyValue::ofText("UUID-\xC0\xAF"), location}, 64, false},
        {"encoded surrogate", {PropertyValue::ofText("UUID-\xED\xA0\x80"), location}, 64, false},
        {"embedded NUL", {PropertyValue::ofText(std::string("UUID\0-2", 7)), location}, 64, false},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        layer.displays().set(kDisplay, testCase.information);
        // The vector is one byte longer than the capacity passed on, so in the refused cases a
        // write just past the end is noticed too.
        std::vector<char> buffer(testCase.capacity + 1, 'x');

        // This has to be an ASSERT: the next branch reads the buffer as a C string, and without a
        // written terminator that read would run past the filling.
        ASSERT_EQ(LRDisplayIdentity(kDisplay, buffer.data(), testCase.capacity), testCase.written);
        if (testCase.written) {
            EXPECT_EQ(std::string(buffer.data()), testCase.information.identity.text);
        } else {
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), 'x'))
                << "buffer changed";
        }
    }
}

TEST_F(DisplayIdentityTest, UnknownDisplayOrUnusableBufferGivesNoIdentity)
{
    layer.connectMonitor(kDisplay, "UUID-1");
    char buffer[64] = "unchanged";

    EXPECT_FALSE(LRDisplayIdentity(kDisplay + 1, buffer, sizeof buffer));
    EXPECT_FALSE(LRDisplayIdentity(kDisplay, nullptr, sizeof buffer));
    EXPECT_FALSE(LRDisplayIdentity(kDisplay, buffer, 0));
    // This comes last because the information source stays off for the rest of the test.
    layer.displays().setAvailable(false);
    EXPECT_FALSE(LRDisplayIdentity(kDisplay, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "unchanged");
}

TEST_F(DisplayIdentityTest, NeverTouchesTheLastErrorText)
{
    layer.connectMonitor(kDisplay, "UUID-1");
    // A failed write to an unknown display puts a text in place, which neither the successful nor
    // the failing identity call below may clear or replace.
    ASSERT_FALSE(LRWriteBrightness(kDisplay + 1, 0));
    const std::string failure = lastError();
    ASSERT_FALSE(failure.empty());
    char buffer[64];

    EXPECT_TRUE(LRDisplayIdentity(kDisplay, buffer, sizeof buffer));
    EXPECT_FALSE(LRDisplayIdentity(kDisplay + 1, buffer, sizeof buffer));
    EXPECT_EQ(lastError(), failure);
}

TEST_F(DisplayIdentityTest, NeedsNoMonitorTraffic)
{
    SimDdcMonitor& monitor = layer.connectMonitor(kDisplay, "UUID-1");
    // A brightness call would fail in this state, so success shows that the identity does not
    // depend on opening a service.
    layer.functions().setCreateServiceAvailable(false);
    char buffer[64];

    ASSERT_TRUE(LRDisplayIdentity(kDisplay, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "UUID-1");
    EXPECT_TRUE(monitor.transfers().empty());
}

} // namespace
} // namespace lumerest::sim::testing
