#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace lumerest::freedesktop {

// Replacing a small file so that a reader sees either the old or the new content, never a
// mixture, and a crash at any moment leaves one of the two on disk.
class AtomicFile {
public:
    AtomicFile() = delete;

    // Writes `contents` to a temporary file next to `file` with `mode`, flushes it to disk,
    // renames it over `file` and flushes the folder. The folder must exist. On failure `file` is
    // untouched, the temporary is gone, and the result is the system's text ("No space left on
    // device").
    [[nodiscard]] static std::optional<std::string> replace(const std::filesystem::path& file,
                                                            std::string_view contents, mode_t mode);

    // Creates `folder` and its missing parents; the ones created here get `mode`.
    [[nodiscard]] static std::optional<std::string> createFolders(const std::filesystem::path& folder,
                                                                  mode_t mode);

    // Renames `file` to `target`, failing with the system's text when `target` already exists
    // (an existing file is never overwritten).
    [[nodiscard]] static std::optional<std::string> renameNoReplace(const std::filesystem::path& file,
                                                                    const std::filesystem::path& target);

    // The system's text for an errno value.
    [[nodiscard]] static std::string systemText(int error);
};

} // namespace lumerest::freedesktop
