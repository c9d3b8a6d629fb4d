#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace lumerest::program {

// One running instance per user session: an exclusive flock on a file in the user's runtime
// folder, held for the life of the process and dropped by the kernel however it ends.
class InstanceLock {
public:
    // Another process holds the lock.
    struct AlreadyHeld {};

    // `$XDG_RUNTIME_DIR/lumerest.lock`; empty when the variable is unset or not absolute.
    [[nodiscard]] static std::filesystem::path defaultLocation();

    // Takes the lock at `file` without waiting; a sentence for the user when the file cannot
    // be opened.
    [[nodiscard]] static std::variant<InstanceLock, AlreadyHeld, std::string> acquire(const std::filesystem::path& file);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace lumerest::program
