#pragma once

#include "ddc/Status.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace lumerest::sim {

// Bus status when nothing acknowledges the chip address.
inline constexpr ddc::Status kIOReturnNoDevice = 0xE00002C0;

// A monitor as a DDC/CI device at chip address 0x37: it answers Get and Set VCP Feature for
// brightness (code 0x10) with correct checksums and keeps its value. It ignores messages with a
// wrong length, checksum or source address, as DDC/CI devices do, and keeps DDC/CI timing: a
// reply is ready 40 ms after its request, and requests within 50 ms of a Set are not heard.
// Tests script misbehaviour on top of that.
class SimDdcMonitor {
public:
    // Replies a test can make the monitor give instead of the correct one.
    enum class Reply {
        null,                // the DDC/CI null message
        wrongChecksum,       // correct but for the checksum
        zeroMaximum,         // maximum and current 0
        currentAboveMaximum, // current value one above the maximum
        otherVcpCode,        // about contrast (0x12) instead of brightness
        errorResult,         // result byte 0x01, unsupported code
    };

    struct Transfer {
        enum class Direction { write, read };
        Direction direction = Direction::write;
        std::uint8_t chipAddress = 0;
        std::uint8_t address = 0;        // data address of a write, offset of a read
        std::vector<std::uint8_t> bytes; // written, or handed back by a read
        std::chrono::milliseconds at{0};
        ddc::Status status = ddc::kIOReturnSuccess;

        friend bool operator==(const Transfer&, const Transfer&) = default;
    };

    static constexpr std::uint8_t kChipAddress = 0x37;
    static constexpr std::chrono::milliseconds kReplyDelay{40};
    static constexpr std::chrono::milliseconds kSetRecovery{50};

    explicit SimDdcMonitor(std::uint16_t brightness = 50, std::uint16_t maximum = 100);

    [[nodiscard]] std::uint16_t brightness() const { return brightness_; }
    void setBrightness(std::uint16_t value) { brightness_ = value; }
    [[nodiscard]] std::uint16_t maximum() const { return maximum_; }
    void setMaximum(std::uint16_t value) { maximum_ = value; }

    // The next replies to Get requests, in order, before the monitor answers correctly again.
    void scriptReplies(std::initializer_list<Reply> replies);
    // The next reply as these exact bytes (padded with 0xFF, as an idle bus reads).
    void scriptRawReply(std::vector<std::uint8_t> bytes);
    // Every write (or read) fails at the bus with code from now on; 0 ends it.
    void failWrites(ddc::Status code) { writeFailure_ = code; }
    void failReads(ddc::Status code) { readFailure_ = code; }
    // false: a read writes only the reply's own bytes and leaves the rest of the buffer alone,
    // as a device that stops early on a bus that reports short transfers would.
    void setPadsReplies(bool pads) { padsReplies_ = pads; }
    // Set requests are acknowledged but the value settles here instead; none: values stick.
    void settleAt(std::optional<std::uint16_t> value) { settlesAt_ = value; }

    // Every transfer that reached the monitor, failed ones included.
    [[nodiscard]] const std::vector<Transfer>& transfers() const { return transfers_; }
    // The bytes of every write, in order.
    [[nodiscard]] std::vector<std::vector<std::uint8_t>> writtenMessages() const;
    void clearTransfers() { transfers_.clear(); }

    // Bus side, driven by the simulated I2C service.
    [[nodiscard]] ddc::Status receive(std::uint8_t chipAddress, std::uint8_t dataAddress,
                                      std::span<const std::uint8_t> bytes, std::chrono::milliseconds now);
    [[nodiscard]] ddc::Status transmit(std::uint8_t chipAddress, std::uint8_t offset,
                                       std::span<std::uint8_t> buffer, std::chrono::milliseconds now);

private:
    struct PendingRequest {
        std::uint8_t vcpCode = 0;
        std::chrono::milliseconds readyAt{0};
    };
    using Scripted = std::variant<Reply, std::vector<std::uint8_t>>;

    void handleMessage(std::span<const std::uint8_t> message, std::chrono::milliseconds now);
    [[nodiscard]] std::vector<std::uint8_t> answer(std::uint8_t vcpCode);
    [[nodiscard]] std::vector<std::uint8_t> scriptedAnswer(const Scripted& scripted) const;

    std::uint16_t brightness_;
    std::uint16_t maximum_;
    std::deque<Scripted> script_;
    ddc::Status writeFailure_ = ddc::kIOReturnSuccess;
    ddc::Status readFailure_ = ddc::kIOReturnSuccess;
    std::optional<std::uint16_t> settlesAt_;
    bool padsReplies_ = true;
    std::optional<PendingRequest> pending_;
    std::optional<std::chrono::milliseconds> lastSetAt_;
    std::vector<Transfer> transfers_;
};

} // namespace lumerest::sim
