/*
 * Reads a file through one descriptor in chunks of at most 4096 bytes and gives back either its
 * bytes or an errno value. The type check runs on the opened descriptor, so what is checked is
 * what is read.
 */
#include "ddc/linux/BoundedFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumerest::ddc::linuxlayer {

std::variant<std::string, int> readBoundedFile(const std::filesystem::path& file, std::size_t limit, bool cut)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    std::string text;
    std::array<char, 4096> buffer{};
    // One byte past the limit tells a file that is too large from one that just fits.
    while (text.size() <= limit) {
        // With a limit of 4096, a full first read is followed by a request for 1 byte, and only an
        // end of file there proves that the file fits.
        const ssize_t got = ::read(fd, buffer.data(), std::min(buffer.size(), limit + 1 - text.size()));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (text.size() > limit) {
        if (!cut) {
            return EFBIG;
        }
        text.resize(limit);
    }
    return text;
}

} // namespace lumerest::ddc::linuxlayer
