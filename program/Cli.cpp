#include "program/Cli.h"

#include "platform/freedesktop/ControlClient.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>

namespace lumerest::program {

namespace {

using freedesktop::ControlReply;

constexpr int done = 0;
constexpr int declined = 1;
// Equal to Options::usageError, which main returns for a line that parseOptions rejects; change
// both together.
constexpr int usageError = 2;

constexpr const char* notRunningText = "Lumerest is not running.";

// Success prints nothing. An error reply shows its text, or its errorName when the text is empty.
int finish(const ControlReply& reply, std::ostream& err)
{
    switch (reply.outcome) {
    case ControlReply::Outcome::done:
        return done;
    case ControlReply::Outcome::notRunning:
        err << notRunningText << '\n';
        return declined;
    case ControlReply::Outcome::error:
        err << (reply.text.empty() ? reply.errorName : reply.text) << '\n';
        return declined;
    }
    // The switch has no default, so a compiler can warn about an outcome without a case; such a
    // value counts as declined, not as success.
    return declined;
}

int usage(std::ostream& err, const std::string& problem)
{
    err << "lumerest: " << problem << "\nTry “lumerest --help” for the commands.\n";
    return usageError;
}

void printHuman(const platform::ControlState& state, std::ostream& out)
{
    if (state.displays.empty()) {
        out << "No display is connected.\n";
    } else {
        out << "Displays:\n";
        for (const auto& display : state.displays) {
            const bool hidden = std::find(state.hiddenDisplays.begin(), state.hiddenDisplays.end(), display.id) !=
                                state.hiddenDisplays.end();
            // The connector tells two identical monitors apart, and toggle takes it.
            std::string beside = display.connector;
            if (display.builtIn) {
                beside += beside.empty() ? "built-in" : ", built-in";
            }
            out << "  " << display.id << "  " << display.name << (beside.empty() ? "" : " (" + beside + ")") << ": "
                << (hidden ? "blacked out" : "on") << '\n';
        }
    }
    out << "Keep awake: " << (state.keepsAwake ? "on" : "off") << '\n';
    out << "Blackout possible: " << (state.canBlackout ? "yes" : "no") << '\n';
    if (!state.message.empty()) {
        out << "Notice: " << state.message << '\n';
    }
}

void printJSON(const platform::ControlState& state, std::ostream& out)
{
    nlohmann::json displays = nlohmann::json::array();
    for (const auto& display : state.displays) {
        const bool hidden = std::find(state.hiddenDisplays.begin(), state.hiddenDisplays.end(), display.id) !=
                            state.hiddenDisplays.end();
        displays.push_back({{"id", display.id},
                            {"name", display.name},
                            {"connector", display.connector},
                            {"shownName", display.shownName},
                            {"builtIn", display.builtIn},
                            {"hidden", hidden}});
    }
    const nlohmann::json document = {
        {"displays", displays},
        {"hiddenDisplays", state.hiddenDisplays},
        {"keepsAwake", state.keepsAwake},
        {"canBlackout", state.canBlackout},
        {"message", state.message},
    };
    // A name that is not valid UTF-8 is written with replacement characters, never dropped.
    out << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

} // namespace

// parseOptions asks this too. A word added here also needs its own branch in runControlCommand, or
// it falls through to the status code at the end.
bool isControlCommand(std::string_view word)
{
    return word == "blackout" || word == "restore" || word == "toggle" || word == "keep-awake" || word == "status";
}

std::string controlCommandsHelp()
{
    return "  blackout              Black out every display of the running Lumerest.\n"
           "  restore               Bring every display back, with its brightness.\n"
           "  toggle DISPLAY        Black out one display, or bring it back (identifier, connector\n"
           "                        or name, as “lumerest status” lists them, or the name the\n"
           "                        popup shows).\n"
           "  keep-awake on|off     Keep the computer and its screens awake, or stop.\n"
           "  status [--json]       Show the displays, keep awake and the notice.\n";
}

int runControlCommand(const std::vector<std::string>& arguments, freedesktop::ControlClient& client,
                      std::ostream& out, std::ostream& err)
{
    // Past this check there is at least one word, which the `begin() + 1` below relies on.
    if (arguments.empty() || !isControlCommand(arguments.front())) {
        return usage(err, arguments.empty() ? "no command given." : "unknown command “" + arguments.front() + "”.");
    }
    const std::string& command = arguments.front();
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    if (command == "blackout" || command == "restore") {
        if (!rest.empty()) {
            return usage(err, "“" + command + "” takes no arguments.");
        }
        return finish(command == "blackout" ? client.blackoutAll() : client.restoreAll(), err);
    }
    if (command == "toggle") {
        if (rest.size() != 1) {
            return usage(err, "“toggle” takes one display: its identifier or its name.");
        }
        return finish(client.toggleDisplay(rest.front()), err);
    }
    if (command == "keep-awake") {
        // The match is exact, so “ON” is a usage error. Only two words get through, which lets the
        // comparison below read anything but “on” as off.
        if (rest.size() != 1 || (rest.front() != "on" && rest.front() != "off")) {
            return usage(err, "“keep-awake” takes “on” or “off”.");
        }
        return finish(client.setKeepAwake(rest.front() == "on"), err);
    }
    // status
    const bool json = rest.size() == 1 && rest.front() == "--json";
    // `json` is true for exactly one word, “--json”; “status --json extra” leaves it false with
    // words remaining and is rejected here.
    if (!rest.empty() && !json) {
        return usage(err, "“status” takes only “--json”.");
    }
    platform::ControlState state;
    const ControlReply reply = client.fetchState(state);
    // A failed fetch prints nothing to `out`, so a script does not mistake an unfilled state for
    // an answer.
    if (reply.outcome != ControlReply::Outcome::done) {
        return finish(reply, err);
    }
    if (json) {
        printJSON(state, out);
    } else {
        printHuman(state, out);
    }
    return done;
}

int runControlCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err)
{
    // The command's output is for people and scripts; Qt's own warnings (QtDBus's connection
    // thread can race its type registration at start-up and say so) are not ours to show.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg) {
            std::fputs((text.toStdString() + "\n").c_str(), stderr);
        }
    });
    std::unique_ptr<QCoreApplication> application;
    if (QCoreApplication::instance() == nullptr) {
        // QCoreApplication keeps references to argc and argv, which must stay valid as long as it
        // exists; static storage outlasts it.
        static int argc = 1;
        static char name[] = "lumerest";
        static char* argv[] = {name, nullptr};
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    // A connection of our own, closed before the application goes, so nothing of QtDBus is
    // left to tear down after it.
    const QString connectionName = QStringLiteral("lumerest-control-command");
    int status = declined;
    {
        freedesktop::ControlClient client(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName));
        status = runControlCommand(arguments, client, out, err);
    }
    // The block above has already destroyed the client, because a connection object still in use
    // would keep the connection open beyond this call.
    QDBusConnection::disconnectFromBus(connectionName);
    return status;
}

} // namespace lumerest::program
