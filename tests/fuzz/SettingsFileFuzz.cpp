// Any bytes found on disk as the settings file. Loading gives one of three results, never a
// crash: the values, with the file left exactly as it was and every value surviving the next
// write; or some values left out, with the file as it was copied byte for byte under a dated
// name and written again without them; or "unusable, moved aside", with the original bytes
// under a dated name and nothing of them lost.
// Two leading bytes choose shapes that plain mutation rarely reaches: 0x01 DEPTH wraps the rest
// in DEPTH arrays inside a member (the nesting limit), 0x02 N pads the rest with blanks to N + 1
// bytes past the size limit. Anything else is the file itself.
// The file lives in a private folder in memory (/dev/shm), so a run stays fast.
#include "platform/freedesktop/LinuxUserDefaults.h"

#include "ScratchFolder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumerest::freedesktop::LinuxUserDefaults;

constexpr std::uint8_t kNestedShape = 0x01;
constexpr std::uint8_t kOversizedShape = 0x02;

// In one read: the oversized shape's megabyte, a character at a time, would cost milliseconds.
std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

const fs::path& folder()
{
    static const lumerest::fuzz::ScratchFolder folder("settings");
    return folder.path();
}

// The keys the file names, whatever their type (none for a file the reader refuses as a whole).
std::vector<std::string> keysIn(const std::string& text)
{
    std::vector<std::string> keys;
    if (text.size() > LinuxUserDefaults::maximumFileSize) {
        return keys;
    }
    const auto document = nlohmann::json::parse(
        text, [](int depth, nlohmann::json::parse_event_t, const nlohmann::json&) { return depth < 200; },
        false);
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

// The file the input stands for.
std::string fileFor(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (size >= 2 && data[0] == kNestedShape) {
        const std::size_t depth = data[1];
        return R"({"format": "Lumerest user defaults", "version": 1, "values": {}, "x": )" +
               std::string(depth, '[') + input.substr(2) + std::string(depth, ']') + "}";
    }
    if (size >= 2 && data[0] == kOversizedShape) {
        std::string text = input.substr(2);
        text.resize(LinuxUserDefaults::maximumFileSize + 1 + data[1], ' ');
        return text;
    }
    return input;
}

std::vector<std::string> brokenCopies()
{
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(folder())) {
        if (entry.path().filename().string().rfind("defaults.json.broken-", 0) == 0) {
            copies.push_back(slurp(entry.path()));
        }
    }
    return copies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = fileFor(data, size);
    fs::remove_all(folder());
    fs::create_directories(folder());
    const fs::path file = folder() / "defaults.json";
    {
        std::ofstream out(file, std::ios::binary);
        out << input;
    }

    const LinuxUserDefaults first(file);
    const std::vector<std::string> copies = brokenCopies();
    if (const auto problem = first.loadProblem()) {
        // Kept, byte for byte, under a name that starts with the file's own; exactly one copy.
        if (problem->empty() || copies.size() != 1 || copies.front() != input) {
            std::abort();
        }
        if (size >= 2 && data[0] == kOversizedShape && problem->find("larger than") == std::string::npos) {
            std::abort();
        }
        if (size >= 2 && data[0] == kNestedShape && data[1] >= LinuxUserDefaults::maximumNesting &&
            problem->find("nested more than") == std::string::npos) {
            std::abort();
        }
        if (!fs::exists(file)) {
            // Unusable as a whole: nothing of it was taken.
            for (const std::string& key : keysIn(input)) {
                if (first.data(key) || first.number(key) || first.dictionary(key)) {
                    std::abort();
                }
            }
            return 0;
        }
        // Some values left out: the file was written again without them and loads cleanly,
        // with every value that was kept.
        const LinuxUserDefaults cleaned(file);
        if (cleaned.loadProblem()) {
            std::abort();
        }
        for (const std::string& key : keysIn(input)) {
            if (!sameValue(first, cleaned, key)) {
                std::abort();
            }
        }
        return 0;
    }
    if (!copies.empty() || (size > 0 && slurp(file) != input)) {
        std::abort(); // reading must never rewrite or copy a good file
    }
    if ((size >= 2 && data[0] == kOversizedShape) ||
        (size >= 2 && data[0] == kNestedShape && data[1] >= LinuxUserDefaults::maximumNesting)) {
        std::abort(); // beyond the limits, yet taken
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
    // Written compactly: a second save of the same values gives the same bytes.
    const std::string once = slurp(file);
    LinuxUserDefaults again(file);
    if (again.setNumber("fuzz.probe", 0.5) || slurp(file) != once) {
        std::abort();
    }
    return 0;
}
