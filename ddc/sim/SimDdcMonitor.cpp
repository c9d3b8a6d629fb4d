/*
 * Turns bus writes into requests and bus reads into replies, with all timing taken from the time
 * the caller passes in. receive records each write and hands host messages to handleMessage, which
 * either notes one pending Get or stores a Set value. transmit answers that Get once its delay has
 * passed, from the script first and otherwise from the stored values, and gives a null message
 * when nothing is ready. A malformed message is dropped silently: the write still succeeds and the
 * pending request stays as it was.
 */
#include "SimDdcMonitor.h"

#include <algorithm>

namespace lumerest::sim {
namespace {

constexpr std::uint8_t kHostSourceAddress = 0x51;
constexpr std::uint8_t kMonitorDestinationAddress = 0x6E; // chip address 0x37, write direction
constexpr std::uint8_t kHostDestinationAddress = 0x50;    // the replies' checksum seed
constexpr std::uint8_t kGetVcpFeature = 0x01;
constexpr std::uint8_t kSetVcpFeature = 0x03;
constexpr std::uint8_t kGetVcpFeatureReply = 0x02;
constexpr std::uint8_t kBrightness = 0x10;
constexpr std::uint8_t kContrast = 0x12;
constexpr std::uint8_t kResultNoError = 0x00;
constexpr std::uint8_t kResultUnsupported = 0x01;
constexpr std::uint8_t kTypeSetParameter = 0x00;
constexpr std::uint8_t kIdleBus = 0xFF;

std::uint8_t high(std::uint16_t value)
{
    return static_cast<std::uint8_t>(value >> 8);
}
std::uint8_t low(std::uint16_t value)
{
    return static_cast<std::uint8_t>(value & 0xFFU);
}

// 0x88 is the length flag 0x80 plus the 8 bytes between it and the checksum. The checksum XORs the
// seed with all bytes before it: for current 50 of 100, 6E 88 02 00 10 00 00 64 00 32 gives 0xF2.
std::vector<std::uint8_t> vcpReply(std::uint8_t result, std::uint8_t code, std::uint16_t maximum,
                                   std::uint16_t current)
{
    std::vector<std::uint8_t> reply = {
        kMonitorDestinationAddress, 0x88,          kGetVcpFeatureReply, result,        code,
        kTypeSetParameter,          high(maximum), low(maximum),        high(current), low(current)};
    std::uint8_t checksum = kHostDestinationAddress;
    for (const std::uint8_t byte : reply) {
        checksum = static_cast<std::uint8_t>(checksum ^ byte);
    }
    reply.push_back(checksum);
    return reply;
}

// A reply of length 0: just the flag 0x80 between address and checksum, which comes to 0xBE.
std::vector<std::uint8_t> nullMessage()
{
    return {kMonitorDestinationAddress, 0x80, kMonitorDestinationAddress ^ 0x80 ^ kHostDestinationAddress};
}

} // namespace

SimDdcMonitor::SimDdcMonitor(std::uint16_t brightness, std::uint16_t maximum)
    : brightness_(brightness), maximum_(maximum)
{
}

void SimDdcMonitor::scriptReplies(std::initializer_list<Reply> replies)
{
    for (const Reply reply : replies) {
        script_.emplace_back(reply);
    }
}

void SimDdcMonitor::scriptRawReply(std::vector<std::uint8_t> bytes)
{
    script_.emplace_back(std::move(bytes));
}

std::vector<std::vector<std::uint8_t>> SimDdcMonitor::writtenMessages() const
{
    std::vector<std::vector<std::uint8_t>> messages;
    for (const Transfer& transfer : transfers_) {
        if (transfer.direction == Transfer::Direction::write) {
            messages.push_back(transfer.bytes);
        }
    }
    return messages;
}

ddc::Status SimDdcMonitor::receive(std::uint8_t chipAddress, std::uint8_t dataAddress,
                                   std::span<const std::uint8_t> bytes, std::chrono::milliseconds now)
{
    Transfer transfer{Transfer::Direction::write,   chipAddress, dataAddress,
                      {bytes.begin(), bytes.end()}, now,         {}};
    // A scripted failure wins over a wrong chip address. Either way the transfer is recorded with
    // its status, but the message has no effect on the monitor.
    if (writeFailure_ != ddc::kIOReturnSuccess) {
        transfer.status = writeFailure_;
    } else if (chipAddress != kChipAddress) {
        transfer.status = kIOReturnNoDevice;
    }
    transfers_.push_back(transfer);
    if (transfer.status != ddc::kIOReturnSuccess) {
        return transfer.status;
    }
    // Acknowledged at the bus either way; a message from anyone but the host is not for us.
    if (dataAddress == kHostSourceAddress) {
        handleMessage(bytes, now);
    }
    return ddc::kIOReturnSuccess;
}

void SimDdcMonitor::handleMessage(std::span<const std::uint8_t> message, std::chrono::milliseconds now)
{
    // The end of the recovery time is heard again: after a Set at 100 ms, a message at 149 ms is
    // ignored and one at 150 ms is handled.
    if (lastSetAt_ && now < *lastSetAt_ + kSetRecovery) {
        return;
    }
    // The low 7 bits count the bytes between the length byte and the checksum, so the whole is 2
    // longer. A brightness Get, 82 01 10 AC, has length 2 and size 4.
    if (message.size() < 2 || (message[0] & 0x80U) == 0 || (message[0] & 0x7FU) + 2U != message.size()) {
        return;
    }
    // The two addresses are not part of the message but count towards its checksum, so they seed
    // it: 0x6E ^ 0x51 = 0x3F.
    std::uint8_t checksum = kMonitorDestinationAddress ^ kHostSourceAddress;
    for (std::size_t index = 0; index + 1 < message.size(); ++index) {
        checksum = static_cast<std::uint8_t>(checksum ^ message[index]);
    }
    if (checksum != message.back()) {
        return;
    }

    const std::size_t length = message.size() - 2;
    if (message[1] == kGetVcpFeature && length == 2) {
        // Only one request is held, so a newer Get replaces an unread one and restarts the delay.
        pending_ = PendingRequest{message[2], now + kReplyDelay};
    } else if (message[1] == kSetVcpFeature && length == 4 && message[2] == kBrightness) {
        const auto requested = static_cast<std::uint16_t>(message[3] << 8 | message[4]);
        // A request above the maximum is clamped, so 150 of 100 stores 100. A settle value
        // replaces the request altogether and is not clamped.
        brightness_ = settlesAt_.value_or(std::min(requested, maximum_));
        lastSetAt_ = now;
        // A reply prepared before the Set is dropped, so it cannot be read afterwards.
        pending_.reset();
    }
}

ddc::Status SimDdcMonitor::transmit(std::uint8_t chipAddress, std::uint8_t offset,
                                    std::span<std::uint8_t> buffer, std::chrono::milliseconds now)
{
    Transfer transfer{Transfer::Direction::read, chipAddress, offset, {}, now, {}};
    if (readFailure_ != ddc::kIOReturnSuccess) {
        transfer.status = readFailure_;
    } else if (chipAddress != kChipAddress) {
        transfer.status = kIOReturnNoDevice;
    }
    if (transfer.status != ddc::kIOReturnSuccess) {
        transfers_.push_back(transfer);
        return transfer.status;
    }

    std::vector<std::uint8_t> message;
    // Reading early does not use up the request: asked at 0 ms, a read at 39 ms gets the null
    // message and one at 40 ms the answer. Scripted replies are taken only here, so early reads do
    // not consume them either.
    if (pending_ && now >= pending_->readyAt) {
        if (script_.empty()) {
            message = answer(pending_->vcpCode);
        } else {
            message = scriptedAnswer(script_.front());
            script_.pop_front();
        }
        // Each request is answered once; another read without a new Get gets the null message.
        pending_.reset();
    } else {
        // Nothing asked, or asked too recently: the monitor has nothing to say yet.
        message = nullMessage();
    }
    if (padsReplies_) {
        std::fill(buffer.begin(), buffer.end(), kIdleBus);
    }
    // A buffer shorter than the message gets only its beginning. The record below takes the whole
    // buffer, so without padding it includes bytes the caller had there before.
    std::copy_n(message.begin(), std::min(message.size(), buffer.size()), buffer.begin());
    transfer.bytes.assign(buffer.begin(), buffer.end());
    transfers_.push_back(transfer);
    return ddc::kIOReturnSuccess;
}

std::vector<std::uint8_t> SimDdcMonitor::answer(std::uint8_t vcpCode)
{
    if (vcpCode != kBrightness) {
        return vcpReply(kResultUnsupported, vcpCode, 0, 0);
    }
    return vcpReply(kResultNoError, kBrightness, maximum_, brightness_);
}

// Apart from raw bytes, these replies do not depend on the code that was asked for.
std::vector<std::uint8_t> SimDdcMonitor::scriptedAnswer(const Scripted& scripted) const
{
    if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&scripted)) {
        return *raw;
    }
    switch (std::get<Reply>(scripted)) {
    case Reply::null:
        return nullMessage();
    case Reply::wrongChecksum: {
        std::vector<std::uint8_t> reply = vcpReply(kResultNoError, kBrightness, maximum_, brightness_);
        reply.back() ^= 0x01;
        return reply;
    }
    case Reply::zeroMaximum:
        // Current 0 as well, so that only the maximum is wrong.
        return vcpReply(kResultNoError, kBrightness, 0, 0);
    case Reply::currentAboveMaximum: {
        // Nothing above 0xFFFF fits in 16 bits, so that maximum is reported as 0xFFFE, leaving
        // 0xFFFF for the current value.
        const std::uint16_t maximum = maximum_ == 0xFFFF ? 0xFFFE : maximum_;
        return vcpReply(kResultNoError, kBrightness, maximum, static_cast<std::uint16_t>(maximum + 1));
    }
    case Reply::otherVcpCode:
        return vcpReply(kResultNoError, kContrast, maximum_, brightness_);
    case Reply::errorResult:
        return vcpReply(kResultUnsupported, kBrightness, maximum_, brightness_);
    }
    return nullMessage();
}

} // namespace lumerest::sim
