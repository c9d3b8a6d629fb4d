/*
 * Builds a throwaway directory tree on disk, so that code under test can read real files at paths
 * the test controls. The constructor makes a uniquely named root and the destructor deletes it. In
 * between, the helpers take paths relative to that root and create missing parent folders when
 * they write; connector() combines both file() overloads.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumerest::testing {

// A private folder laid out like the parts of sysfs and /dev that the backlight code reads,
// removed again afterwards.
class SysfsTree {
public:
    SysfsTree()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumerest-sysfs-XXXXXX").string();
        // mkdtemp fills in the X's in place, so afterwards the string itself holds the new
        // folder's path.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
    }
    SysfsTree(const SysfsTree&) = delete;
    SysfsTree& operator=(const SysfsTree&) = delete;
    ~SysfsTree()
    {
        // With an error_code a failed cleanup is ignored; an exception leaving the destructor
        // would end the test process.
        std::error_code error;
        // A root that a test left read-only could not be emptied, so the owner's rights are
        // restored first, on the root alone.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, error);
        std::filesystem::remove_all(root_, error);
    }

    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::filesystem::path drm() const { return root_ / "sys/class/drm"; }

    // Writes a file, creating its folders.
    std::filesystem::path file(const std::filesystem::path& relative, const std::string& contents) const
    {
        // `relative` must not start with a slash: joining an absolute path would discard the root.
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
        return path;
    }
    std::filesystem::path file(const std::filesystem::path& relative, const std::vector<std::uint8_t>& bytes) const
    {
        return file(relative, std::string(bytes.begin(), bytes.end()));
    }
    std::filesystem::path folder(const std::filesystem::path& relative) const
    {
        std::filesystem::create_directories(root_ / relative);
        return root_ / relative;
    }
    // A symbolic link at `relative` whose text is `target`, which need not exist.
    void link(const std::filesystem::path& relative, const std::string& target) const
    {
        std::filesystem::create_directories((root_ / relative).parent_path());
        // A relative target counts from the link's own folder: "../b" at "sys/x/a" leads to
        // "sys/b".
        std::filesystem::create_directory_symlink(target, root_ / relative);
    }
    [[nodiscard]] std::string read(const std::filesystem::path& relative) const
    {
        std::ifstream in(root_ / relative, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A DRM connector (name like "card0-DP-1") with its status and EDID.
    std::filesystem::path connector(const std::string& name, bool connected,
                                    const std::vector<std::uint8_t>& edid = {}) const
    {
        const std::filesystem::path relative = std::filesystem::path("sys/class/drm") / name;
        file(relative / "status", connected ? "connected\n" : "disconnected\n");
        // Without `edid` the file still exists, but is empty.
        file(relative / "edid", edid);
        return root_ / relative;
    }

private:
    std::filesystem::path root_;
};

} // namespace lumerest::testing
