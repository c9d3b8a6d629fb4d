/*
 * Talks to sway over its IPC socket, framing messages as magic, length, type and payload. encode()
 * writes a frame, while Decoder collects received bytes and yields whole messages. Connection
 * first works by request(), which sends and waits for the reply; after subscribe() the main loop
 * calls readAvailable() for events as well. Both paths share decoder_ and handler_, so request()
 * passes messages of other types to the handler while it waits. A broken stream ends in
 * breakConnection(), which reports it once through the loop.
 */
#include "platform/wayland/SwayIpc.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lumerest::wayland::swayipc {

namespace {

void putLittleEndian(std::string& out, std::uint32_t value)
{
    // Lowest byte first on any host: 0x01020304 goes out as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xffu));
    }
}

std::uint32_t getLittleEndian(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Through unsigned char, or a byte of 0x80 and above would be sign-extended over the
        // others. `bytes` must hold at least four.
        value |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    }
    return value;
}

} // namespace

std::string encode(std::uint32_t messageType, std::string_view payload)
{
    std::string out(magic);
    putLittleEndian(out, static_cast<std::uint32_t>(payload.size()));
    putLittleEndian(out, messageType);
    out.append(payload);
    return out;
}

// Takes one message off the front of the buffer. An empty result means either that more bytes are
// needed or that the stream is broken, so callers ask broken() to tell which.
std::optional<Message> Decoder::next()
{
    if (broken_) {
        return std::nullopt;
    }
    // A wrong start is known as soon as its first bytes are there.
    const std::size_t known = std::min(buffer_.size(), magic.size());
    if (std::string_view(buffer_).substr(0, known) != magic.substr(0, known)) {
        broken_ = true;
        buffer_.clear();
        return std::nullopt;
    }
    if (buffer_.size() < headerLength) {
        return std::nullopt;
    }
    const std::uint32_t length = getLittleEndian(std::string_view(buffer_).substr(6, 4));
    // Checked before waiting for the payload, so that a senseless length can't make the buffer
    // grow without end.
    if (length > maximumPayload) {
        broken_ = true;
        buffer_.clear();
        return std::nullopt;
    }
    if (buffer_.size() < headerLength + length) {
        return std::nullopt;
    }
    Message message{getLittleEndian(std::string_view(buffer_).substr(10, 4)),
                    buffer_.substr(headerLength, length)};
    buffer_.erase(0, headerLength + length);
    return message;
}

std::variant<std::unique_ptr<Connection>, std::string> Connection::open(const std::string& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has to fit with its closing zero, which the copy below includes; with Linux's
    // 108-byte sun_path the longest is 107 bytes.
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) {
        return std::string("The sway socket path “" + socketPath + "” is not usable.");
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::string("Couldn’t open a socket for sway: ") + std::strerror(errno) + ".";
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, as close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        return "Couldn’t reach sway at " + socketPath + ": " + std::strerror(error) + ".";
    }
    return std::unique_ptr<Connection>(new Connection(fd));
}

Connection::~Connection()
{
    // Released before the close, so the loop doesn't watch a descriptor that is closed or already
    // reused; its callback also points to this object.
    watch_.release();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool Connection::sendAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which ends
        // the process by default.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // Happens once subscribe() has made the socket non-blocking. The timeout counts for each
        // wait, not for the whole send.
        if (sent < 0 && errno == EAGAIN) {
            pollfd wait{fd_, POLLOUT, 0};
            if (::poll(&wait, 1, static_cast<int>(replyTimeout.count())) <= 0) {
                return false;
            }
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::optional<std::string> Connection::request(std::uint32_t messageType, std::string_view payload)
{
    if (fd_ < 0 || !sendAll(encode(messageType, payload))) {
        return std::nullopt;
    }
    // One deadline for the whole exchange, so a steady flow of events can't put off the timeout.
    const auto deadline = std::chrono::steady_clock::now() + replyTimeout;
    for (;;) {
        // The decoder is asked before the socket: one read may bring several messages, and poll()
        // wouldn't report those already taken in.
        if (auto message = decoder_.next()) {
            if (message->type == messageType) {
                return std::move(message->payload);
            }
            // An event on a subscribed connection: handed out in order, later.
            if (handler_) {
                handler_(*message);
            }
            continue;
        }
        if (decoder_.broken()) {
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd wait{fd_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char chunk[65536];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        decoder_.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
}

bool Connection::subscribe(platform::MainLoop& loop, std::string_view eventsJson,
                           std::function<void(const Message&)> handler, std::function<void()> closed)
{
    const auto reply = request(type::subscribe, eventsJson);
    if (!reply) {
        return false;
    }
    // With exceptions turned off, bad JSON gives a discarded value, which fails the is_object()
    // test.
    const auto parsed = nlohmann::json::parse(*reply, nullptr, false);
    if (!parsed.is_object() || !parsed.value("success", false)) {
        return false;
    }
    // Stored only after sway agreed, so a failed subscribe() leaves any earlier handler and watch
    // in place.
    loop_ = &loop;
    handler_ = std::move(handler);
    closed_ = std::move(closed);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    watch_ = loop.watchReadable(fd_, [this] { readAvailable(); });
    // Events that came with the reply.
    while (auto message = decoder_.next()) {
        handler_(*message);
    }
    return true;
}

void Connection::readAvailable()
{
    for (;;) {
        char chunk[65536];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // Zero means that sway closed the connection.
        if (got <= 0) {
            breakConnection();
            return;
        }
        decoder_.feed(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
    // A handler may destroy this connection. self_ goes with it, so the weak pointer, kept on the
    // stack, shows whether decoder_ may still be touched.
    const std::weak_ptr<Connection*> alive = self_;
    while (auto message = decoder_.next()) {
        handler_(*message);
        if (alive.expired()) {
            return;
        }
    }
    if (decoder_.broken()) {
        breakConnection();
    }
}

void Connection::breakConnection()
{
    watch_.release();
    if (fd_ >= 0) {
        ::close(fd_);
        // Marks the connection as closed: request() then fails at once and the destructor doesn't
        // close the number a second time.
        fd_ = -1;
    }
    if (closed_ && loop_ != nullptr) {
        // Posted rather than called, since the callback may destroy the connection while its
        // methods are still running. The exchange empties closed_, so it is posted at most once,
        // and it is dropped if the connection is gone by then.
        loop_->post([weak = std::weak_ptr<Connection*>(self_), closed = std::exchange(closed_, nullptr)] {
            if (!weak.expired()) {
                closed();
            }
        });
    }
}

CommandResult parseCommandReply(std::string_view payload)
{
    const auto parsed = nlohmann::json::parse(payload, nullptr, false);
    // Sway answers with an array holding one result per command; just the first is read, which
    // suits a payload of a single command.
    if (!parsed.is_array() || parsed.empty() || !parsed[0].is_object()) {
        return {false, "sway sent no answer to the command."};
    }
    const auto& first = parsed[0];
    CommandResult result;
    result.success = first.value("success", false);
    if (!result.success) {
        result.error = first.contains("error") && first["error"].is_string()
                           ? first["error"].get<std::string>()
                           : std::string("sway refused the command.");
    }
    return result;
}

} // namespace lumerest::wayland::swayipc
