#include "program/GnomeExtensionInstall.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace lumerest::program {

namespace {

constexpr const char* uuid = "lumerest@lumerest.org";

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The first line `command` prints, and whether it exited with 0. The command is ours, never
// the user's text.
std::pair<std::string, bool> run(const std::string& command)
{
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return {"", false};
    }
    std::string output;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return {output, status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (const char ch : text) {
        result += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return result + "'";
}

// The enabled-extensions list as gsettings prints it ("['a', 'b']" or "@as []") with `uuid`
// added; the same text when it is there already.
std::string withExtension(const std::string& list)
{
    const std::string entry = std::string("'") + uuid + "'";
    if (list.find(entry) != std::string::npos) {
        return list;
    }
    const auto close = list.rfind(']');
    const auto open = list.find('[');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return "[" + entry + "]";
    }
    const std::string inside = list.substr(open + 1, close - open - 1);
    const bool empty = inside.find_first_not_of(' ') == std::string::npos;
    return "[" + inside + (empty ? "" : ", ") + entry + "]";
}

} // namespace

ExtensionInstall extensionInstallHere()
{
    ExtensionInstall install;
    if (const auto given = environment("LUMEREST_GNOME_EXTENSION_DIR"); !given.empty()) {
        install.source = given;
    } else {
        install.source = LUMEREST_GNOME_EXTENSION_DATADIR;
        std::error_code error;
        if (!std::filesystem::is_directory(install.source, error)) {
            install.source = LUMEREST_GNOME_EXTENSION_BUILDDIR;
        }
    }
    const auto dataHome = environment("XDG_DATA_HOME");
    install.target = (dataHome.empty() ? std::filesystem::path(environment("HOME")) / ".local" / "share"
                                       : std::filesystem::path(dataHome)) /
                     "gnome-shell" / "extensions";
    const auto [version, ok] = run("gnome-shell --version");
    if (ok) {
        // "GNOME Shell 43.9"
        install.shellVersion = version.substr(version.find_last_of(' ') + 1);
    }
    return install;
}

int installGnomeExtension(const ExtensionInstall& install, std::ostream& out, std::ostream& err)
{
    if (install.shellVersion.empty()) {
        err << "GNOME Shell isn’t installed here (“gnome-shell --version” gave no answer), so Lumerest "
               "installed no extension."
            << std::endl;
        return 1;
    }
    int major = 0;
    std::istringstream(install.shellVersion) >> major;
    if (major < 43) {
        err << "Lumerest’s GNOME Shell extension needs GNOME Shell 43 or later; this is GNOME Shell "
            << install.shellVersion << "." << std::endl;
        return 1;
    }
    const auto form = install.source / (major < 45 ? "legacy" : "module") / uuid;
    const auto target = install.target / uuid;
    std::error_code error;
    std::filesystem::create_directories(target, error);
    for (const char* name : {"extension.js", "metadata.json"}) {
        if (!error) {
            std::filesystem::copy_file(form / name, target / name,
                                       std::filesystem::copy_options::overwrite_existing, error);
        }
    }
    if (error) {
        err << "Lumerest couldn’t install its GNOME Shell extension from " << form.string() << " into "
            << target.string() << ": " << error.message() << "." << std::endl;
        return 1;
    }
    const auto [list, read] = run("gsettings get org.gnome.shell enabled-extensions");
    const bool enabled =
        read && run("gsettings set org.gnome.shell enabled-extensions " + quoted(withExtension(list))).second;
    out << "Lumerest’s GNOME Shell extension (for GNOME Shell " << install.shellVersion
        << ") is installed in " << target.string() << (enabled ? " and enabled" : "")
        << ". Log out and back in so that GNOME Shell "
        << "loads it; Lumerest then uses it by itself." << std::endl;
    if (!enabled) {
        out << "Lumerest couldn’t enable it through gsettings: turn it on in the Extensions app, or run "
               "“gnome-extensions enable "
            << uuid << "” after logging in again." << std::endl;
    }
    return 0;
}

} // namespace lumerest::program
