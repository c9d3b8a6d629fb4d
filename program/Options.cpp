#include "program/Options.h"

#include "program/Cli.h"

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
    for (const std::string& word : arguments) {
        if (word == "--help" || word == "-h") {
            options.action = Options::Action::help;
            return options;
        }
        if (word == "--version") {
            options.action = Options::Action::version;
            return options;
        }
        options.action = Options::Action::invalid;
        const bool looksLikeOption = word.size() > 1 && word.front() == '-';
        options.problem = "lumerest: " + std::string(looksLikeOption ? "unknown option" : "unknown command") + " “" +
                          word + "”.\nTry “lumerest --help” for the options and commands.";
        return options;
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
           "\n"
           "Commands for the running Lumerest:\n" +
           controlCommandsHelp();
}

std::string versionText()
{
    return std::string("lumerest ") + LUMEREST_VERSION + "\n";
}

} // namespace lumerest::program
