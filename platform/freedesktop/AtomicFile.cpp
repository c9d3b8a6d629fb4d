/*
 * Writes files so that the target name never shows half-written contents. replace and createNew
 * both fill and flush a temporary file beside the target, rename it into place and then flush the
 * folder. replace first follows links and overwrites what it finds, while createNew refuses a name
 * that is taken. The internal helpers report failures as errno values, which the public functions
 * turn into the system's message; an empty optional means success. Neither writer creates folders,
 * so createFolders has to run first where the folder may be missing.
 */
#include "platform/freedesktop/AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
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
        // If 4 of 10 bytes were written, the next round sends the remaining 6 from offset 4.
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
    // errno is read before close, which could overwrite it.
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

} // namespace

std::string AtomicFile::systemText(int error)
{
    return std::strerror(error);
}

namespace {

// A hidden temporary file beside `file` (so a rename stays on one file system) holding
// `contents`, flushed to disk; its name, or the errno value of the failure.
std::variant<std::string, int> writeTemporary(const std::filesystem::path& file, std::string_view contents,
                                              mode_t mode)
{
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    // For conf/app.json this gives conf/.app.json.tmp-XXXXXX. mkostemp writes the chosen name over
    // the X's, hence the mutable, null-terminated copy below.
    std::string pattern = (folder / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    std::string temporary(name.data());
    // mkostemp gives access to the owner alone; fchmod then sets `mode` without the umask reducing
    // it.
    int error = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (error == 0) {
        error = writeAll(fd, contents);
    }
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // The descriptor is closed even after a failure, and the earliest error is the one kept.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    return temporary;
}

} // namespace

std::variant<std::filesystem::path, std::string> AtomicFile::resolveLinks(const std::filesystem::path& path)
{
    // As many links as the kernel itself follows before it gives up with ELOOP.
    constexpr int maximumLinks = 40;
    std::filesystem::path current = path;
    // `hop` runs from 0 to 40, so a chain of 40 links still reaches its end on the last round; a
    // 41st link gives ELOOP.
    for (int hop = 0; hop <= maximumLinks; ++hop) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) {
            // A missing name is a valid answer: a new file, or the target of a dangling link, can
            // be created there.
            if (errno == ENOENT) {
                return current;
            }
            return systemText(errno);
        }
        if (!S_ISLNK(info.st_mode)) {
            return current;
        }
        // Some links, such as those in /proc, report size 0, hence PATH_MAX. The extra byte
        // reveals truncation: an 11-byte target gets a 12-byte buffer, and a result of 12 may have
        // been cut short.
        std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
        if (length < 0) {
            return systemText(errno);
        }
        if (static_cast<std::size_t>(length) >= target.size()) {
            return systemText(ENAMETOOLONG);
        }
        const std::filesystem::path next(std::string(target.data(), static_cast<std::size_t>(length)));
        // A relative target counts from the link's own folder: /home/u/a pointing to b/c leads to
        // /home/u/b/c.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return systemText(ELOOP);
}

std::optional<std::string> AtomicFile::replace(const std::filesystem::path& file, std::string_view contents,
                                               mode_t mode)
{
    // A settings file kept elsewhere (dotfiles) through a link: the link must stay a link.
    auto resolved = resolveLinks(file);
    if (const auto* error = std::get_if<std::string>(&resolved)) {
        return *error;
    }
    const std::filesystem::path& target = std::get<std::filesystem::path>(resolved);
    auto temporary = writeTemporary(target, contents, mode);
    if (const int* error = std::get_if<int>(&temporary)) {
        return systemText(*error);
    }
    const std::string& name = std::get<std::string>(temporary);
    if (::rename(name.c_str(), target.c_str()) != 0) {
        // Saved first because unlink may change errno.
        const int error = errno;
        ::unlink(name.c_str());
        return systemText(error);
    }
    // The rename is only durable once the folder itself is on disk.
    if (const int folderError = syncFolder(target.has_parent_path() ? target.parent_path() : ".");
        folderError != 0) {
        // The target already has the new contents here; the error means that the rename may not
        // survive a crash.
        return systemText(folderError);
    }
    return std::nullopt;
}

std::optional<std::string> AtomicFile::createNew(const std::filesystem::path& target,
                                                 std::string_view contents, mode_t mode)
{
    auto temporary = writeTemporary(target, contents, mode);
    if (const int* error = std::get_if<int>(&temporary)) {
        return systemText(*error);
    }
    const std::string& name = std::get<std::string>(temporary);
    // Links are not resolved, so a link at `target`, even a dangling one, counts as existing and
    // makes this fail.
    if (auto error = renameNoReplace(name, target)) {
        ::unlink(name.c_str());
        return error;
    }
    if (const int folderError = syncFolder(target.has_parent_path() ? target.parent_path() : ".");
        folderError != 0) {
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
    // For a/b/c this makes a, then a/b, then a/b/c; parts that already exist are accepted.
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) {
            return systemText(errno);
        }
    }
    // EEXIST does not tell a folder from a plain file, so the finished path is checked. stat
    // follows links, so a link to a folder passes.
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
    // Other errors, such as EEXIST for a taken name, are final and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) {
        return systemText(errno);
    }
    // File systems without the no-replace rename: a hard link also refuses an existing target.
    if (::link(file.c_str(), target.c_str()) != 0) {
        return systemText(errno);
    }
    // Both names now refer to the same file. If the old one cannot be removed, the new one is
    // taken away again, so a failed call does not leave the target behind.
    if (::unlink(file.c_str()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        return systemText(error);
    }
    return std::nullopt;
}

} // namespace lumerest::freedesktop
