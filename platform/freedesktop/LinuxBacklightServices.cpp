/*
 * Reads and sets the brightness of the built-in panel through sysfs, on a scale from 0 to 1. The
 * functions from findGetBrightness() and findSetBrightness() lead to get() and set(), which pick
 * the device afresh with chooseDevice() and convert between that scale and the device's raw range.
 * set() writes through writer_ and turns to logind_ when the file may not be written. Two
 * factories build that logind step, one on QtDBus and one on plain libdbus. Failures go through
 * fail(), which keeps the text in lastError_ and returns a negated errno value.
 */
#include "platform/freedesktop/LinuxBacklightServices.h"

#include "ddc/linux/BoundedFile.h"
#include "ddc/linux/DrmConnectors.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QVariant>
#include <dbus/dbus.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumerest::freedesktop {
namespace {

namespace fs = std::filesystem;

// Lower ranks are preferred.
enum class Rank { builtInConnector, firmware, platform, raw, unknown };

// The first line of a sysfs attribute, read without blocking and at most a page of it, so a
// pipe or an endless device under a hardware root cannot hang or fill the program.
std::optional<std::string> readLine(const fs::path& file, int& error)
{
    constexpr std::size_t kLargestAttribute = 4096;
    auto read = ddc::linuxlayer::readBoundedFile(file, kLargestAttribute, true);
    if (const int* failure = std::get_if<int>(&read)) {
        error = *failure;
        return std::nullopt;
    }
    const std::string& text = std::get<std::string>(read);
    // Without a line break find() gives npos and the whole text is returned. error is written on
    // failure alone.
    return text.substr(0, text.find('\n'));
}

// Takes the leading digits and ignores what follows, so "120 x" gives 120. Empty text, a leading
// space or minus sign, and a value beyond 64 bits give nullopt.
std::optional<std::uint64_t> parseNumber(const std::string& text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

// Looks at the parent folder first and at the type attribute otherwise. For a device that resolves
// to card0-eDP-1/intel_backlight, the parent is card0-eDP-1 and the part after the first dash,
// eDP-1, is tested. A path that cannot be resolved or a type that cannot be read is no error; the
// device just ranks lower.
Rank rankOf(const fs::path& device)
{
    std::error_code error;
    // sysfs links each class entry to its device; a panel's backlight sits below its connector.
    const fs::path real = fs::canonical(device, error);
    if (!error) {
        const std::string parent = real.parent_path().filename().string();
        const auto dash = parent.find('-');
        if (parent.starts_with("card") && dash != std::string::npos &&
            ddc::linuxlayer::isBuiltInConnectorName(parent.substr(dash + 1))) {
            return Rank::builtInConnector;
        }
    }
    int readError = 0;
    const std::string type = readLine(device / "type", readError).value_or("");
    if (type == "firmware") {
        return Rank::firmware;
    }
    if (type == "platform") {
        return Rank::platform;
    }
    if (type == "raw") {
        return Rank::raw;
    }
    return Rank::unknown;
}

} // namespace

LinuxBacklightServices::LinuxBacklightServices(fs::path root, LogindSetter logind, FileWriter writer)
    : root_(std::move(root)), logind_(std::move(logind)), writer_(std::move(writer))
{
}

// The returned function holds its own handle to the connection and blocks for up to timeout. The
// object path session/auto leaves it to logind to find the caller's session.
LinuxBacklightServices::LogindSetter LinuxBacklightServices::logindOn(QDBusConnection systemBus,
                                                                      std::chrono::milliseconds timeout)
{
    const int timeoutMs = static_cast<int>(timeout.count());
    return [bus = std::move(systemBus), timeoutMs](const std::string& device,
                                                   std::uint32_t value) -> std::optional<std::string> {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1/session/auto"),
            QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("SetBrightness"));
        // SetBrightness takes two strings and an unsigned 32-bit number. A value of another
        // integer type would change the signature, and the call would be rejected.
        call << QStringLiteral("backlight") << QString::fromStdString(device) << QVariant::fromValue(value);
        const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, timeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QDBusError error(reply);
            return "logind could not set the backlight: " + error.message().toStdString() + " (" +
                   error.name().toStdString() + ")";
        }
        return std::nullopt;
    };
}

// Makes the same request with libdbus, opening a private connection per call and closing it before
// returning, so it shares no connection with other libdbus users in the process. With busAddress
// it connects there, otherwise to the system bus.
LinuxBacklightServices::LogindSetter
LinuxBacklightServices::logindWithoutQt(std::optional<std::string> busAddress,
                                        std::chrono::milliseconds timeout)
{
    const int timeoutMs = static_cast<int>(timeout.count());
    return [busAddress = std::move(busAddress),
            timeoutMs](const std::string& device, std::uint32_t value) -> std::optional<std::string> {
        DBusError error;
        dbus_error_init(&error);
        // Prefers the reason libdbus put into error and uses the fallback when there is none. It
        // also frees error, so it has to be the last step of a failing path.
        const auto failure = [&error](const std::string& fallback) -> std::optional<std::string> {
            std::string text = "logind could not set the backlight: ";
            text += dbus_error_is_set(&error) != 0 ? std::string(error.message) + " (" + error.name + ")"
                                                   : fallback;
            dbus_error_free(&error);
            return text;
        };
        DBusConnection* connection = nullptr;
        if (busAddress) {
            connection = dbus_connection_open_private(busAddress->c_str(), &error);
            // A connection opened by address must be registered before the bus accepts other
            // messages from it; dbus_bus_get_private() does this itself. When registration fails,
            // the connection is closed here and the null pointer leads to failure() with the
            // reason still in error.
            if (connection != nullptr && dbus_bus_register(connection, &error) == 0) {
                dbus_connection_close(connection);
                dbus_connection_unref(connection);
                connection = nullptr;
            }
        } else {
            connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
        }
        if (connection == nullptr) {
            return failure("no system bus");
        }
        // A bus that goes away must not end the process from inside libdbus.
        dbus_connection_set_exit_on_disconnect(connection, 0);
        DBusMessage* call =
            dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                         "org.freedesktop.login1.Session", "SetBrightness");
        // libdbus takes the address of each argument, so the values need variables of their own.
        const char* subsystem = "backlight";
        const char* name = device.c_str();
        dbus_uint32_t level = value;
        DBusMessage* reply = nullptr;
        if (call != nullptr &&
            dbus_message_append_args(call, DBUS_TYPE_STRING, &subsystem, DBUS_TYPE_STRING, &name,
                                     DBUS_TYPE_UINT32, &level, DBUS_TYPE_INVALID) != 0) {
            // An error reply from logind also comes back as null with error filled in, so the one
            // null test below covers refusals and timeouts alike.
            reply = dbus_connection_send_with_reply_and_block(connection, call, timeoutMs, &error);
        }
        if (call != nullptr) {
            dbus_message_unref(call);
        }
        // libdbus requires a private connection to be closed before its last reference is dropped.
        // The reply has its own reference and stays valid.
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        if (reply == nullptr) {
            return failure("out of memory");
        }
        dbus_message_unref(reply);
        return std::nullopt;
    };
}

// Returns 0 or an errno value. The file must exist, as O_CREAT is not given. O_NOFOLLOW rejects a
// symbolic link as the last part of the path with ELOOP, while linked folders on the way, such as
// sysfs class entries, still work.
int LinuxBacklightServices::writeFile(const fs::path& file, std::string_view text)
{
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        return errno;
    }
    // sysfs takes each write as a complete value, so a short count is reported as EIO and not
    // continued. errno is saved at once because close() can change it.
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    const int writeError = written < 0 ? errno : (static_cast<std::size_t>(written) == text.size() ? 0 : EIO);
    // sysfs reports a refused value at write or at close.
    const int closeError = ::close(descriptor) < 0 ? errno : 0;
    return writeError != 0 ? writeError : closeError;
}

// Rounds to the nearest step, halves upward: level 0.5 with maximum 937 gives 468.5 and so 469.
// NaN is handled first because it would slip through both range tests, and converting it to an
// integer is undefined. Those tests keep negative and too large values away from the conversion
// too.
std::uint64_t LinuxBacklightServices::rawLevel(float level, std::uint64_t maximum)
{
    if (std::isnan(level)) {
        return 0;
    }
    const double scaled = std::round(static_cast<double>(level) * static_cast<double>(maximum));
    if (scaled <= 0) {
        return 0;
    }
    if (scaled >= static_cast<double>(maximum)) {
        return maximum;
    }
    return static_cast<std::uint64_t>(scaled);
}

// The returned function uses this object and must not be called once it is gone; the same holds
// for findSetBrightness().
platform::BacklightServices::GetBrightness LinuxBacklightServices::findGetBrightness()
{
    // One built-in panel: the display identifier only says that it is the built-in one.
    return [this](DisplayID, float& level) { return get(level); };
}

platform::BacklightServices::SetBrightness LinuxBacklightServices::findSetBrightness()
{
    return [this](DisplayID, float level) { return set(level); };
}

// Scans the folder on each call, so a device that appears or goes is noticed. A missing folder
// gives an empty iteration instead of an exception and ends as nullopt.
std::optional<BacklightDevice> LinuxBacklightServices::chooseDevice() const
{
    std::error_code error;
    std::vector<std::pair<Rank, BacklightDevice>> candidates;
    for (const auto& entry : fs::directory_iterator(root_ / "sys/class/backlight", error)) {
        int readError = 0;
        const auto maximum = readLine(entry.path() / "max_brightness", readError);
        const auto value = maximum ? parseNumber(*maximum) : std::nullopt;
        // A zero maximum is skipped because get() divides by it.
        if (!value || *value == 0) {
            continue;
        }
        candidates.push_back({rankOf(entry.path()), {entry.path().filename().string(), entry.path(), *value}});
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    // Folder order is unspecified, so equal ranks are settled by name to keep the choice stable. A
    // firmware acpi_video0 comes before a raw intel_backlight, unless the latter sits below a
    // built-in connector.
    std::sort(candidates.begin(), candidates.end(), [](const auto& left, const auto& right) {
        return std::tie(left.first, left.second.name) < std::tie(right.first, right.second.name);
    });
    return candidates.front().second;
}

// Negates the errno value, so ENODEV, 19 on Linux, becomes -19. get() and set() do not clear the
// text on success, so it describes the latest failure.
platform::BacklightStatus LinuxBacklightServices::fail(int error, std::string text)
{
    lastError_ = std::move(text);
    return -error;
}

// Writes level on success alone. A raw value of 300 with a maximum of 1200 gives 0.25.
platform::BacklightStatus LinuxBacklightServices::get(float& level)
{
    const std::optional<BacklightDevice> device = chooseDevice();
    if (!device) {
        return fail(ENODEV, (root_ / "sys/class/backlight").string() + ": no backlight device");
    }
    const fs::path file = device->path / "brightness";
    int error = 0;
    const auto text = readLine(file, error);
    if (!text) {
        return fail(error, file.string() + ": " + std::strerror(error));
    }
    const auto value = parseNumber(*text);
    if (!value) {
        return fail(EINVAL, file.string() + ": not a number");
    }
    level = static_cast<float>(static_cast<double>(*value) / static_cast<double>(device->maxBrightness));
    return platform::kBacklightSuccess;
}

platform::BacklightStatus LinuxBacklightServices::set(float level)
{
    const std::optional<BacklightDevice> device = chooseDevice();
    if (!device) {
        return fail(ENODEV, (root_ / "sys/class/backlight").string() + ": no backlight device");
    }
    const std::uint64_t value = rawLevel(level, device->maxBrightness);
    const fs::path file = device->path / "brightness";
    // With a maximum of 1200, level 0.25 is written as 300 and a line break.
    const int error = writer_(file, std::to_string(value) + "\n");
    if (error == 0) {
        return platform::kBacklightSuccess;
    }
    // The file belongs to root; logind lets the user of the session set it instead.
    if ((error == EACCES || error == EPERM || error == EROFS) && logind_) {
        // The logind argument has 32 bits, so a larger raw value is capped; a bare cast would wrap
        // it to an unrelated brightness.
        const auto clamped = static_cast<std::uint32_t>(std::min<std::uint64_t>(value, UINT32_MAX));
        if (auto logindError = logind_(device->name, clamped)) {
            // The status is EACCES whichever of the three errors the file gave; the text keeps
            // both that error and logind's reason.
            return fail(EACCES, file.string() + ": " + std::strerror(error) + "; " + *logindError);
        }
        return platform::kBacklightSuccess;
    }
    return fail(error, file.string() + ": " + std::strerror(error));
}

} // namespace lumerest::freedesktop
