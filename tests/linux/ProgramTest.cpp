/*
 * Tests what the program's start and end rest on: reading the command line, the single-instance
 * lock, signals handed to the main loop, work done when the process exits, and the EDID lookup in
 * sysfs. Tables of named cases drive the parameterised suites, and a case's name becomes part of
 * its test's name. Files are made in temporary folders, but environment variables and signal
 * handling belong to the whole process, so the tests that change them reset them before they end.
 * The exit cases run in child processes, because each one ends its process.
 */
#include "platform/freedesktop/SysfsEdid.h"
#include "program/ExitHook.h"
#include "program/InstanceLock.h"
#include "program/Options.h"
#include "program/SignalPipe.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace lumerest::program {
namespace {

using Action = Options::Action;

struct OptionsCase {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    // For invalid lines: a piece the message must contain.
    std::string problemPart;

    // GoogleTest finds this by argument lookup and prints the case's name in its messages instead
    // of the struct's raw bytes.
    friend void PrintTo(const OptionsCase& line, std::ostream* out) { *out << line.name; }
};

class OptionsParsing : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsParsing, ChoosesTheAction)
{
    const OptionsCase& c = GetParam();
    const Options options = parseOptions(c.arguments);
    EXPECT_EQ(options.action, c.action);
    if (c.action == Action::invalid) {
        EXPECT_NE(options.problem.find(c.problemPart), std::string::npos) << options.problem;
        // Whatever the problem is, the message must also point the user to the help.
        EXPECT_NE(options.problem.find("--help"), std::string::npos) << options.problem;
    }
    if (c.action == Action::control) {
        // The command word stays in the list: {"toggle", "--help"} comes back whole, so a --help
        // after a command belongs to the command and does not choose Action::help.
        EXPECT_EQ(options.controlArguments, c.arguments);
    }
}

// The table fixes precedence as well as spelling. {"--bogus", "--help"} is invalid because of its
// first word, while {"-reverse", "--help"} passes over the toolkit's flag and ends in help. In
// {"-platform", "xcb", "blackin"} the word complained of is “blackin”, which shows that xcb was
// taken as the option's value.
INSTANTIATE_TEST_SUITE_P(
    Lines, OptionsParsing,
    ::testing::Values(
        OptionsCase{"Nothing", {}, Action::run, ""}, OptionsCase{"Help", {"--help"}, Action::help, ""},
        OptionsCase{"ShortHelp", {"-h"}, Action::help, ""},
        OptionsCase{"Version", {"--version"}, Action::version, ""},
        OptionsCase{"InstallGnomeExtension", {"--install-gnome-extension"}, Action::installGnomeExtension, ""},
        OptionsCase{"UnknownOption", {"--frobnicate"}, Action::invalid, "unknown option “--frobnicate”"},
        OptionsCase{"UnknownWord", {"blackin"}, Action::invalid, "unknown command “blackin”"},
        OptionsCase{"UnknownAfterKnown", {"--bogus", "--help"}, Action::invalid, "“--bogus”"},
        OptionsCase{"ControlCommandTakesTheRest", {"toggle", "--help"}, Action::control, ""},
        OptionsCase{"Status", {"status", "--json"}, Action::control, ""},
        OptionsCase{"HardwareRootWithoutFolder",
                    {"--hardware-root"},
                    Action::invalid,
                    "“--hardware-root” needs a folder"},
        OptionsCase{"HardwareRootThatIsNoFolder",
                    {"--hardware-root=/nonexistent/hw"},
                    Action::invalid,
                    "“/nonexistent/hw” is not a folder"},
        OptionsCase{"HardwareRootEmpty", {"--hardware-root="}, Action::invalid, "“” is not a folder"},
        // Qt's own options are Qt's: they and their values pass to the toolkit.
        OptionsCase{"ToolkitFlag", {"-reverse"}, Action::run, ""},
        OptionsCase{"ToolkitOptionWithValue", {"-platform", "offscreen", "-style=Fusion"}, Action::run, ""},
        OptionsCase{"ToolkitOptionWithOwnHelp", {"-reverse", "--help"}, Action::help, ""},
        OptionsCase{"ToolkitOptionWithoutValue", {"-platform"}, Action::invalid, "“-platform” needs a value"},
        OptionsCase{"WordAfterToolkitOptions",
                    {"-platform", "xcb", "blackin"},
                    Action::invalid,
                    "unknown command “blackin”"},
        OptionsCase{
            "UnknownSingleDashWord", {"-frobnicate"}, Action::invalid, "unknown option “-frobnicate”"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(OptionsParsing, AHardwareRootIsKeptAsAnAbsoluteFolderInEitherSpelling)
{
    lumerest::testing::TempFolder folder;
    // The value as a word of its own and the value after “=” must give the same path and still
    // choose a normal run.
    for (const auto& arguments : {std::vector<std::string>{"--hardware-root", folder.path().string()},
                                  std::vector<std::string>{"--hardware-root=" + folder.path().string()}}) {
        const Options options = parseOptions(arguments);
        EXPECT_EQ(options.action, Action::run);
        EXPECT_EQ(options.hardwareRoot, folder.path());
    }
    // Without the option the value is absent, which is not the same as an empty path.
    EXPECT_EQ(parseOptions({}).hardwareRoot, std::nullopt);
}

TEST(ProgramTexts, HelpNamesOptionsAndCommandsAndVersionTheBuild)
{
    const std::string help = helpText();
    for (const char* piece : {"--help", "--version", "--hardware-root", "blackout", "restore", "status"}) {
        EXPECT_NE(help.find(piece), std::string::npos) << piece;
    }
    // The version text is compared whole, final newline included; the help is only searched for
    // pieces, so its wording may change freely.
    EXPECT_EQ(versionText(), std::string("lumerest ") + LUMEREST_VERSION + "\n");
}

TEST(InstanceLock, SecondHolderIsToldAndTheLockReturnsOnceReleased)
{
    testing::TempFolder folder;
    const auto file = folder.path() / "lumerest.lock";
    {
        // acquire() answers with one of three things: the lock, AlreadyHeld, or a string that says
        // why the place can't be used.
        auto first = InstanceLock::acquire(file);
        ASSERT_TRUE(std::holds_alternative<InstanceLock>(first));
        // flock belongs to the open file, so a second open in this process is refused too.
        EXPECT_TRUE(std::holds_alternative<InstanceLock::AlreadyHeld>(InstanceLock::acquire(file)));
    }
    // The end of the scope destroyed the first lock without a withdraw(), and that alone must free
    // it.
    EXPECT_TRUE(std::holds_alternative<InstanceLock>(InstanceLock::acquire(file)));
}

TEST(InstanceLock, UnusablePlacesGiveASentence)
{
    testing::TempFolder folder;
    std::filesystem::create_symlink(folder.path() / "elsewhere", folder.path() / "planted");
    // An empty path, a file two missing folders down, and a link whose target does not exist. The
    // depth matters: a single missing folder is made by acquire(), as the next test shows with
    // “made”, so one level would not fail here.
    for (const auto& file : {std::filesystem::path(), folder.path() / "missing" / "deeper" / "lumerest.lock",
                             folder.path() / "planted"}) {
        const auto result = InstanceLock::acquire(file);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << file;
        EXPECT_NE(std::get<std::string>(result).find("Lumerest"), std::string::npos);
    }
    // Opening the link for creation would have made its target, so the target's absence shows that
    // the link was not followed.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere")) << "followed a planted link";
}

TEST(InstanceLock, AWithdrawnLockTakesItsFileAndTheFolderItMadeAndNothingElse)
{
    testing::TempFolder folder;
    const auto made = folder.path() / "made" / "lumerest.lock";
    const auto existing = folder.path() / "lumerest.lock";
    testing::TempFolder::write(folder.path() / "other", "");
    // The first file's folder does not exist yet and has to go again; the second lies in a folder
    // that was there before, beside a file that must survive.
    for (const auto& file : {made, existing}) {
        SCOPED_TRACE(file);
        auto first = InstanceLock::acquire(file);
        ASSERT_TRUE(std::holds_alternative<InstanceLock>(first));
        std::get<InstanceLock>(first).withdraw();
        EXPECT_FALSE(std::filesystem::exists(file));
        // The lock is free at once, and a second withdrawal does nothing.
        auto second = InstanceLock::acquire(file);
        ASSERT_TRUE(std::holds_alternative<InstanceLock>(second));
        // Both locks used the same path, and the file there now belongs to the second. A repeated
        // withdrawal that simply removed the path again would delete it, and a third start could
        // then lock a new file while the second still runs.
        std::get<InstanceLock>(first).withdraw();
        EXPECT_TRUE(std::filesystem::exists(file)) << "the first lock's withdrawal took the second lock's file";
        std::get<InstanceLock>(second).withdraw();
    }
    // The folder was made and removed twice, once for each lock, and must be gone in the end.
    EXPECT_FALSE(std::filesystem::exists(made.parent_path()));
    // Only the lock file may leave a folder that existed before; “other” and the folder itself
    // stay.
    EXPECT_EQ(testing::TempFolder::names(folder.path()), std::set<std::string>{"other"});
}

// Restores XDG_RUNTIME_DIR as it was.
class RuntimeVariable {
public:
    RuntimeVariable()
    {
        // Copied into a string, because the pointer from getenv() may no longer be valid once the
        // test calls setenv().
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) {
            saved_ = value;
        }
    }
    // A copy would write the old value back a second time, at the end of its own lifetime.
    RuntimeVariable(const RuntimeVariable&) = delete;
    RuntimeVariable& operator=(const RuntimeVariable&) = delete;
    ~RuntimeVariable()
    {
        // An unset variable and an empty one are different states, so a variable that was missing
        // is removed and not set to "".
        if (saved_) {
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

private:
    std::optional<std::string> saved_;
};

TEST(InstanceLock, LivesInTheRuntimeFolderElseInAPrivateFolderOfTheUsersOwn)
{
    // Must come before the first setenv(). Its destructor also runs when an ASSERT leaves the test
    // early.
    const RuntimeVariable restored;
    testing::TempFolder temporary;
    // For effective user 1000 this is lumerest-1000/lumerest.lock below the temporary folder; the
    // number keeps users who share /tmp apart.
    const auto fallback = temporary.path() / ("lumerest-" + std::to_string(::geteuid())) / "lumerest.lock";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(InstanceLock::defaultLocation(temporary.path()),
              std::filesystem::path("/run/user/1234/lumerest.lock"));
    ::setenv("XDG_RUNTIME_DIR", "relative/folder", 1);
    // A relative runtime folder counts as none, since it would mean another place for each working
    // directory and two starts could miss each other's lock.
    EXPECT_EQ(InstanceLock::defaultLocation(temporary.path()), fallback);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(InstanceLock::defaultLocation(temporary.path()), fallback);
    // Without an argument the fallback lies below /tmp. Only the path is compared here; no lock is
    // taken there.
    EXPECT_EQ(InstanceLock::defaultLocation(),
              "/tmp/lumerest-" + std::to_string(::geteuid()) + "/lumerest.lock");

    // Started from su or a bare startx: the folder is made, private, and the lock works.
    {
        auto first = InstanceLock::acquire(fallback);
        ASSERT_TRUE(std::holds_alternative<InstanceLock>(first)) << std::get<std::string>(first);
        EXPECT_TRUE(std::holds_alternative<InstanceLock::AlreadyHeld>(InstanceLock::acquire(fallback)));
    }
    // The lock above was released by its scope and not withdrawn, so the folder it made is still
    // there to be examined.
    struct stat info {};
    // lstat() does not follow links, so a link to a folder would fail the S_ISDIR check.
    ASSERT_EQ(::lstat(fallback.parent_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777U, 0700U);
}

// Places another user could tamper with.
struct ForeignCase {
    const char* name;
    // Called with the folder already made and the lock file not yet there; it spoils one thing
    // about the place.
    std::function<void(const std::filesystem::path& folder, const std::filesystem::path& file)> make;
    const char* sentence;
};

class ForeignRuntimeFolder : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignRuntimeFolder, IsRefusedWithASentence)
{
    // The skip covers the whole suite, including the cases that only change a mode.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving files to another user needs root";
    }
    testing::TempFolder temporary;
    const auto folder = temporary.path() / "runtime";
    const auto file = folder / "lumerest.lock";
    // Starts as a private folder of the user's own, so a refusal can only come from what make()
    // changes next.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    GetParam().make(folder, file);
    const auto result = InstanceLock::acquire(file);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_NE(std::get<std::string>(result).find(GetParam().sentence), std::string::npos)
        << std::get<std::string>(result);
}

// chown() takes any number, so no such account has to exist. The first case's sentence repeats the
// number and must change with it.
constexpr uid_t otherUser = 54321;

// Mode 01777 is what /tmp usually has: the sticky bit does not make a folder that others can write
// to acceptable. With 0770 the group's write permission alone is enough for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Places, ForeignRuntimeFolder,
    ::testing::Values(ForeignCase{"FolderOfAnotherUser",
                                  [](const auto& folder, const auto&) {
                                      ASSERT_EQ(::chown(folder.c_str(), otherUser, otherUser), 0);
                                  },
                                  "because it belongs to another user (54321)"},
                      ForeignCase{"FolderOthersMayWriteTo",
                                  [](const auto& folder, const auto&) { ::chmod(folder.c_str(), 01777); },
                                  "because other users may write to it"},
                      ForeignCase{"GroupWritableFolder",
                                  [](const auto& folder, const auto&) { ::chmod(folder.c_str(), 0770); },
                                  "because other users may write to it"},
                      ForeignCase{"LockFileOfAnotherUser",
                                  [](const auto&, const auto& file) {
                                      // The folder keeps its owner and mode 0700 here, so the
                                      // refusal has to come from the file. The named pipe in the
                                      // next case even belongs to the user and gets the same
                                      // sentence for its type alone.
                                      testing::TempFolder::write(file, "");
                                      ASSERT_EQ(::chown(file.c_str(), otherUser, otherUser), 0);
                                  },
                                  "because it is not a file of your own"},
                      ForeignCase{
                          "NamedPipeAsLockFile",
                          [](const auto&, const auto& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
                          "because it is not a file of your own"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SignalPipe, ASignalRunsTheHandlerOnTheLoopAndOneDuringTheRestOfTheTeardownIsIgnored)
{
    // The handler is called from a running loop, which needs the application object.
    testing::ensureApplication();
    std::vector<int> received;
    {
        SignalPipe pipe({SIGTERM, SIGHUP}, [&](int number) { received.push_back(number); });
        // raise() returns only after the signal handler has run on this thread, so the check for
        // an empty list below can't pass merely because the signal is still on its way.
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_TRUE(received.empty()) << "the handler runs in the loop, not in the signal handler";
        EXPECT_TRUE(testing::pumpUntil([&] { return received.size() == 2; }));
    }
    // Both signals arrived, in the order they were raised, although neither was handled before the
    // loop turned.
    EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP}));
    // The loop has ended and the pipe is gone; a second signal must not kill the process now.
    ASSERT_EQ(::raise(SIGTERM), 0);
    // With a null new action sigaction() only reads the current setting.
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // The ignored state outlives the pipe, so the defaults are put back for the tests that follow
    // in this process and for children, which would inherit it.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
}

// The process ends through exit() from somewhere the program does not control (a toolkit
// giving up on its display): the hook's work runs then, once, and never after the hook is gone.
struct ExitCase {
    const char* name;
    // A plain function pointer, so the bodies can't capture anything. Each has to end its process
    // with status 3.
    void (*body)();
    // Anchored at both ends, so work that runs twice, or on the wrong side, fails the case as
    // surely as work that is missing.
    const char* stderrPattern;

    friend void PrintTo(const ExitCase& ending, std::ostream* out) { *out << ending.name; }
};

class ExitHookEnding : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitHookEnding, RunsTheWorkOnlyWhenExitComesWhileTheHookLives)
{
    // This style starts the test binary anew for the child instead of going on from a bare fork,
    // which matters because some bodies start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(GetParam().body(), ::testing::ExitedWithCode(3), GetParam().stderrPattern);
}

INSTANTIATE_TEST_SUITE_P(
    ExitHook, ExitHookEnding,
    ::testing::Values(ExitCase{"ExitWhileItLives",
                               [] {
                                   const ExitHook hook([] { std::fputs("[work]", stderr); });
                                   // std::exit() does not unwind the stack, so the hook's
                                   // destructor has not run and the hook still counts as alive.
                                   std::exit(3);
                               },
                               "^\\[work\\]$"},
                      ExitCase{"ExitAfterItWasGone",
                               [] {
                                   {
                                       // The inner scope destroys the hook before the exit, so
                                       // nothing may be written.
                                       const ExitHook hook([] { std::fputs("[work]", stderr); });
                                   }
                                   std::exit(3);
                               },
                               "^$"},
                      ExitCase{"ASecondHookAfterTheFirstWasGone",
                               [] {
                                   {
                                       const ExitHook first([] { std::fputs("[first]", stderr); });
                                   }
                                   // The first hook's end must neither bring its work back at exit
                                   // nor keep a later hook from working.
                                   const ExitHook second([] { std::fputs("[second]", stderr); });
                                   std::exit(3);
                               },
                               "^\\[second\\]$"},
                      // The toolkit's display plugins: exit() on the main thread (X11), _exit() on
                      // the main thread or their reader thread (Wayland); each side's work once.
                      ExitCase{"UnderscoreExitOnTheMainThread",
                               [] {
                                   const ExitHook hook([] { std::fputs("[main]", stderr); },
                                                       [] { std::fputs("[other]", stderr); });
                                   // By itself _exit() skips the handlers registered with
                                   // atexit(), so this case fails if the hook relies on those
                                   // alone. The text is not lost either, because stderr is
                                   // unbuffered.
                                   _exit(3);
                               },
                               "^\\[main\\]$"},
                      ExitCase{"ExitFromAnotherThread",
                               [] {
                                   const ExitHook hook([] { std::fputs("[main]", stderr); },
                                                       [] { std::fputs("[other]", stderr); });
                                   // The exit comes from inside the thread, so join() does not
                                   // return. It holds the main thread here and keeps the hook
                                   // alive meanwhile.
                                   std::thread([] { std::exit(3); }).join();
                               },
                               "^\\[other\\]$"},
                      ExitCase{"UnderscoreExitFromAnotherThreadThenTheMainThread",
                               [] {
                                   // The reader thread waits for the main thread, which ends it all.
                                   static std::atomic<bool> waiting = false;
                                   const ExitHook hook([] { std::fputs("[main]", stderr); },
                                                       [] {
                                                           std::fputs("[other]", stderr);
                                                           // Set only after the text is written: the main
                                                           // thread leaves its loop on this flag, and an
                                                           // earlier store could let it end the process before
                                                           // “[other]” is out.
                                                           waiting = true;
                                                           // The work never returns, so the _exit(4) that
                                                           // started it never completes, and the status 3 the
                                                           // test expects can only come from the main thread.
                                                           // pause() returns after a handled signal, hence the
                                                           // loop.
                                                           for (;;) {
                                                               ::pause();
                                                           }
                                                       });
                                   // Detached because the thread never finishes; a join() would
                                   // hang.
                                   std::thread([] { _exit(4); }).detach();
                                   while (!waiting) {
                                       std::this_thread::yield();
                                   }
                                   // The other side's work has already begun and is still waiting;
                                   // the main side's must run all the same.
                                   _exit(3);
                               },
                               "^\\[other\\]\\[main\\]$"},
                      // A child forked while the hook lives (popen's shell) ends without its work.
                      ExitCase{"UnderscoreExitInAForkedChild",
                               [] {
                                   const ExitHook hook([] { std::fputs("[main]", stderr); });
                                   const pid_t child = ::fork();
                                   if (child == 0) {
                                       // The child has a copy of the hook's state, yet must end
                                       // silently. If its work ran, “[main]” would come before
                                       // “[child]” and break the pattern.
                                       _exit(0);
                                   }
                                   int status = 0;
                                   ::waitpid(child, &status, 0);
                                   // Written after waitpid(), so the child has ended before the
                                   // parent prints, and the order of the output is fixed.
                                   std::fputs(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "[child]" : "[?]",
                                              stderr);
                                   // The fork must leave the parent's hook intact: its work still
                                   // runs here, once.
                                   std::exit(3);
                               },
                               "^\\[child\\]\\[main\\]$"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct EdidCase {
    const char* name;
    // The name as the caller asks for it, without the card's prefix.
    std::string connector;
    std::optional<std::string> found; // the connector folder whose EDID is expected
};

class SysfsEdidLookup : public ::testing::TestWithParam<EdidCase> {};

TEST_P(SysfsEdidLookup, FindsTheConnectorUnderEitherSpelling)
{
    testing::TempFolder drm;
    for (const char* entry : {"card0-eDP-1", "card0-HDMI-A-1", "card1-DP-2", "card0-DVI-D-1"}) {
        // Each EDID holds its own folder's name, so the bytes that come back tell which folder was
        // read.
        testing::TempFolder::write(drm.path() / entry / "edid", std::string("EDID of ") + entry);
    }
    testing::TempFolder::write(drm.path() / "card1-DP-3" / "edid", ""); // nothing connected
    // Entries that are no connectors: a card's folder without an EDID, and a plain file beside the
    // folders. The lookup has to pass over both.
    testing::TempFolder::write(drm.path() / "card0" / "dev", "226:0");
    testing::TempFolder::write(drm.path() / "version", "drm 1.1.0");

    const auto edid = freedesktop::readConnectorEdid(drm.path(), GetParam().connector);
    // A connector that does not exist and one whose EDID file is empty give the same answer, no
    // value, and never an empty list of bytes.
    if (!GetParam().found) {
        EXPECT_EQ(edid, std::nullopt);
        return;
    }
    ASSERT_TRUE(edid.has_value());
    const std::string expected = "EDID of " + *GetParam().found;
    EXPECT_EQ(std::string(edid->begin(), edid->end()), expected);
}

// The kernel writes HDMI-A-1 and DVI-D-1 where X may say HDMI-1 and DVI-1, so “HDMI-1” has to find
// card0-HDMI-A-1. The card's number is not part of the name asked for: “DP-2” is found on card1.
// “card0” matches a folder's name but names no connector, so it finds nothing.
INSTANTIATE_TEST_SUITE_P(Connectors, SysfsEdidLookup,
                         ::testing::Values(EdidCase{"Exact", "eDP-1", "card0-eDP-1"},
                                           EdidCase{"KernelSpelling", "HDMI-A-1", "card0-HDMI-A-1"},
                                           EdidCase{"XSpellingWithoutTypeLetter", "HDMI-1", "card0-HDMI-A-1"},
                                           EdidCase{"DviWithoutTypeLetter", "DVI-1", "card0-DVI-D-1"},
                                           EdidCase{"OtherCard", "DP-2", "card1-DP-2"},
                                           EdidCase{"EmptyEdid", "DP-3", std::nullopt},
                                           EdidCase{"NoSuchConnector", "VGA-1", std::nullopt},
                                           EdidCase{"NotAConnector", "card0", std::nullopt}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SysfsEdid, MissingFolderGivesNothing)
{
    // A machine without this folder is an ordinary case: the lookup gives no value and does not
    // throw.
    EXPECT_EQ(freedesktop::readConnectorEdid("/nonexistent/drm", "eDP-1"), std::nullopt);
}

} // namespace
} // namespace lumerest::program
