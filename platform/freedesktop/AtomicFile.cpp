#include "platform/freedesktop/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lumerest::freedesktop {

namespace {

// Retries a write cut short by a signal or by a partial transfer.
int writeAll(int fd, std::string_view contents)
{
    const char* next = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

int syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

} // namespace

std::string AtomicFile::systemText(int error)
{
    return std::strerror(error);
}

std::optional<std::string> AtomicFile::replace(const std::filesystem::path& file, std::string_view contents,
                                               mode_t mode)
{
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    // Hidden and in the same folder, so the rename stays on one file system.
    std::string pattern = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return systemText(errno);
    }
    const std::string temporary(name.data());
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0) {
        error = writeAll(fd, contents);
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), file.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return systemText(error);
    }
    // The rename is only durable once the folder itself is on disk.
    if (const int folderError = syncFolder(folder); folderError != 0) {
        return systemText(folderError);
    }
    return std::nullopt;
}

std::optional<std::string> AtomicFile::createFolders(const std::filesystem::path& folder, mode_t mode)
{
    if (folder.empty()) {
        return std::nullopt; // the current folder
    }
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return systemText(errno);
        }
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return systemText(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return systemText(ENOTDIR);
    }
    return std::nullopt;
}

std::optional<std::string> AtomicFile::renameNoReplace(const std::filesystem::path& file,
                                                       const std::filesystem::path& target)
{
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return std::nullopt;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return systemText(errno);
    }
    // File systems without the no-replace rename: a hard link also refuses an existing target.
    if (::link(file.c_str(), target.c_str()) != 0) {
        return systemText(errno);
    }
    if (::unlink(file.c_str()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        return systemText(error);
    }
    return std::nullopt;
}

} // namespace lumerest::freedesktop
