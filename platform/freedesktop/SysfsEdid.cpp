#include "platform/freedesktop/SysfsEdid.h"

#include "ddc/linux/BoundedFile.h"

#include <iterator>
#include <system_error>

namespace lumerest::freedesktop {

namespace {

// "card0-HDMI-A-1" → "HDMI-A-1"; empty for an entry that is not a connector.
std::string connectorOf(const std::string& entry)
{
    if (entry.rfind("card", 0) != 0) {
        return {};
    }
    const auto dash = entry.find('-');
    return dash == std::string::npos ? std::string() : entry.substr(dash + 1);
}

// The kernel's type names with a letter suffix ("HDMI-A", "DVI-D") lose it in X's names.
std::string withoutTypeSuffix(const std::string& connector)
{
    const auto last = connector.rfind('-');
    if (last == std::string::npos || last < 2 || connector[last - 2] != '-') {
        return connector;
    }
    return connector.substr(0, last - 2) + connector.substr(last);
}

// The EDID files of the sysfs are small; anything larger is not one.
constexpr std::size_t maximumEdidSize = 32768;

} // namespace

std::optional<std::vector<std::uint8_t>> readConnectorEdid(const std::filesystem::path& drmFolder,
                                                           const std::string& connector)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(drmFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string kernelName = connectorOf(it->path().filename().string());
        if (kernelName.empty() || (kernelName != connector && withoutTypeSuffix(kernelName) != connector)) {
            continue;
        }
        // Without blocking: a hardware root may hold anything in the EDID's place.
        auto read = ddc::linuxlayer::readBoundedFile(it->path() / "edid", maximumEdidSize);
        const std::string* text = std::get_if<std::string>(&read);
        if (text != nullptr && !text->empty()) {
            return std::vector<std::uint8_t>(text->begin(), text->end());
        }
    }
    return std::nullopt;
}

} // namespace lumerest::freedesktop
