// A /sys/class/backlight folder generated from the input (device types, brightness and maximum
// files with any text, devices linked below the built-in connector): the reader never crashes,
// chooses deterministically, and a level it reports is the finite ratio brightness / maximum;
// a level it writes back is round(level × maximum) within 0…maximum. The folder lives in memory.
#include "platform/freedesktop/LinuxBacklightServices.h"

#include "ScratchFolder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using lumerest::freedesktop::LinuxBacklightServices;

const fs::path& root()
{
    static const lumerest::fuzz::ScratchFolder folder("backlight");
    return folder.path();
}

void write(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary) << text;
}

std::string number(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return std::to_string(input.ConsumeIntegral<std::uint32_t>()) + "\n";
    case 1:
        return std::to_string(input.ConsumeIntegralInRange<std::uint64_t>(0, 100));
    case 2:
        return std::to_string(input.ConsumeIntegral<std::uint64_t>());
    default:
        return input.ConsumeRandomLengthString(24);
    }
}

std::optional<std::uint64_t> readNumber(const fs::path& file)
{
    std::ifstream in(file);
    std::uint64_t value = 0;
    if (in >> value) {
        return value;
    }
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::error_code ignored;
    fs::remove_all(root(), ignored);
    const fs::path backlight = root() / "sys" / "class" / "backlight";
    fs::create_directories(backlight);
    static const std::array<const char*, 5> types = {"firmware", "platform", "raw", "firmware\n", "bogus"};
    const int count = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i) {
        const std::string name = "bl" + std::to_string(i);
        fs::path device = backlight / name;
        if (input.ConsumeBool()) {
            // Below the built-in connector, linked from the class folder as sysfs does.
            const fs::path connector = root() / "sys" / "devices" / "card0" / "card0-eDP-1";
            fs::create_directories(connector / name, ignored);
            fs::create_directories(root() / "sys" / "class" / "drm", ignored);
            fs::create_directory_symlink("../../devices/card0/card0-eDP-1", root() / "sys/class/drm/card0-eDP-1",
                                         ignored);
            write(connector / "status", "connected\n");
            fs::create_directory_symlink(connector / name, device, ignored);
            device = connector / name;
        } else {
            fs::create_directories(device, ignored);
        }
        write(device / "type", types[input.ConsumeIntegralInRange<std::size_t>(0, types.size() - 1)]);
        if (input.ConsumeBool()) {
            write(device / "brightness", number(input));
        }
        if (input.ConsumeBool()) {
            write(device / "max_brightness", number(input));
        }
    }

    std::optional<std::uint64_t> written;
    std::optional<std::uint64_t> sentToLogind;
    LinuxBacklightServices services(
        root(),
        [&](const std::string& /*device*/, std::uint32_t value) -> std::optional<std::string> {
            sentToLogind = value;
            return std::nullopt;
        },
        [&](const fs::path& /*file*/, std::string_view text) {
            std::uint64_t value = 0;
            if (std::sscanf(std::string(text).c_str(), "%lu", &value) != 1) {
                std::abort(); // only numbers are ever written
            }
            written = value;
            return 0;
        });

    const auto chosen = services.chooseDevice();
    const auto again = services.chooseDevice();
    if (chosen.has_value() != again.has_value() || (chosen && !(*chosen == *again))) {
        std::abort();
    }
    float level = -1;
    const auto get = services.findGetBrightness();
    const auto status = get ? get(1, level) : -1;
    if (status == 0) {
        const auto brightness = chosen ? readNumber(chosen->path / "brightness") : std::nullopt;
        // A brightness above the maximum reads as a level above 1; the controller refuses it.
        const double ratio =
            brightness && chosen && chosen->maxBrightness != 0
                ? static_cast<double>(*brightness) / static_cast<double>(chosen->maxBrightness)
                : -1;
        // Within single precision of the exact ratio.
        if (ratio < 0 || !std::isfinite(level) || level < 0 ||
            std::fabs(static_cast<double>(level) - ratio) > 1e-6 * std::max(1.0, ratio)) {
            std::abort();
        }
    } else if (status > 0 || services.lastError().empty()) {
        std::abort(); // failures are negative and say why
    }

    const float target = input.ConsumeFloatingPointInRange<float>(0.0F, 1.0F);
    const auto set = services.findSetBrightness();
    if (set && set(1, target) == 0 && chosen) {
        const auto value = written ? written : sentToLogind;
        if (!value || *value > chosen->maxBrightness ||
            *value != LinuxBacklightServices::rawLevel(target, chosen->maxBrightness)) {
            std::abort();
        }
    }
    return 0;
}
