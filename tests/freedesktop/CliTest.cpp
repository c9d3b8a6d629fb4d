// The control commands as a user runs them: against no instance, with command lines that are
// not understood, and against a stand-in instance on a private session bus.

#include "tests/support/ChildProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace lumerest::testing {
namespace {

using ::testing::HasSubstr;

// One finished run of the commands. The status keeps -1 when the shell could not be started or was
// ended by a signal, a value no real exit code has.
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Makes one shell word out of any text. Between single quotes the shell takes everything literally
// except a single quote, so each of those closes the quoting, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'. An empty word becomes '' and still counts as an argument.
std::string quote(const std::string& word)
{
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// A file that cannot be opened reads as empty text, the same as a file with nothing in it.
std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the commands with `busAddress` as the session bus.
CommandResult runCommand(const std::string& busAddress, const std::vector<std::string>& arguments)
{
    // The process identifier keeps test programs running side by side out of each other's output.
    // Runs within one program reuse the name, which works because they follow one another and each
    // removes its folder.
    const auto folder = std::filesystem::temp_directory_path() / ("lumerest-cli-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // An assignment in front of the command holds for that one command, so the environment of the
    // test program stays as it is.
    std::string line = "DBUS_SESSION_BUS_ADDRESS=" + quote(busAddress) + " " + quote(CONTROL_CLI);
    for (const auto& argument : arguments) {
        line += " " + quote(argument);
    }
    line += " >" + quote((folder / "out").string()) + " 2>" + quote((folder / "err").string());
    CommandResult run;
    // This blocks until the command has ended, so both output files are complete when they are
    // read. The instance can still answer meanwhile because it is a process of its own.
    const int status = std::system(line.c_str());
    // The result is a wait status rather than an exit code; the exit code can be taken from it
    // only after a normal exit.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = slurp(folder / "out");
    run.err = slurp(folder / "err");
    std::filesystem::remove_all(folder);
    return run;
}

// Every test gets a fresh bus with nothing on it. A test that needs an instance calls serve()
// first; one that leaves it out sees the commands fail to find one.
class CliTest : public ::testing::Test {
protected:
    // Starts the stand-in instance with `options` and waits until it serves.
    void serve(std::vector<std::string> options = {})
    {
        // The program goes in front of its options, so {"--displays", "3"} becomes the host
        // program followed by those two words.
        options.insert(options.begin(), CONTROL_TEST_HOST);
        host.emplace(options, std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                                  {"QT_QPA_PLATFORM", "offscreen"}});
        // The host prints this line once it serves. A command sent earlier could find nobody on
        // the bus and report that Lumerest is not running.
        ASSERT_EQ(host->readLine(std::chrono::seconds(10)), "ready");
    }

    CommandResult run(const std::vector<std::string>& arguments) { return runCommand(bus.address(), arguments); }

    // Reads the state through the command itself, so the JSON output is exercised by each test
    // that calls this. Output that is not JSON makes the parser throw, which fails the test.
    nlohmann::json status()
    {
        const CommandResult result = run({"status", "--json"});
        EXPECT_EQ(result.status, 0) << result.err;
        return nlohmann::json::parse(result.out);
    }

    // Declared before the host, so it is destroyed after it and the instance does not lose its bus
    // while it still runs.
    PrivateSessionBus bus;
    std::optional<ChildProcess> host;
};

// ---- without an instance ------------------------------------------------------------------

TEST_F(CliTest, EveryCommandSaysLumerestIsNotRunning)
{
    // The arguments are all well formed, so the exit code has to be 1 for the missing instance and
    // not 2 for a command line that is not understood.
    const std::vector<std::vector<std::string>> commands = {
        {"blackout"}, {"restore"}, {"toggle", "1"}, {"keep-awake", "on"}, {"status"}, {"status", "--json"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        const CommandResult result = run(command);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Lumerest is not running.\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(CliTest, WithoutAnySessionBusLumerestIsNotRunningEither)
{
    // Here the connection to the bus itself fails, while in the test above the bus is there and
    // only the instance is absent. The user gets the same sentence and exit code for both.
    const CommandResult result = runCommand("unix:path=/nonexistent/lumerest-bus", {"status"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "Lumerest is not running.\n");
}

TEST_F(CliTest, CommandLinesThatAreNotUnderstoodExitWithTwo)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"frobnicate"}, "unknown command “frobnicate”"},
        {{"blackout", "now"}, "“blackout” takes no arguments"},
        {{"toggle"}, "“toggle” takes one display"},
        {{"toggle", "1", "2"}, "“toggle” takes one display"},
        {{"keep-awake"}, "“keep-awake” takes “on” or “off”"},
        {{"keep-awake", "maybe"}, "“keep-awake” takes “on” or “off”"},
        {{"status", "--xml"}, "“status” takes only “--json”"},
    };
    // With an instance running, exit code 2 can come only from the command line, and the state can
    // be read afterwards to show that nothing was passed on.
    serve();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const CommandResult result = run(c.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_THAT(result.err, HasSubstr(c.says));
        EXPECT_THAT(result.err, HasSubstr("lumerest --help"));
    }
    EXPECT_FALSE(status()["keepsAwake"].get<bool>());
    EXPECT_TRUE(status()["hiddenDisplays"].empty());
}

// ---- against a running instance -----------------------------------------------------------

TEST_F(CliTest, CommandsChangeTheRunningInstanceAndStatusShowsIt)
{
    serve();
    EXPECT_EQ(run({"blackout"}).status, 0);
    EXPECT_EQ(status()["hiddenDisplays"], nlohmann::json::array({1, 2}));
    EXPECT_EQ(run({"restore"}).status, 0);
    // The empty array is spelled out because a null value would not compare equal to it.
    EXPECT_EQ(status()["hiddenDisplays"], nlohmann::json::array());

    EXPECT_EQ(run({"toggle", "DELL U2720Q"}).status, 0);
    EXPECT_EQ(run({"keep-awake", "on"}).status, 0);
    // One snapshot serves the checks below, so they describe the same moment.
    const auto state = status();
    EXPECT_EQ(state["hiddenDisplays"], nlohmann::json::array({2}));
    EXPECT_TRUE(state["keepsAwake"].get<bool>());
    EXPECT_TRUE(state["canBlackout"].get<bool>());
    EXPECT_EQ(state["message"], "");
    // Objects compare without regard to the order of their keys. The monitor's own name and the
    // shown name differ in case here: DELL against Dell.
    EXPECT_EQ(state["displays"], nlohmann::json::parse(R"([
        {"id": 1, "name": "Built-in Display", "connector": "eDP-1", "shownName": "Built-in display",
         "builtIn": true, "hidden": false},
        {"id": 2, "name": "DELL U2720Q", "connector": "DP-1", "shownName": "Dell U2720Q",
         "builtIn": false, "hidden": true}])"));

    const CommandResult human = run({"status"});
    EXPECT_EQ(human.status, 0);
    EXPECT_EQ(human.out, "Displays:\n"
                         "  1  Built-in Display (eDP-1, built-in): on\n"
                         "  2  DELL U2720Q (DP-1): blacked out\n"
                         "Keep awake: on\n"
                         "Blackout possible: yes\n");

    EXPECT_EQ(run({"keep-awake", "off"}).status, 0);
    EXPECT_FALSE(status()["keepsAwake"].get<bool>());
}

// Every name the user sees takes a display: the identifier, the connector and the popup's name
// in any case; a name two monitors share is refused with the identifiers to choose from.
TEST_F(CliTest, ToggleTakesEachNameAndRefusesAnAmbiguousOne)
{
    // With three displays, 2 and 3 are the same monitor model and share a name.
    serve({"--displays", "3"});
    struct Case {
        const char* display;
        nlohmann::json hidden;
    };
    // A null in place of the expected list marks a name that must be refused.
    for (const Case& c : {Case{"1", {1}}, Case{"DP-2", {3}}, Case{"edp-1", {1}}, Case{"Built-in display", {1}},
                          Case{"BUILT-IN DISPLAY", {1}}, Case{"hdmi-1", nullptr}}) {
        SCOPED_TRACE(c.display);
        const CommandResult toggled = run({"toggle", c.display});
        if (c.hidden.is_null()) {
            EXPECT_EQ(toggled.status, 1);
            EXPECT_EQ(toggled.err, "No connected display has the identifier or name “hdmi-1”.\n");
            // A refused toggle hid nothing, so there is nothing to restore.
            continue;
        }
        EXPECT_EQ(toggled.status, 0) << toggled.err;
        EXPECT_EQ(status()["hiddenDisplays"], c.hidden);
        // Toggling flips a display, so each case has to start with none hidden. Without this, "1"
        // followed by "DP-2" would leave 1 and 3 hidden where only 3 is expected.
        EXPECT_EQ(run({"restore"}).status, 0);
    }
    const CommandResult ambiguous = run({"toggle", "Dell U2720Q"});
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_EQ(ambiguous.err,
              "Several displays are called “Dell U2720Q”; name one by its identifier: 2 (DP-1), 3 (DP-2).\n");
    EXPECT_EQ(status()["hiddenDisplays"], nlohmann::json::array());
    EXPECT_EQ(run({"status"}).out, "Displays:\n"
                                   "  1  Built-in Display (eDP-1, built-in): on\n"
                                   "  2  DELL U2720Q (DP-1): on\n"
                                   "  3  DELL U2720Q (DP-2): on\n"
                                   "Keep awake: off\n"
                                   "Blackout possible: yes\n");
}

TEST_F(CliTest, ADeclinedRequestPrintsTheInstancesSentence)
{
    serve({"--backup-key-taken"});
    const CommandResult blackout = run({"blackout"});
    EXPECT_EQ(blackout.status, 1);
    EXPECT_EQ(blackout.err, "The backup restore shortcut (Ctrl+Alt+Super+N) couldn’t be registered. Another app "
                            "may be using it. Blackout is disabled until you relaunch Lumerest with that shortcut "
                            "available.\n");
    // The unknown name is reported even though blackout is disabled as well; the sentence about
    // the shortcut does not hide it.
    const CommandResult unknown = run({"toggle", "LG"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, "No connected display has the identifier or name “LG”.\n");

    const CommandResult human = run({"status"});
    EXPECT_THAT(human.out, HasSubstr("Blackout possible: no\n"));
    EXPECT_THAT(human.out, HasSubstr("Notice: The backup restore shortcut"));
}

TEST_F(CliTest, StatusWithoutDisplaysSaysSo)
{
    serve({"--displays", "0"});
    EXPECT_EQ(run({"status"}).out, "No display is connected.\nKeep awake: off\nBlackout possible: no\n");
    // With nothing to cover, the command fails with a reason instead of succeeding without effect.
    const CommandResult blackout = run({"blackout"});
    EXPECT_EQ(blackout.status, 1);
    EXPECT_EQ(blackout.err, "No display is connected, so there is nothing to black out.\n");
}

} // namespace
} // namespace lumerest::testing
