/*
 * Writes, reads and deletes one desktop entry that starts the program at login, and holds no state
 * beyond the paths and callbacks given at construction. Registering builds the whole text in
 * memory first, from entryText over execValue, and touches the disk only once that has succeeded.
 * The status is parsed afresh from the file at each call, so edits made by other programs show up.
 * Where the desktop has a startup configuration of its own, registering returns an instruction for
 * the user as its error and writes nothing.
 */
#include "platform/freedesktop/LinuxLoginItemService.h"

#include "platform/freedesktop/AtomicFile.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace lumerest::freedesktop {

namespace {

using Result = std::variant<std::string, std::string>;

std::filesystem::path configHome()
{
    // Testing the first character for a slash rejects an empty and a relative value in one step,
    // and both then fall through to HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return std::filesystem::path(home) / ".config";
    }
    // With neither variable usable the result is relative, so it resolves against the current
    // working directory.
    return ".config";
}

// Decoding replaces malformed bytes with U+FFFD, so encoding again gives back the same bytes only
// if the text was valid.
bool isUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() ==
           QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // The carriage return is stripped only at the end, so that files with CRLF line endings parse
    // like others: "Hidden=true\r" becomes "Hidden=true".
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// `text` as a string value of a desktop entry: backslashes, line breaks and tabs escaped. (A
// leading space would need `\s`; the values here start with a quote or a slash.)
std::string stringValue(const std::string& text)
{
    std::string value;
    for (const char c : text) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
            break;
        }
    }
    return value;
}

} // namespace

LinuxLoginItemService::LinuxLoginItemService(std::filesystem::path autostartFile, std::filesystem::path executable,
                                             FolderOpener openFolder, std::optional<OwnStartup> ownStartup)
    : autostartFile_(std::move(autostartFile)), executable_(std::move(executable)), openFolder_(std::move(openFolder)),
      ownStartup_(std::move(ownStartup))
{
}

std::optional<LinuxLoginItemService::OwnStartup> LinuxLoginItemService::ownStartupOfThisDesktop()
{
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    std::string desktops;
    // The variable is a colon-separated list. Wrapping it in colons lets isDesktop match whole
    // names only: "ubuntu:GNOME" becomes ":ubuntu:GNOME:", which contains ":GNOME:" but not
    // ":buntu:".
    if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
        desktops = ":" + std::string(current) + ":";
    }
    const auto isDesktop = [&desktops](const char* name) { return desktops.find(std::string(":") + name + ":") != std::string::npos; };
    // A desktop that names itself otherwise (GNOME, KDE) has a session manager of its own.
    const bool namedOtherwise = !desktops.empty() && !isDesktop("sway") && !isDesktop("i3") && !isDesktop("Hyprland");
    // This comes before the socket checks, so a SWAYSOCK or I3SOCK inherited from elsewhere does
    // not override a desktop that names itself, say, GNOME.
    if (namedOtherwise) {
        return std::nullopt;
    }
    // Must stay ahead of the i3 check: sway also sets I3SOCK for compatibility, so the other order
    // would take it for i3.
    if (set("SWAYSOCK") || isDesktop("sway")) {
        return OwnStartup{"sway", "~/.config/sway/config", "exec"};
    }
    if (set("HYPRLAND_INSTANCE_SIGNATURE") || isDesktop("Hyprland")) {
        return OwnStartup{"Hyprland", "~/.config/hypr/hyprland.conf", "exec-once ="};
    }
    if (set("I3SOCK") || isDesktop("i3")) {
        return OwnStartup{"i3", "~/.config/i3/config", "exec --no-startup-id"};
    }
    return std::nullopt;
}

std::string LinuxLoginItemService::startupLine(const OwnStartup& startup, const std::filesystem::path& program)
{
    // The command goes through the shell: a path with anything but the plainest characters is
    // single-quoted.
    const std::string path = program.string();
    // The cast keeps isalnum defined for bytes above 0x7F, which are negative where char is
    // signed. An empty path is not plain, so it comes out as '' rather than vanishing from the
    // line.
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '/' || c == '.' || c == '_' || c == '-' ||
               c == '+';
    });
    std::string quoted = "'";
    for (const char c : path) {
        // A single quote cannot be escaped within single quotes, so each one closes the string,
        // adds an escaped quote and opens it again: /opt/it's becomes '/opt/it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    quoted += "'";
    return startup.command + " " + (plain ? path : quoted);
}

std::filesystem::path LinuxLoginItemService::defaultLocation()
{
    return configHome() / "autostart" / "lumerest.desktop";
}

std::filesystem::path LinuxLoginItemService::runningExecutable()
{
    std::error_code error;
    // The overload taking an error code returns an empty path on failure instead of throwing;
    // execValue later turns that down as not absolute.
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

Result LinuxLoginItemService::execValue(const std::filesystem::path& program)
{
    const std::string path = program.string();
    if (!program.is_absolute()) {
        return Result(std::in_place_index<1>,
                      "the program’s location “" + path + "” is not an absolute path");
    }
    if (!isUtf8(path)) {
        return Result(std::in_place_index<1>, "the program’s location is not valid UTF-8 text");
    }
    // Quoting first: inside double quotes, these four take a backslash; `%` starts a field code.
    std::string argument = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // stringValue has escapes for tab, newline and carriage return, so only the other control
        // characters are refused. The unsigned byte matters: as a signed char, the bytes of a
        // non-ASCII letter would be below 0x20 and be refused too.
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            return Result(std::in_place_index<1>, "the program’s location contains control characters");
        }
        if (byte == 0x7F) {
            return Result(std::in_place_index<1>, "the program’s location contains control characters");
        }
        // For example, /opt/a$b%c becomes "/opt/a\$b%%c" here, and stringValue then doubles the
        // backslash to give "/opt/a\\$b%%c". A backslash in the path ends up as four.
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            argument += '\\';
        } else if (c == '%') {
            argument += '%';
        }
        argument += c;
    }
    argument += '"';
    // Then the escaping of every string value, which readers undo before they split the command.
    return Result(std::in_place_index<0>, stringValue(argument));
}

Result LinuxLoginItemService::entryText(const std::filesystem::path& program)
{
    Result exec = execValue(program);
    if (exec.index() == 1) {
        return exec;
    }
    // Exec is a command line and needs both layers of escaping, while TryExec is a bare path and
    // gets only the string escaping, without quotes or doubled percent signs. statusOf reads this
    // text as enabled.
    return Result(std::in_place_index<0>, "[Desktop Entry]\n"
                                          "Type=Application\n"
                                          "Name=Lumerest\n"
                                          "Exec=" +
                                              std::get<0>(exec) +
                                              "\n"
                                              "TryExec=" +
                                              stringValue(program.string()) +
                                              "\n"
                                              "Terminal=false\n"
                                              "X-GNOME-Autostart-enabled=true\n");
}

platform::LoginItemStatus LinuxLoginItemService::statusOf(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    bool inMainGroup = false;
    // Starts enabled and can only be switched off: with duplicate keys, one disabling line wins
    // wherever it stands. Text with neither key, even an empty file, therefore counts as enabled.
    bool enabled = true;
    while (std::getline(lines, line)) {
        const std::string content = trimmed(line);
        if (content.empty() || content[0] == '#') {
            continue;
        }
        if (content[0] == '[') {
            // Any other group header ends the main group, so a Hidden key in an action group, for
            // instance, has no effect.
            inMainGroup = content == "[Desktop Entry]";
            continue;
        }
        const auto equals = content.find('=');
        if (!inMainGroup || equals == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(content.substr(0, equals));
        const std::string value = trimmed(content.substr(equals + 1));
        if (key == "Hidden") {
            enabled = enabled && value != "true";
        } else if (key == "X-GNOME-Autostart-enabled") {
            // Only the exact lowercase words count; any other value leaves the state as it was.
            enabled = enabled && value != "false";
        }
    }
    return enabled ? platform::LoginItemStatus::enabled : platform::LoginItemStatus::notRegistered;
}

platform::LoginItemStatus LinuxLoginItemService::status() const
{
    std::ifstream file(autostartFile_);
    if (!file) {
        return platform::LoginItemStatus::notRegistered;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return statusOf(text.str());
}

std::optional<platform::LoginItemError> LinuxLoginItemService::registerItem()
{
    if (ownStartup_) {
        // An entry this desktop never runs would turn the switch on and start nothing.
        return platform::LoginItemError{ownStartup_->desktop + " doesn’t start programs from autostart entries. To open "
                                        "Lumerest when you sign in, add this line to " + ownStartup_->configFile +
                                        ": " + startupLine(*ownStartup_, executable_)};
    }
    Result entry = entryText(executable_);
    if (entry.index() == 1) {
        // The model puts its own lead-in before this text.
        std::string text = std::get<1>(entry);
        // The messages of execValue are never empty and start with an ASCII letter, so changing
        // the first byte cannot split a UTF-8 sequence.
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        return platform::LoginItemError{text + "."};
    }
    // The folder has to exist before the file can be put in it. If this step fails, the entry is
    // left as it was.
    if (auto error = AtomicFile::createFolders(autostartFile_.parent_path(), 0700)) {
        return platform::LoginItemError{*error};
    }
    if (auto error = AtomicFile::replace(autostartFile_, std::get<0>(entry), 0644)) {
        return platform::LoginItemError{*error};
    }
    return std::nullopt;
}

std::optional<platform::LoginItemError> LinuxLoginItemService::unregisterItem()
{
    // An entry that is already gone counts as success, so unregistering twice is harmless. This
    // also runs on desktops with their own startup, where it can clear away an entry left from
    // another session.
    if (::unlink(autostartFile_.c_str()) != 0 && errno != ENOENT) {
        return platform::LoginItemError{AtomicFile::systemText(errno)};
    }
    return std::nullopt;
}

void LinuxLoginItemService::openLoginItemsSettings()
{
    const std::filesystem::path folder = autostartFile_.parent_path();
    // A folder that cannot be made is still handed over; the file manager says what is wrong.
    (void)AtomicFile::createFolders(folder, 0700);
    if (openFolder_) {
        openFolder_(folder);
    }
}

} // namespace lumerest::freedesktop
