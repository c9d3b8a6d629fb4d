// A /sys/class/drm folder generated from the input (connector names, status files, EDIDs,
// `ddc` links, AUX adapters and stray entries): listing it never crashes, is deterministic, and
// every connector it reports is consistent with what is on disk. The folder lives in memory.
#include "ddc/linux/DrmConnectors.h"

#include "ScratchFolder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumerest::ddc::linuxlayer::DrmConnector;

// The static folder is made on the first call and kept until the process exits, so every input
// works at the same path and has to clear what the one before it left there.
const fs::path& root()
{
    static const lumerest::fuzz::ScratchFolder folder("drm");
    return folder.path();
}

void write(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

// A name that stays one path component.
std::string component(FuzzedDataProvider& input)
{
    static const std::array<const char*, 10> names = {"card0-DP-1",     "card0-eDP-1", "card1-HDMI-A-2", "card0-DP-10",
                                                      "card0-DP-2",     "card0-LVDS-1", "card0-",        "cardX-DP-1",
                                                      "card00-DSI-1",   "renderD128"};
    if (input.ConsumeBool()) {
        return names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
    }
    // A slash would split the name into two folders, and a zero byte would end the path early at
    // the system call. Either way the name on disk would differ from the key kept in `made`.
    std::string name = input.ConsumeRandomLengthString(24);
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\0', '_');
    return name.empty() || name == "." || name == ".." ? "x" : name;
}

// Without a newline, find gives npos and substr keeps the whole text, so "connected" and
// "connected\n" both give "connected".
std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::error_code ignored;
    // Entries left by an earlier input would be listed but be absent from `made`, which the checks
    // below treat as a failure.
    fs::remove_all(root(), ignored);
    const fs::path drm = lumerest::ddc::linuxlayer::drmClassFolder(root());
    fs::create_directories(drm);

    struct Made {
        std::string status;
        std::optional<unsigned> ddcAdapter;
    };
    // What each connector folder was given, by name, for comparison with what the listing reports.
    std::map<std::string, Made> made;
    const int count = input.ConsumeIntegralInRange(0, 6);
    for (int i = 0; i < count; ++i) {
        const std::string name = component(input);
        const fs::path connector = drm / name;
        if (input.ConsumeIntegralInRange(0, 7) == 0) {
            write(connector, "a plain file, not a connector");
            // Not recorded in `made`, so a listing that reports this name as a connector aborts,
            // unless the same name also came up as a folder.
            continue;
        }
        fs::create_directories(connector, ignored);
        Made entry;
        entry.status = input.ConsumeBool() ? (input.ConsumeBool() ? "connected\n" : "disconnected\n")
                                           : input.ConsumeRandomLengthString(16);
        write(connector / "status", entry.status);
        if (input.ConsumeBool()) {
            write(connector / "connector_id", input.ConsumeRandomLengthString(8));
        }
        if (input.ConsumeBool()) {
            write(connector / "edid", input.ConsumeRandomLengthString(300));
        }
        if (input.ConsumeBool()) {
            const unsigned adapter = input.ConsumeIntegralInRange(0U, 40U);
            const std::string target = input.ConsumeBool() ? "../../i2c-" + std::to_string(adapter) : component(input);
            std::error_code linked;
            // Nothing here creates the target, so the link dangles and the adapter number can only
            // come from its text. If a repeated name already has a `ddc` link, this fails and the
            // older link stays.
            fs::create_symlink(target, connector / "ddc", linked);
            // A target from component() holds no slash and so can't match this prefix; only a
            // numbered adapter link is expected back.
            if (!linked && target.rfind("../../i2c-", 0) == 0) {
                entry.ddcAdapter = adapter;
            }
        }
        const int children = input.ConsumeIntegralInRange(0, 3);
        // Adapter numbers are drawn independently, so one number may appear directly, below an AUX
        // folder and in the `ddc` link at once. That is what the duplicate check below exercises.
        for (int c = 0; c < children; ++c) {
            const unsigned adapter = input.ConsumeIntegralInRange(0U, 40U);
            switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0:
                fs::create_directories(connector / ("i2c-" + std::to_string(adapter)), ignored);
                break;
            case 1:
                fs::create_directories(connector / "drm_dp_aux0" / ("i2c-" + std::to_string(adapter)), ignored);
                break;
            case 2:
                fs::create_symlink("../i2c-" + std::to_string(adapter), connector / ("drm_dp_aux" + std::to_string(c)),
                                   ignored);
                break;
            default:
                fs::create_directories(connector / component(input), ignored);
                break;
            }
        }
        // A name may come twice: what is on disk now is the second one's files.
        const auto earlier = made.find(name);
        // The first link survives a second one, so its adapter remains the expected one.
        if (earlier != made.end() && !entry.ddcAdapter) {
            entry.ddcAdapter = earlier->second.ddcAdapter;
        }
        made.insert_or_assign(name, entry);
    }

    const std::vector<DrmConnector> first = lumerest::ddc::linuxlayer::listDrmConnectors(root());
    const std::vector<DrmConnector> again = lumerest::ddc::linuxlayer::listDrmConnectors(root());
    if (first.size() != again.size()) {
        std::abort();
    }
    for (std::size_t i = 0; i < first.size(); ++i) {
        const DrmConnector& c = first[i];
        if (c.name != again[i].name || c.adapters != again[i].adapters || c.edid != again[i].edid) {
            std::abort();
        }
        if (i > 0 && first[i - 1].card > c.card) {
            std::abort(); // by card first
        }
        // Aborts only when both tests fail: for "card00-DSI-1" with card 0, the rebuilt
        // "card0-DSI-1" differs, but the "card" prefix is enough.
        if (c.name != "card" + std::to_string(c.card) + "-" + c.portName && c.name.rfind("card", 0) != 0) {
            std::abort();
        }
        // Lookup goes from the listing to `made` only, so a folder that the listing skips is no
        // failure.
        const auto found = made.find(c.name);
        if (found == made.end() || c.connected != (firstLine(found->second.status) == "connected") ||
            c.builtIn != lumerest::ddc::linuxlayer::isBuiltInConnectorName(c.portName) || c.edid.size() > 128 * 256) {
            std::abort();
        }
        // Sorted in a copy, because adjacent_find sees only neighbours ({4, 7, 4} becomes {4, 4,
        // 7}) while the check on the first adapter needs the reported order.
        std::vector<unsigned> sorted = c.adapters;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            std::abort(); // no adapter twice
        }
        if (found->second.ddcAdapter && (c.adapters.empty() || c.adapters.front() != *found->second.ddcAdapter)) {
            std::abort(); // the ddc link comes first
        }
    }
    return 0;
}
