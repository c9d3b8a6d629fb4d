/*
 * Turns a resource name and type into the path of an existing file by trying a list of folders in
 * order; the default constructor takes that list from standardFolders, and path probes the disk on
 * each call.
 */
#include "platform/freedesktop/LinuxResources.h"

#include <system_error>
#include <utility>

#ifndef LUMEREST_INSTALL_DATADIR
#define LUMEREST_INSTALL_DATADIR "/usr/local/share/lumerest"
#endif
#ifndef LUMEREST_SOURCE_RESOURCES
#define LUMEREST_SOURCE_RESOURCES ""
#endif

namespace lumerest::freedesktop {

namespace {

bool isPlainComponent(std::string_view part)
{
    return !part.empty() && part != "." && part != ".." && part.find('/') == std::string_view::npos &&
           part.find('\0') == std::string_view::npos;
}

} // namespace

LinuxResources::LinuxResources(std::vector<std::filesystem::path> folders) : folders_(std::move(folders))
{
}

LinuxResources::LinuxResources() : LinuxResources(standardFolders())
{
}

std::vector<std::filesystem::path> LinuxResources::standardFolders()
{
    std::vector<std::filesystem::path> folders{LUMEREST_INSTALL_DATADIR};
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && program.has_parent_path()) {
        // A program at /opt/app/bin/run adds /opt/app/share/lumerest and then
        // /opt/app/bin/resources; if the link cannot be read, both are skipped.
        const auto programFolder = program.parent_path();
        folders.push_back(programFolder.parent_path() / "share" / "lumerest");
        folders.push_back(programFolder / "resources");
    }
    if (const std::string_view source = LUMEREST_SOURCE_RESOURCES; !source.empty()) {
        folders.emplace_back(source);
    }
    return folders;
}

std::optional<std::string> LinuxResources::path(std::string_view name, std::string_view type) const
{
    const std::string file = std::string(name) + "." + std::string(type);
    // Checked before any folder is touched, because joining a name that begins with a slash would
    // replace the folder, not extend it.
    if (!isPlainComponent(name) || !isPlainComponent(type) || !isPlainComponent(file)) {
        return std::nullopt;
    }
    for (const auto& folder : folders_) {
        const auto candidate = folder / file;
        std::error_code error;
        // An error in one folder counts as no match there, so the search goes on.
        if (std::filesystem::is_regular_file(candidate, error) && !error) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

} // namespace lumerest::freedesktop
