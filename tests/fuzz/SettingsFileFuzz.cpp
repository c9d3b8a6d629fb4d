// Any bytes found on disk as the settings file: loading gives either the values, with the file
// left exactly as it was and every value surviving the next write, or "corrupt, kept aside" with
// the original bytes moved to a dated name and nothing of them lost. Never a crash.
// The file lives in a private folder in memory (/dev/shm), so a run stays fast.
#include "platform/freedesktop/LinuxUserDefaults.h"

#include "ScratchFolder.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumerest::freedesktop::LinuxUserDefaults;

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path& folder()
{
    static const lumerest::fuzz::ScratchFolder folder("settings");
    return folder.path();
}

// The keys the file names, whatever their type.
std::vector<std::string> keysIn(const std::string& text)
{
    std::vector<std::string> keys;
    const auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_object() && document.contains("values") && document["values"].is_object()) {
        for (const auto& item : document["values"].items()) {
            keys.push_back(item.key());
        }
    }
    return keys;
}

bool sameValue(const LinuxUserDefaults& a, const LinuxUserDefaults& b, const std::string& key)
{
    return a.data(key) == b.data(key) && a.number(key) == b.number(key) && a.dictionary(key) == b.dictionary(key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    fs::remove_all(folder());
    fs::create_directories(folder());
    const fs::path file = folder() / "defaults.json";
    {
        std::ofstream out(file, std::ios::binary);
        out << input;
    }

    const LinuxUserDefaults first(file);
    if (const auto problem = first.loadProblem()) {
        // Kept aside, byte for byte, under a name that starts with the file's own.
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(folder())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("defaults.json.broken-", 0) == 0 && slurp(entry.path()) == input) {
                kept = true;
            }
        }
        if (!kept || fs::exists(file) || problem->empty()) {
            std::abort();
        }
        for (const std::string& key : keysIn(input)) {
            if (first.data(key) || first.number(key) || first.dictionary(key)) {
                std::abort();
            }
        }
        return 0;
    }
    if (size > 0 && slurp(file) != input) {
        std::abort(); // reading must never rewrite a good file
    }

    // A write keeps everything that was there, and the result loads again without a problem.
    LinuxUserDefaults writer(file);
    if (writer.setNumber("fuzz.probe", 0.5)) {
        std::abort();
    }
    const LinuxUserDefaults reread(file);
    if (reread.loadProblem() || reread.number("fuzz.probe") != 0.5) {
        std::abort();
    }
    for (const std::string& key : keysIn(input)) {
        if (key != "fuzz.probe" && !sameValue(first, reread, key)) {
            std::abort();
        }
    }
    return 0;
}
