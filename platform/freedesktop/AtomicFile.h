#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>

namespace lumerest::freedesktop {

// Replacing a small file so that a reader sees either the old or the new content, never a
// mixture, and a crash at any moment leaves one of the two on disk.
class AtomicFile {
public:
    AtomicFile() = delete;

    // Writes `contents` to a temporary file next to `file` with `mode`, flushes it to disk,
    // renames it over `file` and flushes the folder. The folder must exist. When `file` is a
    // symbolic link, the file it leads to is replaced (beside that file) and the link stays. On
    // failure `file` is untouched, the temporary is gone, and the result is the system's text
    // ("No space left on device").
    [[nodiscard]] static std::optional<std::string> replace(const std::filesystem::path& file,
                                                            std::string_view contents, mode_t mode);

    // Writes `contents` as a new file `target` with `mode`, as `replace` does, but fails with the
    // system's text when `target` already exists (an existing file is never overwritten).
    [[nodiscard]] static std::optional<std::string> createNew(const std::filesystem::path& target,
                                                              std::string_view contents, mode_t mode);

    // Creates `folder` and its missing parents; the ones created here get `mode`.
    [[nodiscard]] static std::optional<std::string> createFolders(const std::filesystem::path& folder,
                                                                  mode_t mode);

    // Renames `file` to `target`, failing with the system's text when `target` already exists
    // (an existing file is never overwritten).
    [[nodiscard]] static std::optional<std::string> renameNoReplace(const std::filesystem::path& file,
                                                                    const std::filesystem::path& target);

    // The file that `path` finally names when it is a symbolic link (or a chain of them), which
    // need not exist; `path` itself otherwise. The system's text when the links go round in
    // circles or cannot be read.
    [[nodiscard]] static std::variant<std::filesystem::path, std::string>
    resolveLinks(const std::filesystem::path& path);

    // The system's text for an errno value.
    [[nodiscard]] static std::string systemText(int error);
};

} // namespace lumerest::freedesktop
