/*
 * Implements the C functions that read and set a monitor's brightness over DDC/CI and report a
 * display's identity texts. They work through the installed layer, so they return false until one
 * is installed. Brightness calls clear the thread's last-error text, then run under a guard that
 * turns exceptions into a false result and a message. A write is confirmed by reading the value
 * back, with the service looked up again for that read. Identity calls leave the last-error text
 * alone.
 */
#include "ddc/ddc.h"

#include "LastError.h"
#include "ServiceLookup.h"
#include "VcpPacket.h"
#include "ddc/DdcLayer.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumerest::ddc {
namespace {

using std::chrono::milliseconds;

// Waits before each of the three reads; the monitor needs time to prepare its reply.
constexpr std::array<milliseconds, 3> kReplyWaits = {milliseconds(50), milliseconds(100), milliseconds(200)};
// Separates a null reply from the next request. With the reply waits, three null replies cost 50 +
// 20 + 100 + 20 + 200 = 390 ms of requested sleep; no pause follows the last one.
constexpr milliseconds kNullReplyPause(20);
// The read-back then waits another 50 ms for its first reply, so the new value is asked for after
// 50 ms and read after at least 100 ms.
constexpr milliseconds kReadBackWait(50);

bool fail(std::string_view message, Status code)
{
    lastError::setStatus(message, code);
    return false;
}

// A layer that throws must not unwind through the C boundary; any service it opened is
// released on the way out.
template <typename Work> bool guarded(Work&& work) noexcept
{
    try {
        return work();
    } catch (const std::exception& error) {
        // Larger than the buffer so that the cut, not snprintf, decides where a long text ends.
        char text[2 * lastError::kCapacity];
        std::snprintf(text, sizeof text, "DDC transport failed unexpectedly: %s", error.what());
        lastError::set(text);
    } catch (...) {
        // Something thrown that is not a std::exception carries no text to quote, so a general
        // status stands in for it.
        lastError::setStatus("DDC transport failed unexpectedly", kIOReturnError);
    }
    return false;
}

// Null comes with the last-error text already set, so callers only have to return false.
DdcLayer* layerOrFail()
{
    DdcLayer* layer = installedLayer();
    if (layer == nullptr) {
        lastError::setStatus("DDC transport API unavailable", kIOReturnUnsupported);
    }
    return layer;
}

// Decodes one sequence per round and checks the resulting code point, since correct bit patterns
// alone would let overlong forms and surrogates through. For example, C3 A9 gives 3 from the lead
// byte, then (3 << 6) | 0x29 = 0xE9. Empty text counts as well formed.
bool isWellFormedUtf8(std::string_view text)
{
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = 0;
        char32_t codePoint = 0;
        if (lead < 0x80) {
            length = 1;
            codePoint = lead;
        } else if ((lead & 0xE0U) == 0xC0U) {
            length = 2;
            codePoint = lead & 0x1FU;
        } else if ((lead & 0xF0U) == 0xE0U) {
            length = 3;
            codePoint = lead & 0x0FU;
        } else if ((lead & 0xF8U) == 0xF0U) {
            length = 4;
            codePoint = lead & 0x07U;
        } else {
            return false;
        }
        // Must come before the continuation loop, which would otherwise read past the end of a
        // truncated sequence.
        if (index + length > text.size()) {
            return false;
        }
        for (std::size_t offset = 1; offset < length; ++offset) {
            const auto byte = static_cast<unsigned char>(text[index + offset]);
            if ((byte & 0xC0U) != 0x80U) {
                return false;
            }
            codePoint = (codePoint << 6) | (byte & 0x3FU);
        }
        // Indexed by sequence length, 1 to 4; entry 0 is only a filler. C0 80 decodes to 0, below
        // the 0x80 that two bytes must reach, and is refused as overlong.
        constexpr std::array<char32_t, 5> kSmallestOfLength = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallestOfLength[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        index += length;
    }
    return true;
}

// Sends the brightness request and reads the reply, up to three times while the monitor answers
// with the null message. A failed write or read ends the call at once. The outputs are written
// only on success.
bool readBrightness(DdcLayer& layer, std::uint32_t displayID, std::uint16_t* current, std::uint16_t* maximum)
{
    // Declared outside the block so that the reply outlives the service, which is released before
    // parsing.
    vcp::Reply reply{};
    {
        const std::unique_ptr<I2CService> service = copyDDCService(layer, displayID);
        if (!service) {
            return false;
        }
        // Looked up before the first request, so nothing is sent to the monitor when its reply
        // could not be read.
        const I2CServiceFunctions::ReadI2C readI2C = layer.serviceFunctions().findReadI2C();
        if (!readI2C) {
            return fail("DDC read API unavailable", kIOReturnUnsupported);
        }

        for (std::size_t attempt = 0; attempt < kReplyWaits.size(); ++attempt) {
            const I2CServiceFunctions::WriteI2C writeI2C = layer.serviceFunctions().findWriteI2C();
            if (!writeI2C) {
                return fail("DDC write API unavailable", kIOReturnUnsupported);
            }
            if (const Status status = writeI2C(*service, vcp::kChipAddress, vcp::kHostSourceAddress,
                                               vcp::kGetBrightnessRequest);
                status != kIOReturnSuccess) {
                return fail("DDC request failed", status);
            }
            layer.sleeper().sleep(kReplyWaits[attempt]);
            // Bytes that a read leaves unfilled are then zero instead of remains of the previous
            // attempt.
            reply.fill(0);
            if (const Status status = readI2C(*service, vcp::kChipAddress, vcp::kReadOffset, reply);
                status != kIOReturnSuccess) {
                return fail("DDC reply failed", status);
            }
            // Any other reply, valid or not, is final: retrying would not make it valid.
            if (!vcp::isNullMessage(reply)) {
                break;
            }
            lastError::setStatus("Monitor returned a null brightness response after retrying",
                                 kIOReturnNotReady);
            if (attempt + 1 == kReplyWaits.size()) {
                return false;
            }
            layer.sleeper().sleep(kNullReplyPause);
        }
    }

    // Values are big-endian: bytes 6 to 9 of 00 64 00 32 give a maximum of 100 and a current value
    // of 50.
    const std::optional<vcp::BrightnessReading> reading = vcp::parseBrightnessReply(reply);
    if (current == nullptr || maximum == nullptr || !reading) {
        lastError::set(vcp::invalidReplyText(reply));
        return false;
    }
    *current = reading->current;
    *maximum = reading->maximum;
    return true;
}

// Succeeds only if the monitor reports exactly the requested value afterwards. The value is not
// compared with the maximum beforehand: 120 sent to a monitor with a maximum of 100 ends in false,
// because a reply whose current value exceeds its maximum is rejected.
bool writeBrightness(DdcLayer& layer, std::uint32_t displayID, std::uint16_t value)
{
    {
        const std::unique_ptr<I2CService> service = copyDDCService(layer, displayID);
        if (!service) {
            return false;
        }
        const std::array<std::uint8_t, 6> request = vcp::setBrightnessRequest(value);
        const I2CServiceFunctions::WriteI2C writeI2C = layer.serviceFunctions().findWriteI2C();
        if (!writeI2C) {
            return fail("DDC write API unavailable", kIOReturnUnsupported);
        }
        // Never repeated: a monitor may have applied a write whose acknowledgement got lost.
        if (const Status status = writeI2C(*service, vcp::kChipAddress, vcp::kHostSourceAddress, request);
            status != kIOReturnSuccess) {
            return fail("DDC request failed", status);
        }
    }
    // The service from the write is already released here; readBrightness opens its own.
    layer.sleeper().sleep(kReadBackWait);

    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    if (!readBrightness(layer, displayID, &current, &maximum)) {
        return false;
    }
    if (current != value) {
        char text[lastError::kCapacity];
        std::snprintf(text, sizeof text, "Monitor reported brightness %u after requesting %u",
                      static_cast<unsigned>(current), static_cast<unsigned>(value));
        lastError::set(text);
        return false;
    }
    return true;
}

} // namespace
} // namespace lumerest::ddc

using namespace lumerest::ddc;

namespace {

// Copies one of the display's identity texts into the caller's buffer.
bool copyIdentity(std::uint32_t displayID, char* buffer, std::size_t capacity,
                  PropertyValue DisplayInformation::*which)
{
    // The last-error text is not touched here: a failed identity has no reason worth telling.
    if (buffer == nullptr || capacity == 0) {
        return false;
    }
    // Not layerOrFail, which would write the last-error text; for the same reason the try block
    // below replaces guarded.
    DdcLayer* layer = installedLayer();
    if (layer == nullptr) {
        return false;
    }
    try {
        const std::optional<DisplayInformation> information =
            layer->displayInformation().informationFor(displayID);
        // A display without a framebuffer location is not one the transport can reach.
        if (!information || !((*information).*which).isText() || !information->framebufferLocation.isText()) {
            return false;
        }
        // A text that does not fit is refused, not cut: 10 bytes need a capacity of at least 11.
        // The buffer is written only after every check has passed.
        const std::string& identity = ((*information).*which).text;
        // An embedded NUL would silently shorten the key under which brightness is saved.
        if (identity.size() >= capacity || identity.find('\0') != std::string::npos ||
            !isWellFormedUtf8(identity)) {
            return false;
        }
        std::memcpy(buffer, identity.data(), identity.size());
        buffer[identity.size()] = '\0';
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

extern "C" bool LRDisplayIdentity(std::uint32_t displayID, char* buffer, std::size_t capacity)
{
    return copyIdentity(displayID, buffer, capacity, &DisplayInformation::identity);
}

extern "C" bool LRDisplayFormerIdentity(std::uint32_t displayID, char* buffer, std::size_t capacity)
{
    return copyIdentity(displayID, buffer, capacity, &DisplayInformation::formerIdentity);
}

// Both pointers must be non-null for the call to succeed. The calling thread is held up during the
// waits between request and reply.
extern "C" bool LRReadBrightness(std::uint32_t displayID, std::uint16_t* current, std::uint16_t* maximum)
{
    return guarded([&] {
        lastError::clear();
        DdcLayer* layer = layerOrFail();
        return layer != nullptr && readBrightness(*layer, displayID, current, maximum);
    });
}

extern "C" bool LRWriteBrightness(std::uint32_t displayID, std::uint16_t value)
{
    return guarded([&] {
        lastError::clear();
        DdcLayer* layer = layerOrFail();
        return layer != nullptr && writeBrightness(*layer, displayID, value);
    });
}

// Must be called on the thread whose call failed, since each thread has its own buffer. The next
// brightness call on that thread overwrites the text, so copy it to keep it; the caller must not
// free it.
extern "C" const char* LRLastDDCError(void)
{
    return lastError::text();
}
