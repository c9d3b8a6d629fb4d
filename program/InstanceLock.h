#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace lumerest::program {

// One running instance per user session: an exclusive flock on a file in the user's runtime
// folder, held for the life of the process and dropped by the kernel however it ends.
class InstanceLock {
public:
    // Another process holds the lock.
    struct AlreadyHeld {};

    // `$XDG_RUNTIME_DIR/lumerest.lock`; when the variable is unset or not absolute,
    // `lumerest.lock` in a private folder of the user's own, `<temporaryFolder>/lumerest-UID`.
    [[nodiscard]] static std::filesystem::path
    defaultLocation(const std::filesystem::path& temporaryFolder = "/tmp");

    // Takes the lock at `file` without waiting, making its folder (mode 0700) when only that is
    // missing. A sentence for the user when the folder is not the user's own or others may write
    // to it, when the lock file belongs to someone else, or when it cannot be opened.
    [[nodiscard]] static std::variant<InstanceLock, AlreadyHeld, std::string>
    acquire(const std::filesystem::path& file);

    // For a start that ends before it ran (no display): removes the lock file, and the folder
    // when this lock made it and nothing else is in it, then lets go. Safe against a second start
    // at the same moment: acquire() only counts a lock on the file the path still names.
    void withdraw();

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    InstanceLock(int fd, std::filesystem::path file, bool madeFolder)
        : fd_(fd), file_(std::move(file)), madeFolder_(madeFolder)
    {
    }
    int fd_;
    std::filesystem::path file_;
    bool madeFolder_;
};

} // namespace lumerest::program
