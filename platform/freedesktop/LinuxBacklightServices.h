#pragma once

#include "platform/BacklightServices.h"

#include <QDBusConnection>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lumerest::freedesktop {

// One backlight under /sys/class/backlight.
struct BacklightDevice {
    std::string name;           // "intel_backlight"
    std::filesystem::path path; // <root>/sys/class/backlight/intel_backlight
    std::uint64_t maxBrightness = 0;

    friend bool operator==(const BacklightDevice&, const BacklightDevice&) = default;
};

// The built-in panel's backlight through the kernel's backlight class, under a root folder ("/"
// normally). The device is chosen afresh at every call: the one sysfs links to the built-in
// connector (…/card0-eDP-1/intel_backlight), else a "firmware" device, else "platform", else
// "raw" (its `type` file), the first by name within each. Level = brightness / max_brightness.
// A level is written as round(level × max_brightness) in double precision, clamped to
// 0…max_brightness, to the `brightness` file where we may write it, else through logind's
// Session.SetBrightness on the system bus (which lets a user set their own session's
// backlight). Statuses are negative errno values (ENODEV: no backlight at all); the system's
// text for the latest failure is in lastError().
class LinuxBacklightServices final : public platform::BacklightServices {
public:
    // Sets a backlight through logind; the error text, or none on success.
    using LogindSetter = std::function<std::optional<std::string>(const std::string& device, std::uint32_t value)>;
    // Writes text to a sysfs file; 0 or the errno value.
    using FileWriter = std::function<int(const std::filesystem::path& file, std::string_view text)>;

    static constexpr std::chrono::milliseconds defaultTimeout{3000};

    LinuxBacklightServices(std::filesystem::path root, LogindSetter logind, FileWriter writer = writeFile);

    // logind's org.freedesktop.login1.Session.SetBrightness("backlight", device, value) for the
    // caller's own session (…/session/auto), bounded by `timeout`.
    [[nodiscard]] static LogindSetter logindOn(QDBusConnection systemBus,
                                               std::chrono::milliseconds timeout = defaultTimeout);
    // The same call over a libdbus connection of its own, opened for each call to the bus at
    // `busAddress` (none: the system bus), synchronous on the calling thread and bounded by
    // `timeout`. Needs no Qt D-Bus thread, so it works while the process ends through exit(),
    // where Qt D-Bus calls fail at once.
    [[nodiscard]] static LogindSetter logindWithoutQt(std::optional<std::string> busAddress = std::nullopt,
                                                      std::chrono::milliseconds timeout = defaultTimeout);
    // open, write, close; the errno value of the first step that fails.
    [[nodiscard]] static int writeFile(const std::filesystem::path& file, std::string_view text);
    // round(level × maximum) in double precision within 0…maximum; 0 for a level that is not a number.
    [[nodiscard]] static std::uint64_t rawLevel(float level, std::uint64_t maximum);

    [[nodiscard]] GetBrightness findGetBrightness() override;
    [[nodiscard]] SetBrightness findSetBrightness() override;

    // Used for writes the `brightness` file refuses from now on.
    void setLogind(LogindSetter logind) { logind_ = std::move(logind); }

    // The device the next call would use; none when there is no usable one.
    [[nodiscard]] std::optional<BacklightDevice> chooseDevice() const;
    // What went wrong in the latest failed call, in the system's words.
    [[nodiscard]] const std::string& lastError() const { return lastError_; }

private:
    platform::BacklightStatus get(float& level);
    platform::BacklightStatus set(float level);
    platform::BacklightStatus fail(int error, std::string text);

    std::filesystem::path root_;
    LogindSetter logind_;
    FileWriter writer_;
    std::string lastError_;
};

} // namespace lumerest::freedesktop
