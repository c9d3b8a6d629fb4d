#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::program {

// What the command line asks for.
struct Options {
    enum class Action {
        run,                   // start the application
        help,                  // print helpText(), exit 0
        version,               // print versionText(), exit 0
        control,               // hand `controlArguments` to the running instance
        installGnomeExtension, // install Lumerest's GNOME Shell extension for the user
        invalid,               // print `problem`, exit 2
    };

    Action action = Action::run;
    std::vector<std::string> controlArguments;
    // --hardware-root DIR: sysfs and /dev are read under DIR, and DDC/CI is answered by the
    // simulated monitors DIR/monitors.json describes. Empty: the real machine.
    std::optional<std::filesystem::path> hardwareRoot;
    // The complete message for an invalid command line, without a final newline.
    std::string problem;

    // Exit status for a command line that is not understood.
    static constexpr int usageError = 2;
};

// Reads the words after the program name. A control command takes the rest of the line as its
// own; otherwise every word must be an option this program knows.
[[nodiscard]] Options parseOptions(const std::vector<std::string>& arguments);

// The --help text, ending in a newline.
[[nodiscard]] std::string helpText();
// "lumerest VERSION" and a newline.
[[nodiscard]] std::string versionText();

} // namespace lumerest::program
