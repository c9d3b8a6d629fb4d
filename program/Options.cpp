/*
 * Turns the words after the program name into an Options value and builds the help and version
 * texts. A first word that names a control command claims the whole line before Qt's parser sees
 * it; otherwise QCommandLineParser checks the words against this program's options and Qt's own.
 * Failures come back as the invalid action with a finished message, so nothing here prints or
 * exits.
 */
#include "program/Options.h"

#include "program/Cli.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <system_error>

#ifndef LUMEREST_VERSION
#error "LUMEREST_VERSION must be defined by the build"
#endif

namespace lumerest::program {

namespace {

// The options every Qt program takes, which QGuiApplication and QApplication read from the same
// command line: known here only so that they and their values pass, never acted on.
const QList<QCommandLineOption>& toolkitOptions()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QList<QCommandLineOption> options = [] {
        QList<QCommandLineOption> list;
        // The value name makes the parser take the next word as the value: in “-platform xcb”, xcb
        // would otherwise be refused as an unknown command.
        for (const char* name :
             {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
              "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "qmljsdebugger",
              "dialogs", "fontengine"}) {
            list.append(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
        }
        // Plain flags: with a value name they would swallow the word after them.
        for (const char* name : {"reverse", "widgetcount"}) {
            list.append(QCommandLineOption(QString::fromLatin1(name)));
        }
        for (auto& option : list) {
            option.setFlags(QCommandLineOption::HiddenFromHelp);
        }
        return list;
    }();
    return options;
}

std::string quoted(const QString& word)
{
    return "“" + word.toStdString() + "”";
}

} // namespace

Options parseOptions(const std::vector<std::string>& arguments)
{
    Options options;
    // Only the first word counts. A command word behind --version, say, is left over as a
    // positional word and refused below.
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

    QCommandLineParser parser;
    // Qt's own options are single-dash words (-reverse, -platform xcb), not bundles of letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption hardwareRoot(QStringLiteral("hardware-root"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption installGnomeExtension(QStringLiteral("install-gnome-extension"));
    parser.addOptions({help, version, hardwareRoot, installGnomeExtension});
    parser.addOptions(toolkitOptions());

    // The parser skips the first word as the program name; without it the user's first argument
    // would be lost.
    QStringList words{QStringLiteral("lumerest")};
    for (const auto& argument : arguments) {
        words.append(QString::fromStdString(argument));
    }
    // Unlike process(), parse() reports failure instead of ending the program, and main() gets
    // here before any application object exists.
    if (!parser.parse(words)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty()) {
            // The one other way parsing fails: the last word is an option that needs a value.
            const QString& last = words.back();
            // Matching the end of the word covers both -hardware-root and --hardware-root.
            return invalid(last.endsWith(QStringLiteral("hardware-root")) ? quoted(last) + " needs a folder"
                                                                          : quoted(last) + " needs a value");
        }
        // Named as it was typed, with its dashes.
        for (const QString& word : words.mid(1)) {
            // “--foo=3” is cut to “--foo”, matches the unknown name “foo” without its dashes, and
            // is quoted as “--foo”.
            const QString name = word.section(QLatin1Char('='), 0, 0);
            if (name.startsWith(QLatin1Char('-')) &&
                name.mid(name.startsWith(QStringLiteral("--")) ? 2 : 1) == unknown.front()) {
                return invalid("unknown option " + quoted(name));
            }
        }
        return invalid("unknown option " + quoted(unknown.front()));
    }
    // Comes before the actions, so a stray word makes even a line with --help invalid.
    if (!parser.positionalArguments().isEmpty()) {
        return invalid("unknown command " + quoted(parser.positionalArguments().front()));
    }
    // The order decides when several are given: “--version --help” shows the help. These actions
    // return before DIR is looked at, so a bad folder doesn't stop them.
    if (parser.isSet(help)) {
        options.action = Options::Action::help;
        return options;
    }
    if (parser.isSet(version)) {
        options.action = Options::Action::version;
        return options;
    }
    if (parser.isSet(installGnomeExtension)) {
        options.action = Options::Action::installGnomeExtension;
        return options;
    }
    if (parser.isSet(hardwareRoot)) {
        const std::string folder = parser.value(hardwareRoot).toStdString();
        std::error_code error;
        // An empty DIR passes the parser and is caught here; the error_code keeps is_directory
        // from throwing.
        if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
            return invalid("the hardware root “" + folder + "” is not a folder");
        }
        // Made absolute so that it no longer depends on the working directory: “rig” given in /tmp
        // becomes /tmp/rig.
        options.hardwareRoot = std::filesystem::absolute(folder, error);
    }
    return options;
}

// Written by hand, not generated by the parser: an option added in parseOptions() must be added
// here too.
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
           "  Qt’s own options (-platform NAME, -style NAME, -reverse …) are left to Qt.\n"
           "\n"
           "Commands for the running Lumerest:\n" +
           controlCommandsHelp();
}

std::string versionText()
{
    return std::string("lumerest ") + LUMEREST_VERSION + "\n";
}

} // namespace lumerest::program
