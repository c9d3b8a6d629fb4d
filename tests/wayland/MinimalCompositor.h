/*
 * Listens on a Unix socket and, from a background thread, answers a Wayland client's binds with
 * resources that ignore every request. The constructor sets up the display, the socket and the
 * globals before it starts the thread, and the destructor joins the thread before it tears the
 * display down. So one thread at a time touches the display, and no lock is needed.
 */
#pragma once

#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumerest::wayland::testing {

// A compositor that offers a chosen few globals and nothing behind them, on a socket of its
// own, served on a thread: for what a client does when a global is missing.
class MinimalCompositor {
public:
    MinimalCompositor(const std::filesystem::path& socket, const std::vector<const wl_interface*>& globals)
        : path_(socket.string())
    {
        display_ = wl_display_create();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed and the copy leaves out the last byte, so sun_path stays
        // terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 8) != 0 || wl_display_add_socket_fd(display_, fd) != 0) {
            throw std::runtime_error("no socket for the minimal compositor");
        }
        for (const wl_interface* interface : globals) {
            // The interface itself travels as the global's user data, since a lambda used as a C
            // callback can capture nothing; the bind handler casts it back to create a resource of
            // that type.
            wl_global_create(
                display_, interface, interface->version, const_cast<wl_interface*>(interface),
                [](wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
                    wl_resource* resource = wl_resource_create(client, static_cast<const wl_interface*>(data),
                                                               static_cast<int>(version), id);
                    // Every request is taken and does nothing.
                    wl_resource_set_dispatcher(
                        resource,
                        [](const void*, void*, std::uint32_t, const wl_message*, wl_argument*) { return 0; },
                        nullptr, nullptr, nullptr);
                });
        }
        thread_ = std::thread([this] {
            wl_event_loop* loop = wl_display_get_event_loop(display_);
            while (!stopping_) {
                // Waits at most 20 ms for a client, so stopping_ is read again soon even when
                // nobody connects.
                wl_event_loop_dispatch(loop, 20);
                wl_display_flush_clients(display_);
            }
        });
    }
    MinimalCompositor(const MinimalCompositor&) = delete;
    MinimalCompositor& operator=(const MinimalCompositor&) = delete;
    ~MinimalCompositor()
    {
        stopping_ = true;
        thread_.join();
        wl_display_destroy_clients(display_);
        wl_display_destroy(display_);
        std::filesystem::remove(path_);
    }

private:
    std::string path_;
    wl_display* display_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace lumerest::wayland::testing
