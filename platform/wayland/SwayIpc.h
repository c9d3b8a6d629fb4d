#pragma once

#include "platform/MainLoop.h"
#include "platform/Subscription.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// sway's IPC: i3's framing ("i3-ipc", then the payload's length and the message type, both
// 32-bit little-endian, then a JSON payload) over the Unix socket in $SWAYSOCK.
namespace lumerest::wayland::swayipc {

namespace type {
inline constexpr std::uint32_t runCommand = 0;
inline constexpr std::uint32_t subscribe = 2;
inline constexpr std::uint32_t getVersion = 7;
inline constexpr std::uint32_t getBindingModes = 8;
inline constexpr std::uint32_t getConfig = 9;
// Events carry the high bit.
inline constexpr std::uint32_t eventFlag = 0x80000000u;
inline constexpr std::uint32_t workspaceEvent = eventFlag | 0;
inline constexpr std::uint32_t bindingEvent = eventFlag | 5;
inline constexpr std::uint32_t shutdownEvent = eventFlag | 6;
} // namespace type

inline constexpr std::string_view magic = "i3-ipc";
inline constexpr std::size_t headerLength = 14;
// Far above anything sway sends (a tree of thousands of windows is a few MiB).
inline constexpr std::uint32_t maximumPayload = 64u << 20;

struct Message {
    std::uint32_t type = 0;
    std::string payload;

    friend bool operator==(const Message&, const Message&) = default;
};

[[nodiscard]] std::string encode(std::uint32_t type, std::string_view payload);

// Splits a byte stream into messages. Bytes may arrive in any pieces; a message is handed out
// once all of it is there. Anything that does not start with the magic, or announces a payload
// beyond maximumPayload, breaks the stream for good.
class Decoder {
public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole message; empty while more bytes are needed or once broken.
    [[nodiscard]] std::optional<Message> next();
    [[nodiscard]] bool broken() const { return broken_; }
    // Bytes held that belong to no whole message yet.
    [[nodiscard]] std::size_t pending() const { return buffer_.size(); }

private:
    std::string buffer_;
    bool broken_ = false;
};

// One connection to sway's socket. Requests wait for their reply (a bounded time); events of
// a subscribed connection are read through the main loop. Main thread only.
class Connection {
public:
    static constexpr std::chrono::milliseconds replyTimeout{2000};

    // A message for the user when the socket cannot be reached.
    [[nodiscard]] static std::variant<std::unique_ptr<Connection>, std::string>
    open(const std::string& socketPath);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // The reply's payload; empty when sway did not answer in time or the socket broke.
    [[nodiscard]] std::optional<std::string> request(std::uint32_t type, std::string_view payload);
    // Subscribes to `eventsJson` (a JSON list of names); `handler` gets each event, `closed`
    // runs once in a later turn when the socket breaks. False when sway refused.
    [[nodiscard]] bool subscribe(platform::MainLoop& loop, std::string_view eventsJson,
                                 std::function<void(const Message&)> handler, std::function<void()> closed);
    [[nodiscard]] bool isOpen() const { return fd_ >= 0; }

private:
    explicit Connection(int fd) : fd_(fd) {}
    bool sendAll(std::string_view bytes);
    void readAvailable();
    void breakConnection();

    int fd_ = -1;
    Decoder decoder_;
    platform::MainLoop* loop_ = nullptr;
    platform::Subscription watch_;
    std::function<void(const Message&)> handler_;
    std::function<void()> closed_;
    std::shared_ptr<Connection*> self_ = std::make_shared<Connection*>(this);
};

// The first "success" of a RUN_COMMAND reply, with sway's error text when it failed.
struct CommandResult {
    bool success = false;
    std::string error;
};
[[nodiscard]] CommandResult parseCommandReply(std::string_view payload);

} // namespace lumerest::wayland::swayipc
