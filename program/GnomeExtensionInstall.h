#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace lumerest::program {

// Where `lumerest --install-gnome-extension` takes the extension from and puts it.
struct ExtensionInstall {
    // Holds legacy/UUID/ and module/UUID/, the two forms the build writes.
    std::filesystem::path source;
    // The user's GNOME Shell extension folder (…/gnome-shell/extensions).
    std::filesystem::path target;
    // GNOME Shell's version ("43.9"); empty when no shell could be asked.
    std::string shellVersion;
};

// The install for this user and machine: $LUMEREST_GNOME_EXTENSION_DIR or the installed data
// folder (or the build's, for a program run from its build tree); $XDG_DATA_HOME or
// ~/.local/share; `gnome-shell --version`.
[[nodiscard]] ExtensionInstall extensionInstallHere();

// Copies the form of the extension that `install.shellVersion` loads into the user's folder and
// adds it to org.gnome.shell's enabled-extensions (through gsettings); says what it did on
// `out`, or what went wrong on `err`. The exit status: 0, or 1 when nothing was installed.
int installGnomeExtension(const ExtensionInstall& install, std::ostream& out, std::ostream& err);

} // namespace lumerest::program
