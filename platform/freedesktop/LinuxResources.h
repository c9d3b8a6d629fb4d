#pragma once

#include "platform/Resources.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumerest::freedesktop {

// Resource files looked up in a list of folders, first match wins.
class LinuxResources final : public platform::Resources {
public:
    explicit LinuxResources(std::vector<std::filesystem::path> folders);
    // The installed share folder (<prefix>/share/lumerest), the same folder relative to the
    // running program (an installation moved elsewhere), `resources/` beside the program, then
    // the source tree's `resources/` (a program run from its build folder).
    LinuxResources();

    // A regular file (or a link to one) `name`.`type` in the first folder that has it. Names
    // that could leave the folder (a slash, "..", empty) find nothing.
    [[nodiscard]] std::optional<std::string> path(std::string_view name,
                                                  std::string_view type) const override;

    [[nodiscard]] const std::vector<std::filesystem::path>& folders() const { return folders_; }
    [[nodiscard]] static std::vector<std::filesystem::path> standardFolders();

private:
    std::vector<std::filesystem::path> folders_;
};

} // namespace lumerest::freedesktop
