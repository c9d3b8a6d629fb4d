#include "program/Options.h"

#include "program/Cli.h"

#include <string_view>
#include <system_error>

#ifndef LUMEREST_VERSION
#error "LUMEREST_VERSION must be defined by the build"
#endif

namespace lumerest::program {

Options parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    if (!arguments.empty() && isControlCommand(arguments.front())) {
        options.action = Options::Action::control;
        options.controlArguments = arguments;
        return options;
    }
    const auto invalid = [&options](const std::string& why) {
        options.action = Options::Action::invalid;
        options.problem = "lumerest: " + why + ".\nTry “lumerest --help” for the options and commands.";
        return options;
    };
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& word = arguments[index];
        constexpr std::string_view hardwareRoot = "--hardware-root";
        if (word == hardwareRoot || word.starts_with(std::string(hardwareRoot) + "=")) {
            std::string folder;
            if (word == hardwareRoot) {
                if (index + 1 >= arguments.size()) {
                    return invalid("“--hardware-root” needs a folder");
                }
                folder = arguments[++index];
            } else {
                folder = word.substr(hardwareRoot.size() + 1);
            }
            std::error_code error;
            if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
                return invalid("the hardware root “" + folder + "” is not a folder");
            }
            options.hardwareRoot = std::filesystem::absolute(folder, error);
            continue;
        }
        if (word == "--help" || word == "-h") {
            options.action = Options::Action::help;
            return options;
        }
        if (word == "--version") {
            options.action = Options::Action::version;
            return options;
        }
        if (word == "--install-gnome-extension") {
            options.action = Options::Action::installGnomeExtension;
            return options;
        }
        const bool looksLikeOption = word.size() > 1 && word.front() == '-';
        return invalid(std::string(looksLikeOption ? "unknown option" : "unknown command") + " “" + word + "”");
    }
    return options;
}

std::string helpText()
{
    return "Usage: lumerest [OPTION]\n"
           "       lumerest COMMAND [ARGUMENT]\n"
           "\n"
           "Without a command, starts Lumerest in the tray: it blacks out the chosen displays,\n"
           "keeps the computer awake meanwhile and turns their backlight down. Ctrl+Alt+Super+N\n"
           "or Super+Esc brings every screen back.\n"
           "\n"
           "Options:\n"
           "  -h, --help            Show this help and exit.\n"
           "  --version             Show the version and exit.\n"
           "  --hardware-root DIR   Read the backlights and displays under DIR instead of /, with\n"
           "                        simulated DDC/CI monitors (DIR/monitors.json), for testing.\n"
           "  --install-gnome-extension\n"
           "                        Install and enable Lumerest’s GNOME Shell extension for you, which\n"
           "                        lets it black out above the whole shell on GNOME on Wayland.\n"
           "\n"
           "Commands for the running Lumerest:\n" +
           controlCommandsHelp();
}

std::string versionText()
{
    return std::string("lumerest ") + LUMEREST_VERSION + "\n";
}

} // namespace lumerest::program
