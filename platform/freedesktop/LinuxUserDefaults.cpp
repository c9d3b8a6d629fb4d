#include "platform/freedesktop/LinuxUserDefaults.h"

#include "platform/freedesktop/AtomicFile.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace lumerest::freedesktop {

namespace {

using nlohmann::json;

// Tells the file apart from any other JSON a user might have put in its place.
constexpr const char* formatName = "Lumerest user defaults";

constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

template <class T, class Values> std::optional<T> typed(const Values& values, const std::string& key)
{
    const auto it = values.find(key);
    if (it == values.end()) {
        return std::nullopt;
    }
    if (const T* value = std::get_if<T>(&it->second)) {
        return *value;
    }
    return std::nullopt;
}

// The whole file, or the system's text when it cannot be read; nothing at all when it is missing.
std::variant<std::monostate, std::string, int> readFile(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? std::variant<std::monostate, std::string, int>(std::monostate{})
                               : std::variant<std::monostate, std::string, int>(errno);
    }
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::string utcStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d-%H%M%S", &parts);
    return std::string(text.data(), length);
}

std::string quoted(const std::filesystem::path& path)
{
    return "“" + path.string() + "”";
}

} // namespace

LinuxUserDefaults::LinuxUserDefaults(std::filesystem::path file) : file_(std::move(file))
{
    load();
}

std::filesystem::path LinuxUserDefaults::defaultLocation()
{
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        config = std::filesystem::path(home) / ".config";
    } else {
        config = std::filesystem::path(".config");
    }
    return config / "lumerest" / "defaults.json";
}

void LinuxUserDefaults::load()
{
    auto read = readFile(file_);
    if (std::holds_alternative<std::monostate>(read)) {
        return;
    }
    if (const int* error = std::get_if<int>(&read)) {
        moveAside(AtomicFile::systemText(*error));
        return;
    }
    json others = json::object();
    auto parsed = parse(std::get<std::string>(read), others);
    if (const std::string* problem = std::get_if<std::string>(&parsed)) {
        moveAside(*problem);
        return;
    }
    values_ = std::move(std::get<Values>(parsed));
    otherMembers_ = std::move(others);
}

void LinuxUserDefaults::moveAside(const std::string& reason)
{
    const std::string stamp = utcStamp();
    std::optional<std::string> error;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::filesystem::path target = file_;
        target += ".broken-" + stamp + (attempt == 1 ? "" : "-" + std::to_string(attempt));
        error = AtomicFile::renameNoReplace(file_, target);
        if (!error) {
            loadProblem_ = "Lumerest couldn’t use its settings file (" + reason +
                           "), so it started with default settings and moved the file to " + quoted(target) +
                           ".";
            return;
        }
        if (error != AtomicFile::systemText(EEXIST)) {
            break;
        }
    }
    loadProblem_ = "Lumerest couldn’t use its settings file " + quoted(file_) + " (" + reason +
                   ") nor move it aside (" + error.value_or("") +
                   "), so it started with default settings and won’t save any until that file is "
                   "moved or removed.";
    writeBlocker_ = loadProblem_;
}

std::variant<LinuxUserDefaults::Values, std::string> LinuxUserDefaults::parse(const std::string& text,
                                                                              json& otherMembers)
{
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        return std::string("it is not valid JSON");
    }
    if (!document.is_object() || document.value("format", json()) != formatName) {
        return std::string("it is not a Lumerest settings file");
    }
    const json& version = document.value("version", json());
    if (!version.is_number_integer() || version.get<std::int64_t>() < 1) {
        return std::string("its format version is missing or invalid");
    }
    if (version.get<std::int64_t>() > formatVersion) {
        return "it was written in format " + version.dump() + " by a newer Lumerest";
    }
    const auto valuesMember = document.find("values");
    if (valuesMember == document.end() || !valuesMember->is_object()) {
        return std::string("it has no list of values");
    }
    Values values;
    for (const auto& [key, entry] : valuesMember->items()) {
        const std::string where = "the value “" + key + "”";
        if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string() ||
            !entry.contains("value")) {
            return where + " has no type or no value";
        }
        const std::string type = entry["type"].get<std::string>();
        const json& value = entry["value"];
        if (type == "data") {
            std::optional<Data> bytes =
                value.is_string() ? decodeBase64(value.get<std::string>()) : std::nullopt;
            if (!bytes) {
                return where + " is not valid base64 data";
            }
            values.emplace(key, std::move(*bytes));
        } else if (type == "number") {
            if (!value.is_number()) {
                return where + " is not a number";
            }
            values.emplace(key, value.get<double>());
        } else if (type == "dictionary") {
            if (!value.is_object()) {
                return where + " is not a dictionary";
            }
            NumberDictionary dictionary;
            for (const auto& [name, number] : value.items()) {
                if (!number.is_number()) {
                    return where + " holds something other than a number";
                }
                dictionary.emplace(name, number.get<double>());
            }
            values.emplace(key, std::move(dictionary));
        } else {
            values.emplace(key, Unknown{entry});
        }
    }
    otherMembers = json::object();
    for (const auto& [name, member] : document.items()) {
        if (name != "format" && name != "version" && name != "values") {
            otherMembers[name] = member;
        }
    }
    return values;
}

std::optional<LinuxUserDefaults::Data> LinuxUserDefaults::data(const std::string& key) const
{
    return typed<Data>(values_, key);
}

std::optional<double> LinuxUserDefaults::number(const std::string& key) const
{
    return typed<double>(values_, key);
}

std::optional<LinuxUserDefaults::NumberDictionary> LinuxUserDefaults::dictionary(const std::string& key) const
{
    return typed<NumberDictionary>(values_, key);
}

std::optional<platform::UserDefaultsError> LinuxUserDefaults::setData(const std::string& key,
                                                                      const Data& value)
{
    return write(key, Value(value));
}

std::optional<platform::UserDefaultsError> LinuxUserDefaults::setNumber(const std::string& key, double value)
{
    if (!std::isfinite(value)) {
        return platform::UserDefaultsError{"Lumerest can’t save “" + key + "” because its value (" +
                                           std::to_string(value) + ") is not a finite number."};
    }
    return write(key, Value(value));
}

std::optional<platform::UserDefaultsError> LinuxUserDefaults::setDictionary(const std::string& key,
                                                                            const NumberDictionary& value)
{
    for (const auto& [name, number] : value) {
        if (!std::isfinite(number)) {
            std::string text = "Lumerest can’t save “" + key + "” because its entry “";
            text += name;
            text += "” (" + std::to_string(number) + ") is not a finite number.";
            return platform::UserDefaultsError{text};
        }
    }
    return write(key, Value(value));
}

std::optional<platform::UserDefaultsError> LinuxUserDefaults::remove(const std::string& key)
{
    if (values_.find(key) == values_.end()) {
        return std::nullopt;
    }
    return write(key, std::nullopt);
}

std::optional<platform::UserDefaultsError> LinuxUserDefaults::failure(const std::string& why) const
{
    return platform::UserDefaultsError{"Couldn’t save the settings to " + quoted(file_) + ": " + why + "."};
}

std::optional<platform::UserDefaultsError> LinuxUserDefaults::write(const std::string& key,
                                                                    std::optional<Value> value)
{
    if (writeBlocker_) {
        return platform::UserDefaultsError{*writeBlocker_};
    }
    Values next = values_;
    if (value) {
        next.insert_or_assign(key, std::move(*value));
    } else {
        next.erase(key);
    }

    json document = otherMembers_;
    document["format"] = formatName;
    document["version"] = formatVersion;
    json entries = json::object();
    for (const auto& [name, stored] : next) {
        if (const auto* bytes = std::get_if<Data>(&stored)) {
            entries[name] = {{"type", "data"}, {"value", encodeBase64(*bytes)}};
        } else if (const auto* number = std::get_if<double>(&stored)) {
            entries[name] = {{"type", "number"}, {"value", *number}};
        } else if (const auto* dictionary = std::get_if<NumberDictionary>(&stored)) {
            entries[name] = {{"type", "dictionary"}, {"value", json(*dictionary)}};
        } else {
            entries[name] = std::get<Unknown>(stored).entry;
        }
    }
    document["values"] = std::move(entries);

    std::string text;
    try {
        text = document.dump(2) + "\n";
    } catch (const json::exception&) {
        // Only text that is not UTF-8 can fail here; JSON has no way to hold it.
        return platform::UserDefaultsError{"Lumerest can’t save “" + key +
                                           "” because a name in it is not valid UTF-8 text."};
    }
    if (auto error = AtomicFile::createFolders(file_.parent_path(), 0700)) {
        return failure(*error);
    }
    if (auto error = AtomicFile::replace(file_, text, 0600)) {
        return failure(*error);
    }
    values_ = std::move(next);
    return std::nullopt;
}

std::string LinuxUserDefaults::encodeBase64(const Data& bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16U) | (std::uint32_t{bytes[i + 1]} << 8U) |
                                    std::uint32_t{bytes[i + 2]};
        text += base64Alphabet[(group >> 18U) & 63U];
        text += base64Alphabet[(group >> 12U) & 63U];
        text += base64Alphabet[(group >> 6U) & 63U];
        text += base64Alphabet[group & 63U];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16U;
        if (rest == 2) {
            group |= std::uint32_t{bytes[i + 1]} << 8U;
        }
        text += base64Alphabet[(group >> 18U) & 63U];
        text += base64Alphabet[(group >> 12U) & 63U];
        text += rest == 2 ? base64Alphabet[(group >> 6U) & 63U] : '=';
        text += '=';
    }
    return text;
}

std::optional<LinuxUserDefaults::Data> LinuxUserDefaults::decodeBase64(const std::string& text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    Data bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=' && last && j >= 2) {
                ++padding;
                group <<= 6U;
                continue;
            }
            const auto at = base64Alphabet.find(c);
            if (at == std::string_view::npos || padding > 0) {
                return std::nullopt;
            }
            group = (group << 6U) | static_cast<std::uint32_t>(at);
        }
        // Bits under the padding must be zero, so every text has exactly one decoding.
        if ((padding == 1 && (group & 0xFFU) != 0) || (padding == 2 && (group & 0xFFFFU) != 0)) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16U));
        if (padding < 2) {
            bytes.push_back(static_cast<std::uint8_t>((group >> 8U) & 0xFFU));
        }
        if (padding < 1) {
            bytes.push_back(static_cast<std::uint8_t>(group & 0xFFU));
        }
    }
    return bytes;
}

} // namespace lumerest::freedesktop
