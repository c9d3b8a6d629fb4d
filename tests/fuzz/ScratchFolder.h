#pragma once

// A private folder in memory for targets that must read real files: under LUMEREST_FUZZ_SCRATCH
// when set (tools/fuzz.sh removes that whole folder afterwards, since fork-mode workers end
// without running destructors), else in /dev/shm; removed again when the process exits normally.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace lumerest::fuzz {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& purpose)
        : path_(root() / ("lumerest-fuzz-" + purpose + "-" + std::to_string(getpid())))
    {
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    static std::filesystem::path root()
    {
        const char* scratch = std::getenv("LUMEREST_FUZZ_SCRATCH");
        return scratch != nullptr && scratch[0] == '/' ? std::filesystem::path(scratch)
                                                       : std::filesystem::path("/dev/shm");
    }

    std::filesystem::path path_;
};

} // namespace lumerest::fuzz
