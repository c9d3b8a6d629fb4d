/*
 * Turns the entries of the sysfs DRM folder into connector records, reading names, links and small
 * files and changing nothing. A listing passes every folder entry to readDrmConnector, which
 * rejects names without a card number and a port and fills the record from the entry's own files.
 * A file or folder that cannot be read does not fail the record: it leaves an empty EDID or
 * adapter list, or counts as not connected. The ordering step at the end works on finished records
 * and reads one more file for each.
 */
#include "ddc/linux/DrmConnectors.h"

#include "ddc/linux/BoundedFile.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>
#include <tuple>

namespace lumerest::ddc::linuxlayer {
namespace {

namespace fs = std::filesystem;

// An EDID is 128 bytes per block and at most 256 blocks; anything longer is not one.
constexpr std::size_t kLargestEdid = std::size_t{128} * 256;

// The whole text must be a number: "12" gives 12, while "", "1a", "-1" and a value too large for
// unsigned give none. The end check is what refuses "1a", since from_chars stops at the "a"
// without an error.
std::optional<unsigned> parseNumber(std::string_view text)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// The first line of a sysfs attribute such as "status"; empty when it cannot be read.
std::string readSmallFile(const fs::path& file)
{
    constexpr std::size_t kLargestAttribute = 4096;
    auto read = readBoundedFile(file, kLargestAttribute, true);
    std::string* text = std::get_if<std::string>(&read);
    if (text == nullptr) {
        return {};
    }
    return text->substr(0, text->find('\n'));
}

// An unreadable file and an empty one both give no bytes. A file over the limit is cut to 32768
// bytes, not refused, which still leaves its base block whole.
std::vector<std::uint8_t> readEdid(const fs::path& file)
{
    auto read = readBoundedFile(file, kLargestEdid, true);
    const std::string* text = std::get_if<std::string>(&read);
    if (text == nullptr) {
        return {};
    }
    return {text->begin(), text->end()};
}

// N of an "i2c-N" name.
std::optional<unsigned> adapterNumber(const std::string& name)
{
    constexpr std::string_view prefix = "i2c-";
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    return parseNumber(std::string_view(name).substr(prefix.size()));
}

// "card0-DP-1" → card 0 and "DP-1".
std::optional<std::pair<unsigned, std::string>> splitConnectorName(const std::string& name)
{
    if (!name.starts_with("card")) {
        return std::nullopt;
    }
    const auto dash = name.find('-');
    if (dash == std::string::npos || dash + 1 >= name.size()) {
        return std::nullopt;
    }
    // Only the first dash splits, so the port keeps its own: in "card0-DP-1" it sits at index 5,
    // the one character from index 4 is "0" and the rest is "DP-1".
    const auto card = parseNumber(std::string_view(name).substr(4, dash - 4));
    if (!card) {
        return std::nullopt;
    }
    return std::make_pair(*card, name.substr(dash + 1));
}

// The I2C adapter an AUX entry leads to: the entry itself when it is (or links to) an i2c-N,
// else an i2c-N inside it.
std::vector<unsigned> auxAdapters(const fs::directory_entry& entry)
{
    std::error_code error;
    if (entry.is_symlink(error)) {
        if (const auto number = adapterNumber(fs::read_symlink(entry.path(), error).filename().string())) {
            return {*number};
        }
    }
    // Also reached when the link's target is not an i2c-N name; the iteration then looks inside
    // the folder it links to.
    std::vector<unsigned> numbers;
    for (const auto& child : fs::directory_iterator(entry.path(), error)) {
        if (const auto number = adapterNumber(child.path().filename().string())) {
            numbers.push_back(*number);
        }
    }
    return numbers;
}

std::vector<unsigned> connectorAdapters(const fs::path& connector)
{
    std::vector<unsigned> adapters;
    std::error_code error;
    const fs::path ddcLink = connector / "ddc";
    // symlink_status looks at the link itself, so the target's name counts even where the target
    // cannot be reached.
    if (fs::is_symlink(fs::symlink_status(ddcLink, error))) {
        if (const auto number = adapterNumber(fs::read_symlink(ddcLink, error).filename().string())) {
            adapters.push_back(*number);
        }
    }
    std::vector<unsigned> aux;
    for (const auto& child : fs::directory_iterator(connector, error)) {
        const std::string name = child.path().filename().string();
        if (const auto number = adapterNumber(name)) {
            aux.push_back(*number);
        } else if (name.starts_with("drm_dp_aux")) {
            const auto found = auxAdapters(child);
            aux.insert(aux.end(), found.begin(), found.end());
        }
    }
    // Directory order is unspecified, hence the sort. The search below also drops a number the ddc
    // link already gave: with ddc at 4 and AUX adapters 7, 4 and 5 the result is 4, 5, 7.
    std::sort(aux.begin(), aux.end());
    for (const unsigned number : aux) {
        if (std::find(adapters.begin(), adapters.end(), number) == adapters.end()) {
            adapters.push_back(number);
        }
    }
    return adapters;
}

// Splits a name into text and number runs, so "DP-10" sorts after "DP-2".
std::vector<std::tuple<std::string, unsigned long long>> naturalKey(const std::string& name)
{
    std::vector<std::tuple<std::string, unsigned long long>> key;
    std::size_t index = 0;
    while (index < name.size()) {
        std::string text;
        while (index < name.size() && (name[index] < '0' || name[index] > '9')) {
            text.push_back(name[index++]);
        }
        unsigned long long number = 0;
        // The bound stops before the next multiplication could overflow. Digits left over start a
        // new run with empty text, so the outer loop still reaches the end of the name.
        while (index < name.size() && name[index] >= '0' && name[index] <= '9' &&
               number < std::numeric_limits<unsigned long long>::max() / 10) {
            number = number * 10 + static_cast<unsigned long long>(name[index++] - '0');
        }
        key.emplace_back(std::move(text), number);
    }
    return key;
}

} // namespace

fs::path drmClassFolder(const fs::path& root)
{
    return root / "sys" / "class" / "drm";
}

bool isBuiltInConnectorName(const std::string& portName)
{
    return portName.starts_with("eDP-") || portName.starts_with("LVDS-") || portName.starts_with("DSI-");
}

std::optional<DrmConnector> readDrmConnector(const fs::path& path)
{
    const std::string name = path.filename().string();
    const auto parts = splitConnectorName(name);
    std::error_code error;
    // is_directory follows links, so a linked entry counts, while a plain file in the folder does
    // not.
    if (!parts || !fs::is_directory(path, error)) {
        return std::nullopt;
    }
    DrmConnector connector;
    connector.name = name;
    connector.card = parts->first;
    connector.portName = parts->second;
    connector.path = path;
    connector.connected = readSmallFile(path / "status") == "connected";
    connector.builtIn = isBuiltInConnectorName(connector.portName);
    connector.adapters = connectorAdapters(path);
    connector.edid = readEdid(path / "edid");
    return connector;
}

std::vector<DrmConnector> listDrmConnectors(const fs::path& root)
{
    std::vector<DrmConnector> connectors;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(drmClassFolder(root), error)) {
        if (auto connector = readDrmConnector(entry.path())) {
            connectors.push_back(std::move(*connector));
        }
    }
    const auto idOf = [](const DrmConnector& connector) {
        // A connector without a readable id gets the largest value and so sorts behind those of
        // its card that have one.
        return parseNumber(readSmallFile(connector.path / "connector_id")).value_or(std::numeric_limits<unsigned>::max());
    };
    // Ids are read once, before sorting: reading them inside the comparison would repeat the file
    // access, and an id that changed meanwhile would break the consistent order std::sort
    // requires.
    std::vector<std::pair<unsigned, DrmConnector>> keyed;
    keyed.reserve(connectors.size());
    for (auto& connector : connectors) {
        const unsigned id = idOf(connector);
        keyed.emplace_back(id, std::move(connector));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& left, const auto& right) {
        return std::forward_as_tuple(left.second.card, left.first, naturalKey(left.second.portName)) <
               std::forward_as_tuple(right.second.card, right.first, naturalKey(right.second.portName));
    });
    connectors.clear();
    for (auto& [id, connector] : keyed) {
        connectors.push_back(std::move(connector));
    }
    return connectors;
}

} // namespace lumerest::ddc::linuxlayer
