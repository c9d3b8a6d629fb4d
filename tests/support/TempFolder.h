/*
 * Gives a test a unique folder for its files and deletes it when the object goes out of scope.
 * Only the folder's lifetime belongs to the object: the helpers for writing, reading and listing
 * are static and work on whatever full path they get, usually one built from path().
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <cstdlib>

namespace lumerest::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumerest-test-XXXXXX").string();
        // mkdtemp needs a writable, null-terminated buffer, since it puts the final name over the
        // X's.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = name.data();
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        // Errors are dropped because a destructor must not throw.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    static void write(const std::filesystem::path& file, const std::string& text)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }

    [[nodiscard]] static std::string read(const std::filesystem::path& file)
    {
        // A missing file reads as an empty string, just like an empty one.
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The names in `folder`, sorted.
    [[nodiscard]] static std::set<std::string> names(const std::filesystem::path& folder)
    {
        std::set<std::string> result;
        // Lists one level only, subfolders included by name; throws if `folder` does not exist.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            result.insert(entry.path().filename().string());
        }
        return result;
    }

private:
    std::filesystem::path path_;
};

} // namespace lumerest::testing
