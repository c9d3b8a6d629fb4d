#include "program/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace lumerest::program {

std::filesystem::path InstanceLock::defaultLocation()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return {};
    }
    return std::filesystem::path(runtime) / "lumerest.lock";
}

std::variant<InstanceLock, InstanceLock::AlreadyHeld, std::string>
InstanceLock::acquire(const std::filesystem::path& file)
{
    if (file.empty()) {
        return std::string("Lumerest needs XDG_RUNTIME_DIR (the user’s runtime folder) to make sure it runs only once.");
    }
    // No following a planted link; the descriptor is not inherited by anything we start.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return "Lumerest can’t open its lock file " + file.string() + ": " + std::strerror(errno) + ".";
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return AlreadyHeld{};
        }
        return "Lumerest can’t lock " + file.string() + ": " + std::strerror(error) + ".";
    }
    return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1))
{
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace lumerest::program
