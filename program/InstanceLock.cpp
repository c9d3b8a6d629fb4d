#include "program/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lumerest::program {

namespace {

std::string quoted(const std::filesystem::path& path)
{
    return "“" + path.string() + "”";
}

// Why `folder` may not hold the lock: it must be the user's own and writable by nobody else,
// or another user could take the lock away or plant a file in its place.
std::optional<std::string> unsafeFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return "Lumerest can’t use the runtime folder " + quoted(folder) + ": " + std::strerror(errno) + ".";
    }
    if (!S_ISDIR(info.st_mode)) {
        return "Lumerest can’t use the runtime folder " + quoted(folder) + " because it is not a folder.";
    }
    if (info.st_uid != ::geteuid()) {
        return "Lumerest won’t use the runtime folder " + quoted(folder) +
               " because it belongs to another user (" + std::to_string(info.st_uid) +
               "); XDG_RUNTIME_DIR must be a folder of your own.";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "Lumerest won’t use the runtime folder " + quoted(folder) +
               " because other users may write to it; XDG_RUNTIME_DIR must be a folder only you can use "
               "(mode 0700).";
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path InstanceLock::defaultLocation(const std::filesystem::path& temporaryFolder)
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        return std::filesystem::path(runtime) / "lumerest.lock";
    }
    // Started from su, sudo -u or a bare startx: a private folder of the user's own instead.
    return temporaryFolder / ("lumerest-" + std::to_string(::geteuid())) / "lumerest.lock";
}

std::variant<InstanceLock, InstanceLock::AlreadyHeld, std::string>
InstanceLock::acquire(const std::filesystem::path& file)
{
    if (file.empty()) {
        return std::string("Lumerest needs a runtime folder to make sure it runs only once.");
    }
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    // A start that withdrew its lock removes the file it held (and the folder it made): a lock
    // taken on that file just before is no lock, so it is taken again where the path leads now.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // Only the last part is made: a runtime folder whose parent is missing is no place for it.
        const bool madeFolder = ::mkdir(folder.c_str(), 0700) == 0;
        if (!madeFolder && errno != EEXIST) {
            return "Lumerest can’t make its runtime folder " + quoted(folder) + ": " + std::strerror(errno) + ".";
        }
        if (auto problem = unsafeFolder(folder)) {
            return *problem;
        }
        // No following a planted link, no waiting on a planted pipe; not inherited by what we start.
        const int fd =
            ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0 && errno == ENOENT) {
            continue; // the folder was withdrawn just now
        }
        if (fd < 0) {
            return "Lumerest can’t open its lock file " + file.string() + ": " + std::strerror(errno) + ".";
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            ::close(fd);
            return "Lumerest won’t use the lock file " + quoted(file) +
                   " because it is not a file of your own; remove it and start Lumerest again.";
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                return AlreadyHeld{};
            }
            return "Lumerest can’t lock " + file.string() + ": " + std::strerror(error) + ".";
        }
        struct stat named {};
        if (::lstat(file.c_str(), &named) == 0 && named.st_dev == info.st_dev &&
            named.st_ino == info.st_ino) {
            return InstanceLock(fd, file, madeFolder);
        }
        ::close(fd);
    }
    return "Lumerest can’t lock " + file.string() + ": it keeps being removed.";
}

void InstanceLock::withdraw()
{
    if (fd_ < 0) {
        return;
    }
    // Removed while still held, so that no other start can hold this file meanwhile.
    ::unlink(file_.c_str());
    if (madeFolder_) {
        ::rmdir((file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".")).c_str());
    }
    ::close(std::exchange(fd_, -1));
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), file_(std::move(other.file_)), madeFolder_(other.madeFolder_)
{
}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace lumerest::program
