// Whatever a monitor sends back, a read must not crash or overrun, must leave its outputs alone
// unless it succeeds, and must release every service it opened.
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
    constexpr std::uint32_t display = 7;
    constexpr std::uint16_t untouched = 0xBEEF;
    lumerest::sim::SimDdcLayer layer;
    const lumerest::ddc::LayerInstallation installation{layer};
    auto& monitor = layer.connectMonitor(display, "FUZZ");
    // Up to three replies, 12 bytes each, straight from the input.
    for (std::size_t offset = 0; offset < size && offset < 36; offset += 12) {
        const std::size_t length = size - offset < 12 ? size - offset : 12;
        monitor.scriptRawReply(std::vector<std::uint8_t>(data + offset, data + offset + length));
    }
    std::uint16_t current = untouched;
    std::uint16_t maximum = untouched;
    const bool read = LRReadBrightness(display, &current, &maximum);
    const char* error = LRLastDDCError();
    if (std::strlen(error) > 255 || (!read && (current != untouched || maximum != untouched)) ||
        (read && current > maximum) || layer.functions().liveServices() != 0) {
        std::abort();
    }
    return 0;
}
