#include "platform/freedesktop/LinuxUserDefaults.h"

#include "platform/freedesktop/AtomicFile.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace lumerest::freedesktop {

namespace {

using nlohmann::json;

// Tells the file apart from any other JSON a user might have put in its place.
constexpr const char* formatName = "Lumerest user defaults";

// A missing key and a value stored under another type both give an empty result, so asking for a
// number where data is stored is not an error.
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

// What was found at the settings path.
struct Missing {};
struct NotAFile {
    // What it is instead, in words: "a named pipe".
    std::string what;
};
using FileRead = std::variant<Missing, NotAFile, int, std::string>;

std::string kindOf(mode_t mode)
{
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    return "not a plain file";
}

// The whole file (at most `limit` + 1 bytes of it), the errno value when it cannot be read, or
// what stands in its place. Opened without blocking, so a named pipe or a device cannot hang
// the start; anything but a plain file is not read at all.
FileRead readFile(const std::filesystem::path& file, std::size_t limit)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        // A link that leads nowhere also gives ENOENT and counts as missing; another failure, such
        // as a denied permission, keeps its errno for the message.
        return errno == ENOENT ? FileRead(Missing{}) : FileRead(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return NotAFile{kindOf(info.st_mode)};
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return errno == ENOENT ? FileRead(Missing{}) : FileRead(errno);
    }
    // It may have been swapped since the look above.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const mode_t mode = info.st_mode;
        ::close(fd);
        return NotAFile{kindOf(mode)};
    }
    std::string text;
    std::array<char, 65536> buffer{};
    while (text.size() <= limit) {
        // Asking for one byte past the limit tells a file of exactly that size from a larger one:
        // with 1048576 bytes read, want is 1. It is at least 1 inside the loop, so a read of 0
        // means the end of the file.
        const std::size_t want = std::min(buffer.size(), limit + 1 - text.size());
        const ssize_t got = ::read(fd, buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Saved first, because close may overwrite errno.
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

// Thrown from the parser's callback to stop at the first container nested too deeply.
struct TooDeep {};

// Finds where a number too large for a double stopped the parser, and its text.
class OverflowFinder final : public nlohmann::json_sax<json> {
public:
    bool null() override { return true; }
    bool boolean(bool /*value*/) override { return true; }
    bool number_integer(number_integer_t /*value*/) override { return true; }
    bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
    bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
    bool string(string_t& /*value*/) override { return true; }
    bool binary(binary_t& /*value*/) override { return true; }
    bool start_object(std::size_t /*elements*/) override { return true; }
    bool key(string_t& /*value*/) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t /*elements*/) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t at, const std::string& lastToken,
                     const nlohmann::detail::exception& error) override
    {
        // 406: "number overflow parsing"; every other error is a file that is not JSON.
        constexpr int numberOverflow = 406;
        // For other errors position stays empty, which parse takes to mean that the text is not
        // JSON.
        if (error.id == numberOverflow) {
            position = at;
            token = lastToken;
        }
        return false;
    }

    std::optional<std::size_t> position;
    std::string token;
};

// More numbers too large than this and the file is not worth reading value by value.
constexpr std::size_t maximumOverflows = 64;

// Fixed width with the largest unit first, so dated names sort by time, and 17 characters fit the
// buffer. Two calls in the same second give the same stamp, which is why the callers add a number.
std::string utcStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d-%H%M%S", &parts);
    return std::string(text.data(), length);
}

// Holds the settings' advisory lock while it lives: an exclusive flock() on a hidden file beside
// the settings file (the settings file itself is replaced by a rename, so its own inode cannot
// carry a lock across writes). Every copy of Lumerest takes it around reading, merging and
// replacing the file.
class SettingsLock {
public:
    explicit SettingsLock(const std::filesystem::path& file)
    {
        auto resolved = AtomicFile::resolveLinks(file);
        const auto* target = std::get_if<std::filesystem::path>(&resolved);
        std::filesystem::path lockFile = target != nullptr ? *target : file;
        lockFile.replace_filename("." + lockFile.filename().string() + ".lock");
        fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0) {
            return; // a folder that refuses it refuses the save as well, which says so
        }
        // Bounded: a copy stuck while holding it (a hung network home) must not stop this one
        // from saving a level it is about to dim.
        constexpr auto patience = std::chrono::seconds(2);
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= giveUp) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;
    ~SettingsLock()
    {
        if (fd_ >= 0) {
            ::close(fd_); // releases the lock
        }
    }

private:
    int fd_ = -1;
};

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
    // With XDG_CONFIG_HOME set to conf and HOME to /home/user, the relative value is passed over
    // and the result is /home/user/.config/lumerest/defaults.json.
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
    auto read = readFile(file_, maximumFileSize);
    if (std::holds_alternative<Missing>(read)) {
        return;
    }
    if (const auto* other = std::get_if<NotAFile>(&read)) {
        // Renaming it could break whatever made it; saving over it would destroy it.
        loadProblem_ = "Lumerest couldn’t use its settings file " + quoted(file_) + " because it is " +
                       other->what + ", so it started with default settings and won’t save any until that " +
                       "is moved or removed.";
        writeBlocker_ = loadProblem_;
        return;
    }
    if (const int* error = std::get_if<int>(&read)) {
        moveAside(AtomicFile::systemText(*error));
        return;
    }
    const std::string& text = std::get<std::string>(read);
    if (text.size() > maximumFileSize) {
        moveAside("it is larger than " + std::to_string(maximumFileSize / 1024) + " KiB");
        return;
    }
    auto parsed = parse(text);
    if (const std::string* problem = std::get_if<std::string>(&parsed)) {
        moveAside(*problem);
        return;
    }
    Parsed& usable = std::get<Parsed>(parsed);
    values_ = std::move(usable.values);
    own_ = values_;
    otherMembers_ = std::move(usable.otherMembers);
    if (!usable.dropped.empty()) {
        keepCopyWithout(text, usable.dropped);
    }
}

// The list of dropped items must not be empty. The copy has to exist before save replaces the
// file, because the file is the last place that holds the unusable values.
void LinuxUserDefaults::keepCopyWithout(const std::string& text, const std::vector<std::string>& dropped)
{
    std::string which;
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        if (i > 0) {
            which += i + 1 == dropped.size() ? " and " : ", ";
        }
        which += dropped[i];
    }
    auto copy = writeDatedCopy(text);
    if (const auto* target = std::get_if<std::filesystem::path>(&copy)) {
        loadProblem_ = "Lumerest couldn’t use " + which + " of its settings file, so it left " +
                       (dropped.size() == 1 ? "it" : "them") +
                       " out, kept the others and copied the file as it was to " + quoted(*target) + ".";
        // Written once without the unusable values, so the next start finds a clean file.
        static_cast<void>(save(values_));
        return;
    }
    // Saving now would lose the unusable values for good, and a copy could not be made.
    loadProblem_ = "Lumerest couldn’t use " + which + " of its settings file " + quoted(file_) +
                   " nor keep a copy of it (" + std::get<std::string>(copy) +
                   "), so it left them out and won’t save any settings until that file is moved or removed.";
    writeBlocker_ = loadProblem_;
}

// Tries defaults.json.broken-STAMP, then the same name with -2, -3 and so on up to -100, so that
// copies made in the same second get names of their own.
std::variant<std::filesystem::path, std::string>
LinuxUserDefaults::writeDatedCopy(const std::string& text) const
{
    const std::string stamp = utcStamp();
    std::optional<std::string> error;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::filesystem::path target = file_;
        target += ".broken-" + stamp + (attempt == 1 ? "" : "-" + std::to_string(attempt));
        error = AtomicFile::createNew(target, text, 0600);
        if (!error) {
            return target;
        }
        // AtomicFile reports errors as text, so the comparison is by text. A taken name is worth
        // another try; another kind of error would most likely meet the next name as well.
        if (error != AtomicFile::systemText(EEXIST)) {
            break;
        }
    }
    return error.value_or("");
}

// Reads the file from disk again instead of writing out values_, so the copy shows the file as it
// stands now, unusable parts included. The loaded values, loadProblem_ and writeBlocker_ are left
// alone.
std::optional<platform::UserDefaultsCopy> LinuxUserDefaults::keepCopy()
{
    auto read = readFile(file_, maximumFileSize);
    const std::string* text = std::get_if<std::string>(&read);
    if (text == nullptr) {
        return std::nullopt; // missing, or nothing a copy could be made of
    }
    auto copy = writeDatedCopy(*text);
    if (const auto* target = std::get_if<std::filesystem::path>(&copy)) {
        return platform::UserDefaultsCopy{true, "The settings file as it was is copied to " +
                                                    quoted(*target) + "."};
    }
    return platform::UserDefaultsCopy{false, "No copy of the settings file could be kept (" +
                                                 std::get<std::string>(copy) + ")."};
}

// On success writeBlocker_ stays empty and the next write can create a new file under the old
// name. If the move fails, the blocker is set, since a save would replace the one remaining
// original.
void LinuxUserDefaults::moveAside(const std::string& reason)
{
    // Through a link, the file it leads to is moved, so the next save fills the link again.
    auto resolved = AtomicFile::resolveLinks(file_);
    const std::filesystem::path* broken = std::get_if<std::filesystem::path>(&resolved);
    const std::filesystem::path& moved = broken != nullptr ? *broken : file_;
    const std::string stamp = utcStamp();
    std::optional<std::string> error;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        std::filesystem::path target = moved;
        target += ".broken-" + stamp + (attempt == 1 ? "" : "-" + std::to_string(attempt));
        // Refusing to replace protects a broken file set aside earlier in the same second.
        error = AtomicFile::renameNoReplace(moved, target);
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

// Works in three steps: text to JSON with numbers that are too large nulled, checks on the outer
// members, then the entries one by one. It is static, so a refused text leaves the object as it
// was. A returned reason starts with "it" or "its" because moveAside puts it in brackets after
// "its settings file".
std::variant<LinuxUserDefaults::Parsed, std::string> LinuxUserDefaults::parse(const std::string& text)
{
    // A number too large for a double makes the parser refuse the whole text; each one is read
    // as null instead (and named), so it costs only its own value.
    std::string readable = text;
    std::vector<std::string> overflowed;
    json document;
    for (;;) {
        try {
            document = json::parse(
                readable,
                [](int depth, json::parse_event_t event, const json&) {
                    // The outermost object has depth 0, so the 64th level has depth 63 and passes
                    // while the 65th is refused. Throwing is needed because returning false would
                    // merely leave out that container and parse on.
                    if ((event == json::parse_event_t::object_start ||
                         event == json::parse_event_t::array_start) &&
                        depth >= maximumNesting) {
                        throw TooDeep{};
                    }
                    return true;
                },
                false);
        } catch (const TooDeep&) {
            return "it is nested more than " + std::to_string(maximumNesting) + " levels deep";
        }
        if (!document.is_discarded()) {
            break;
        }
        OverflowFinder finder;
        static_cast<void>(json::sax_parse(readable, &finder));
        // Searching backwards from the reported position finds the token that ended the parse, not
        // an equal one later on. The text {"a":1e999} gives start 5 and becomes {"a":null}.
        const std::size_t start =
            finder.position ? readable.rfind(finder.token, *finder.position) : std::string::npos;
        // Each such number costs another round over the whole text, so after 64 replacements the
        // next one ends the attempt.
        if (start == std::string::npos || finder.token.empty() || overflowed.size() >= maximumOverflows) {
            return std::string("it is not valid JSON");
        }
        readable.replace(start, finder.token.size(), "null");
        overflowed.push_back(finder.token);
    }
    // The object check comes first because value throws on anything else; a missing format yields
    // null, which does not equal the name.
    if (!document.is_object() || document.value("format", json()) != formatName) {
        return std::string("it is not a Lumerest settings file");
    }
    const json& version = document.value("version", json());
    if (!version.is_number_integer() || version.get<std::int64_t>() < 1) {
        return std::string("its format version is missing or invalid");
    }
    // A version 2 file is refused whole, so load moves it aside and later saves do not write over
    // it.
    if (version.get<std::int64_t>() > formatVersion) {
        return "it was written in format " + version.dump() + " by a newer Lumerest";
    }
    const auto valuesMember = document.find("values");
    if (valuesMember == document.end() || !valuesMember->is_object()) {
        return std::string("it has no list of values");
    }
    // One unusable value costs only that value: the others (pending levels above all) stay.
    Parsed parsed;
    // The nulled value can be reported a second time below: a number entry holding 1e999 gives
    // "the number 1e999 (too large)" and then its key with "(not a number)". Inside an entry of
    // unknown type the null is kept, so this line is the one report of it.
    for (const std::string& number : overflowed) {
        parsed.dropped.push_back("the number " + number + " (too large)");
    }
    for (const auto& [key, entry] : valuesMember->items()) {
        const std::string where = "the value “" + key + "”";
        if (!entry.is_object() || !entry.contains("type") || !entry["type"].is_string() ||
            !entry.contains("value")) {
            parsed.dropped.push_back(where + " (no type or no value)");
            continue;
        }
        const std::string type = entry["type"].get<std::string>();
        const json& value = entry["value"];
        if (type == "data") {
            std::optional<Data> bytes =
                value.is_string() ? decodeBase64(value.get<std::string>()) : std::nullopt;
            if (!bytes) {
                parsed.dropped.push_back(where + " (not valid base64 data)");
                continue;
            }
            parsed.values.emplace(key, std::move(*bytes));
        } else if (type == "number") {
            if (!value.is_number()) {
                parsed.dropped.push_back(where + " (not a number)");
                continue;
            }
            // An integer becomes a double and is saved as one from then on: 5 turns into 5.0, and
            // integers beyond 2^53 may be rounded.
            parsed.values.emplace(key, value.get<double>());
        } else if (type == "dictionary") {
            if (!value.is_object()) {
                parsed.dropped.push_back(where + " (not a dictionary)");
                continue;
            }
            NumberDictionary dictionary;
            for (const auto& [name, number] : value.items()) {
                if (!number.is_number()) {
                    // A bad entry costs only itself; the rest of the dictionary is stored, even
                    // when nothing is left in it.
                    std::string entryText = "the entry “" + name;
                    entryText += "” of “" + key + "” (not a number)";
                    parsed.dropped.push_back(std::move(entryText));
                    continue;
                }
                dictionary.emplace(name, number.get<double>());
            }
            parsed.values.emplace(key, std::move(dictionary));
        } else {
            // The whole entry is kept, its type included, so save can write it back; the typed
            // getters report it as absent.
            parsed.values.emplace(key, Unknown{entry});
        }
    }
    parsed.otherMembers = json::object();
    for (const auto& [name, member] : document.items()) {
        if (name != "format" && name != "version" && name != "values") {
            parsed.otherMembers[name] = member;
        }
    }
    return parsed;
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
    // JSON has no infinity or NaN; the library would write null, and parse would drop the value at
    // the next start.
    if (!std::isfinite(value)) {
        return platform::UserDefaultsError{"Lumerest can’t save “" + key + "” because its value (" +
                                           std::to_string(value) + ") is not a finite number."};
    }
    return write(key, Value(value));
}

std::optional<platform::UserDefaultsError> LinuxUserDefaults::setDictionary(const std::string& key,
                                                                            const NumberDictionary& value)
{
    // One bad entry refuses the whole dictionary before anything is written, so the stored one
    // stays as it was.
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
    // Removing an absent key succeeds without touching the disk, even while writeBlocker_ is set.
    if (values_.find(key) == values_.end()) {
        return std::nullopt;
    }
    return write(key, std::nullopt);
}

std::optional<platform::UserDefaultsError> LinuxUserDefaults::failure(const std::string& why) const
{
    return platform::UserDefaultsError{"Couldn’t save the settings to " + quoted(file_) + ": " + why + "."};
}

void LinuxUserDefaults::readAgain()
{
    auto read = readFile(file_, maximumFileSize);
    if (std::holds_alternative<Missing>(read)) {
        // Removed since: what another copy or the user left is nothing.
        values_.clear();
        otherMembers_ = json::object();
        return;
    }
    const std::string* text = std::get_if<std::string>(&read);
    if (text == nullptr || text->size() > maximumFileSize) {
        return; // unreadable now: this copy's own view is the best there is
    }
    auto parsed = parse(*text);
    if (std::holds_alternative<std::string>(parsed)) {
        // Broken by someone since it was read: kept under a dated name, then written from this
        // copy's own view.
        static_cast<void>(writeDatedCopy(*text));
        return;
    }
    Parsed& usable = std::get<Parsed>(parsed);
    if (!usable.dropped.empty()) {
        static_cast<void>(writeDatedCopy(*text));
    }
    values_ = std::move(usable.values);
    otherMembers_ = std::move(usable.otherMembers);
}

std::optional<platform::UserDefaultsError> LinuxUserDefaults::write(const std::string& key,
                                                                    std::optional<Value> value)
{
    if (writeBlocker_) {
        return platform::UserDefaultsError{*writeBlocker_};
    }
    if (auto error = AtomicFile::createFolders(file_.parent_path(), 0700)) {
        return failure(*error);
    }
    // What this copy knew of the key, then the file as it is now: another copy of Lumerest
    // sharing the folder, or the user, may have changed it since.
    const std::optional<Value> known = [&]() -> std::optional<Value> {
        const auto it = own_.find(key);
        return it == own_.end() ? std::nullopt : std::optional<Value>(it->second);
    }();
    const std::optional<Value> written = value;
    const SettingsLock lock(file_);
    const Values before = values_;
    const nlohmann::json membersBefore = otherMembers_;
    readAgain();
    Values next = values_;
    mergeInto(next, key, known, std::move(value));
    if (auto error = save(next)) {
        values_ = before;
        otherMembers_ = membersBefore;
        if (error->empty()) {
            // Only text that is not UTF-8 can fail here; JSON has no way to hold it.
            return platform::UserDefaultsError{"Lumerest can’t save “" + key +
                                               "” because a name in it is not valid UTF-8 text."};
        }
        return failure(*error);
    }
    values_ = std::move(next);
    if (written) {
        own_.insert_or_assign(key, *written);
    } else {
        own_.erase(key);
    }
    return std::nullopt;
}

void LinuxUserDefaults::mergeInto(Values& values, const std::string& key, const std::optional<Value>& known,
                                  std::optional<Value> value)
{
    const auto current = values.find(key);
    const auto* knownEntries = known ? std::get_if<NumberDictionary>(&*known) : nullptr;
    auto* currentEntries =
        current != values.end() ? std::get_if<NumberDictionary>(&current->second) : nullptr;
    const auto* newEntries = value ? std::get_if<NumberDictionary>(&*value) : nullptr;
    // A dictionary (levels by monitor, by machine) is shared entry by entry: only the entries
    // this copy added, changed or took out since it last saw the key change; what the file has
    // from others stays.
    if (currentEntries != nullptr && (newEntries != nullptr || (!value && knownEntries != nullptr))) {
        NumberDictionary merged = *currentEntries;
        if (knownEntries != nullptr) {
            for (const auto& [name, level] : *knownEntries) {
                if (newEntries == nullptr || newEntries->find(name) == newEntries->end()) {
                    merged.erase(name);
                }
            }
        }
        if (newEntries != nullptr) {
            for (const auto& [name, level] : *newEntries) {
                // An entry this copy left as it was may have been taken out by another: it stays out.
                const bool changed = knownEntries == nullptr || !knownEntries->contains(name) ||
                                     knownEntries->at(name) != level;
                if (changed) {
                    merged.insert_or_assign(name, level);
                }
            }
        }
        if (merged.empty()) {
            values.erase(current);
        } else {
            current->second = std::move(merged);
        }
        return;
    }
    if (value) {
        values.insert_or_assign(key, std::move(*value));
    } else {
        values.erase(key);
    }
}

std::optional<std::string> LinuxUserDefaults::save(const Values& next) const
{
    json document = otherMembers_;
    document["format"] = formatName;
    document["version"] = formatVersion;
    // A placeholder: when the loop below reaches this name, it writes the entries of next in its
    // place.
    document["values"] = json::object();
    // One line per value and per other member: readable, and a nested value that this version
    // does not know is written as compactly as it came, however often it is saved.
    std::string text;
    // Here dump throws on a string that is not UTF-8, wherever it sits in the document.
    try {
        text = "{\n";
        bool firstMember = true;
        for (const auto& [name, member] : document.items()) {
            text += firstMember ? "  " : ",\n  ";
            firstMember = false;
            text += json(name).dump() + ": ";
            if (name != "values") {
                text += member.dump();
                continue;
            }
            text += "{";
            bool firstValue = true;
            for (const auto& [key, stored] : next) {
                text += firstValue ? "\n    " : ",\n    ";
                firstValue = false;
                text += json(key).dump() + ": ";
                if (const auto* bytes = std::get_if<Data>(&stored)) {
                    text += json{{"type", "data"}, {"value", encodeBase64(*bytes)}}.dump();
                } else if (const auto* number = std::get_if<double>(&stored)) {
                    text += json{{"type", "number"}, {"value", *number}}.dump();
                } else if (const auto* dictionary = std::get_if<NumberDictionary>(&stored)) {
                    text += json{{"type", "dictionary"}, {"value", json(*dictionary)}}.dump();
                } else {
                    text += std::get<Unknown>(stored).entry.dump();
                }
            }
            text += firstValue ? "}" : "\n  }";
        }
        text += "\n}\n";
    } catch (const json::exception&) {
        return std::string();
    }
    // Exactly maximumFileSize bytes still pass, as in load. Without this check a save could
    // succeed and the next start would move the file aside as too large.
    if (text.size() > maximumFileSize) {
        return "the settings would be larger than the " + std::to_string(maximumFileSize / 1024) +
               " KiB Lumerest reads back";
    }
    if (auto error = AtomicFile::createFolders(file_.parent_path(), 0700)) {
        return error;
    }
    return AtomicFile::replace(file_, text, 0600);
}

std::string LinuxUserDefaults::encodeBase64(const Data& bytes)
{
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return raw.toBase64().toStdString();
}

std::optional<LinuxUserDefaults::Data> LinuxUserDefaults::decodeBase64(const std::string& text)
{
    const QByteArray encoded = QByteArray::fromStdString(text);
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Qt also takes text without its padding or with stray bits under it; only the one canonical
    // form is a value this store wrote, so the text must be what the bytes encode to.
    if (!decoded || decoded.decoded.toBase64() != encoded) {
        return std::nullopt;
    }
    return Data(decoded.decoded.begin(), decoded.decoded.end());
}

} // namespace lumerest::freedesktop
