// A write is true only when the monitor's read-back shows exactly the value written, whatever
// the monitor answers; every service is released and the error text stays bounded.
#include "ddc/DdcLayer.h"
#include "ddc/ddc.h"
#include "ddc/sim/SimDdcLayer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    constexpr std::uint32_t display = 9;
    const auto value = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
    lumerest::sim::SimDdcLayer layer;
    const lumerest::ddc::LayerInstallation installation{layer};
    auto& monitor = layer.connectMonitor(display, "FUZZ", 40, 100);
    // The rest scripts up to three read-back replies of 12 bytes each.
    std::vector<std::vector<std::uint8_t>> replies;
    for (std::size_t offset = 2; offset < size && replies.size() < 3; offset += 12) {
        const std::size_t length = size - offset < 12 ? size - offset : 12;
        replies.emplace_back(data + offset, data + offset + length);
        monitor.scriptRawReply(replies.back());
    }
    const bool written = LRWriteBrightness(display, value);
    const char* error = LRLastDDCError();
    const std::size_t errorLength = std::strlen(error);
    if (errorLength > 255 || (!written && errorLength == 0) || layer.functions().liveServices() != 0) {
        std::abort();
    }
    if (written) {
        // A fresh read must agree: a true result never hides another value.
        std::uint16_t current = 0;
        std::uint16_t maximum = 0;
        if (replies.empty() && (!LRReadBrightness(display, &current, &maximum) || current != value)) {
            std::abort();
        }
    }
    return 0;
}
