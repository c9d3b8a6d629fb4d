/*
 * Checks how the program's login item is kept as a freedesktop autostart entry. The first tests
 * pass strings to static functions: a program path gives an Exec value, the text of an entry or a
 * refusal, and the text of an entry gives a status. The fixture tests run a service on a file in a
 * temporary folder, where registerItem, status and unregisterItem meet through that file, which
 * some tests write themselves. The last tests set environment variables of the test process and
 * ask which desktop and which folder follow from them.
 */
#include "platform/freedesktop/LinuxLoginItemService.h"

#include "tests/support/TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace lumerest::freedesktop {
namespace {

using platform::LoginItemStatus;
using ::testing::HasSubstr;

struct ExecCase {
    // Becomes the last part of the test's name, where GoogleTest wants letters and digits, with no
    // name used twice.
    const char* name;
    std::string program;
    // The value as it stands in the file after "Exec=", the outer quotes included.
    std::string exec;
};

class ExecQuotingTest : public ::testing::TestWithParam<ExecCase> {};

// Expected values worked out by hand: quote, escape " ` $ \ with a backslash and double %, then
// escape the backslashes (and line breaks, tabs) once more as every string value is.
TEST_P(ExecQuotingTest, quotesAndEscapesThePathForTheExecKey)
{
    // The result holds one of two strings: index 0 is the Exec value, index 1 the reason for a
    // refusal.
    const auto value = LinuxLoginItemService::execValue(GetParam().program);
    // The streamed message is evaluated when the check fails, so std::get<1> does not throw on a
    // good value.
    ASSERT_EQ(value.index(), 0U) << std::get<1>(value);
    EXPECT_EQ(std::get<0>(value), GetParam().exec);
}

// The expected values are raw strings, so the backslashes count as they stand. One backslash in a
// path becomes two by quoting and four by string escaping; $ becomes \$ and then \\$. A line break
// skips the quoting step and ends up as a backslash and an n. Single quotes, spaces, shell
// characters and non-ASCII letters go through unchanged inside the double quotes.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecQuotingTest,
    ::testing::Values(ExecCase{"plain", "/usr/bin/lumerest", R"("/usr/bin/lumerest")"},
                      ExecCase{"spaces", "/opt/My Apps/lumerest", R"("/opt/My Apps/lumerest")"},
                      ExecCase{"doubleQuote", R"(/opt/say "hi"/lumerest)", R"("/opt/say \\"hi\\"/lumerest")"},
                      ExecCase{"singleQuote", "/opt/it's/lumerest", R"("/opt/it's/lumerest")"},
                      ExecCase{"backslash", R"(/opt/a\b/lumerest)", R"("/opt/a\\\\b/lumerest")"},
                      ExecCase{"dollar", "/opt/$HOME/lumerest", R"("/opt/\\$HOME/lumerest")"},
                      ExecCase{"percent", "/opt/100%/%u/lumerest", R"("/opt/100%%/%%u/lumerest")"},
                      ExecCase{"backtick", "/opt/`id`/lumerest", R"("/opt/\\`id\\`/lumerest")"},
                      ExecCase{"shellCharacters", "/opt/a;b|c&d<e>f~g*h?i#j(k)l/lumerest",
                               R"("/opt/a;b|c&d<e>f~g*h?i#j(k)l/lumerest")"},
                      ExecCase{"unicode", "/opt/Lümerest ☀/λ", R"("/opt/Lümerest ☀/λ")"},
                      ExecCase{"lineBreakAndTab", "/opt/a\nb\tc/lumerest", R"("/opt/a\nb\tc/lumerest")"}),
    [](const ::testing::TestParamInfo<ExecCase>& c) { return std::string(c.param.name); });

// TryExec is a plain string value: the path as it is, only backslashes and line breaks escaped,
// so that a desktop that finds no program there skips the entry.
TEST(AutostartEntryTest, tryExecNamesTheSameProgramAsAStringValue)
{
    // The second path shows the difference from Exec: its percent sign, dollar and double quotes
    // stay as they are, with no outer quotes added. The last one has a real line break, which must
    // come out as the two characters \n.
    for (const auto& [program, tryExec] :
         {std::pair<std::string, std::string>{"/usr/bin/lumerest", "/usr/bin/lumerest"},
          {"/opt/100%/$HOME/\"q\"/lumerest", "/opt/100%/$HOME/\"q\"/lumerest"},
          {R"(/opt/a\b/lumerest)", R"(/opt/a\\b/lumerest)"}, {"/opt/a\nb/lumerest", R"(/opt/a\nb/lumerest)"}}) {
        const auto entry = LinuxLoginItemService::entryText(program);
        ASSERT_EQ(entry.index(), 0U) << std::get<1>(entry);
        // The line breaks on both sides pin the whole line, so anything before the key or after
        // the value fails the match.
        EXPECT_THAT(std::get<0>(entry), HasSubstr("\nTryExec=" + tryExec + "\n")) << program;
    }
}

TEST(ExecQuotingErrorsTest, refusesPathsNoEntryCanCarry)
{
    struct Case {
        std::string program;
        const char* message;
    };
    // The byte escapes are followed by a slash or a backslash, which ends them; a hex digit there
    // would be read as part of the escape. Line breaks and tabs are control characters too, but
    // have an escape of their own and are accepted above.
    for (const Case& c :
         {Case{"bin/lumerest", "not an absolute path"}, Case{"/opt/\x01/lumerest", "control characters"},
          Case{"/opt/\x7f/lumerest", "control characters"},
          Case{"/opt/\xff\xfe/lumerest", "not valid UTF-8"}}) {
        const auto value = LinuxLoginItemService::execValue(c.program);
        // Stops here if the path was accepted, since reading the message of a good value would
        // throw.
        ASSERT_EQ(value.index(), 1U) << c.program;
        EXPECT_THAT(std::get<1>(value), HasSubstr(c.message));
    }
}

TEST(AutostartStatusTest, followsHiddenAndTheGnomeSwitchInTheMainGroupOnly)
{
    struct Case {
        const char* lines;
        LoginItemStatus status;
    };
    // An entry with neither switch in it; the first case, which adds nothing, shows that this
    // counts as enabled.
    const std::string head = "[Desktop Entry]\nType=Application\nName=Lumerest\nExec=\"/usr/bin/lumerest\"\n";
    // Spaces around the equals sign are allowed, but the value must be exactly "true" in lower
    // case, so Hidden=TRUE hides nothing. A line starting with # is a comment, and a Hidden key
    // under a later group header belongs to that group and leaves the status alone.
    for (const Case& c :
         {Case{"", LoginItemStatus::enabled}, Case{"Hidden=true\n", LoginItemStatus::notRegistered},
          Case{"Hidden=false\n", LoginItemStatus::enabled},
          Case{"Hidden = true\n", LoginItemStatus::notRegistered},
          Case{"X-GNOME-Autostart-enabled=false\n", LoginItemStatus::notRegistered},
          Case{"X-GNOME-Autostart-enabled=true\n", LoginItemStatus::enabled},
          Case{"#Hidden=true\n", LoginItemStatus::enabled}, Case{"Hidden=TRUE\n", LoginItemStatus::enabled},
          Case{"\n[Desktop Action quit]\nHidden=true\n", LoginItemStatus::enabled}}) {
        EXPECT_EQ(LinuxLoginItemService::statusOf(head + c.lines), c.status) << c.lines;
    }
}

class LoginItemServiceTest : public ::testing::Test {
protected:
    // Declared first because the members below are built from it in this order, and so destroyed
    // last.
    testing::TempFolder temp;
    // Neither "config" nor "autostart" exists when a test begins, so registering has to make both
    // folders.
    std::filesystem::path entry = temp.path() / "config" / "autostart" / "lumerest.desktop";
    std::vector<std::filesystem::path> opened;
    // The program path has a space in it, so quoting is put to use in each test that registers.
    // The callback records the folder it is given where a real one would open a file manager.
    LinuxLoginItemService service{entry, "/opt/My Apps/lumerest",
                                  [this](const std::filesystem::path& folder) { opened.push_back(folder); }};
};

TEST_F(LoginItemServiceTest, registeringWritesTheEntryAndUnregisteringRemovesIt)
{
    // No file at all reads as not registered.
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);

    ASSERT_EQ(service.registerItem(), std::nullopt);
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
    // The whole text is compared, so the order of the keys and the final line break count. Exec
    // has its path in quotes, TryExec has the same path without them.
    EXPECT_EQ(testing::TempFolder::read(entry), "[Desktop Entry]\n"
                                                "Type=Application\n"
                                                "Name=Lumerest\n"
                                                "Exec=\"/opt/My Apps/lumerest\"\n"
                                                "TryExec=/opt/My Apps/lumerest\n"
                                                "Terminal=false\n"
                                                "X-GNOME-Autostart-enabled=true\n");
    // The entry is alone in its folder: no temporary or backup file stays beside it.
    EXPECT_EQ(testing::TempFolder::names(entry.parent_path()), std::set<std::string>{"lumerest.desktop"});
    // What the desktop's own checker says of it.
    if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
        // Runs where the checker is installed. The single quotes keep the shell from splitting or
        // expanding the path.
        EXPECT_EQ(std::system(("desktop-file-validate '" + entry.string() + "'").c_str()), 0);
    }

    ASSERT_EQ(service.unregisterItem(), std::nullopt);
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(std::filesystem::exists(entry));
    // Removing an entry that is already gone is a success, so callers need not ask for the status
    // first.
    EXPECT_EQ(service.unregisterItem(), std::nullopt);
}

TEST_F(LoginItemServiceTest, registeringAgainTurnsAnEntryTheDesktopSwitchedOffBackOn)
{
    testing::TempFolder::write(entry, "[Desktop Entry]\nType=Application\nName=Lumerest\nHidden=true\n");
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);
    // Registering replaces the text as a whole; had the Hidden=true line been kept, the status
    // below would still be notRegistered.
    ASSERT_EQ(service.registerItem(), std::nullopt);
    EXPECT_EQ(service.status(), LoginItemStatus::enabled);
}

TEST_F(LoginItemServiceTest, failuresCarryTheSystemsTextAndChangeNothing)
{
    // With a plain file in place of the "config" folder, the system answers ENOTDIR both to making
    // the folder and to removing the entry.
    testing::TempFolder::write(temp.path() / "config", "a file where the folder should be");
    const auto error = service.registerItem();
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->description, HasSubstr("Not a directory"));
    // A location that cannot be read as an entry gives a status, not an error.
    EXPECT_EQ(service.status(), LoginItemStatus::notRegistered);

    // Unlike a missing entry, which counts as removed, this failure is passed on to the caller.
    const auto removal = service.unregisterItem();
    ASSERT_TRUE(removal.has_value());
    EXPECT_THAT(removal->description, HasSubstr("Not a directory"));
}

TEST_F(LoginItemServiceTest, aProgramPathNoEntryCanCarryIsRefusedBeforeAnythingIsWritten)
{
    LinuxLoginItemService relative(entry, "lumerest");
    const auto error = relative.registerItem();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->description, "The program’s location “lumerest” is not an absolute path.");
    // Not even the folder was made, so the path is checked before the disk is touched.
    EXPECT_FALSE(std::filesystem::exists(entry.parent_path()));
}

// sway and other compositors without a session manager run no autostart entries: registering
// writes none (the switch stays off) and says which line starts Lumerest from their own
// configuration.
TEST_F(LoginItemServiceTest, aDesktopWithoutAutostartGetsItsOwnLineAndNoEntry)
{
    // The compositor's name, its configuration file and the command that goes in front of the
    // program.
    const LinuxLoginItemService::OwnStartup sway{"sway", "~/.config/sway/config", "exec"};
    LinuxLoginItemService onSway(entry, "/opt/My Apps/lumerest", {}, sway);
    const auto error = onSway.registerItem();
    ASSERT_TRUE(error.has_value());
    // The path is quoted for a shell here, with single quotes, and not by the rules of the Exec
    // key.
    EXPECT_EQ(error->description, "sway doesn’t start programs from autostart entries. To open Lumerest when you "
                                  "sign in, add this line to ~/.config/sway/config: exec '/opt/My Apps/lumerest'");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(onSway.status(), LoginItemStatus::notRegistered);
    // An entry from elsewhere still reads as it is, and can be removed.
    testing::TempFolder::write(entry, "[Desktop Entry]\nType=Application\nName=Lumerest\n");
    EXPECT_EQ(onSway.status(), LoginItemStatus::enabled);
    // Removal stays possible where registering is refused, so a leftover entry can be switched
    // off.
    ASSERT_EQ(onSway.unregisterItem(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(entry));

    struct LineCase {
        LinuxLoginItemService::OwnStartup startup;
        std::string program;
        std::string line;
    };
    // A plain path needs no quotes. A single quote inside one closes the quoted part, is written
    // as \' and opens a new part, so o'neil becomes o'\''neil. The quotes around $HOME keep a
    // shell from expanding it. Hyprland's command carries its own equals sign, so one space joins
    // both forms to the path.
    const LineCase lines[] = {
        {sway, "/usr/bin/lumerest", "exec /usr/bin/lumerest"},
        {{"Hyprland", "~/.config/hypr/hyprland.conf", "exec-once ="}, "/usr/bin/lumerest",
         "exec-once = /usr/bin/lumerest"},
        {sway, "/home/o'neil/bin/lumerest", "exec '/home/o'\\''neil/bin/lumerest'"},
        {sway, "/opt/$HOME/lumerest", "exec '/opt/$HOME/lumerest'"},
    };
    for (const LineCase& c : lines) {
        EXPECT_EQ(LinuxLoginItemService::startupLine(c.startup, c.program), c.line);
    }
}

TEST(LoginItemDesktopTest, compositorsWithoutASessionManagerAreKnownByTheirEnvironment)
{
    // The variables the cases set. They are cleared before each case and put back at the end, so
    // the session the tests run in does not decide the result.
    const char* names[] = {"XDG_CURRENT_DESKTOP", "SWAYSOCK", "I3SOCK", "HYPRLAND_INSTANCE_SIGNATURE"};
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // Copied at once, since setenv and unsetenv may invalidate what getenv returned. An unset
        // variable is kept apart from an empty one.
        saved[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<std::string> desktop;
    };
    // A socket variable is enough when no desktop is named, but a named desktop outweighs it: KDE
    // with a leftover SWAYSOCK gives nothing.
    const Case cases[] = {
        {{{"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}}, "sway"},
        {{{"XDG_CURRENT_DESKTOP", "sway"}}, "sway"},
        {{{"XDG_CURRENT_DESKTOP", "Hyprland"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}, "Hyprland"},
        {{{"I3SOCK", "/run/user/1000/i3/ipc-socket.1"}}, "i3"},
        {{{"XDG_CURRENT_DESKTOP", "GNOME"}}, std::nullopt},
        {{{"XDG_CURRENT_DESKTOP", "KDE"}, {"SWAYSOCK", "/leftover"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Without this the SWAYSOCK of the first case would still be set in the ones after it.
        for (const char* name : names) {
            ::unsetenv(name);
        }
        for (const auto& [name, value] : c.environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        const auto found = LinuxLoginItemService::ownStartupOfThisDesktop();
        // A check that lets the test go on, so the variables are restored after a mismatch too.
        EXPECT_EQ(found ? std::optional<std::string>(found->desktop) : std::nullopt, c.desktop)
            << (c.environment.empty() ? "nothing set" : c.environment.begin()->first);
    }
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

TEST(LoginItemLocationTest, isTheAutostartFolderOfTheConfigHome)
{
    ::setenv("XDG_CONFIG_HOME", "/xdg/conf", 1);
    // XDG_CONFIG_HOME comes first; without it the folder is .config under HOME, as checked below.
    EXPECT_EQ(LinuxLoginItemService::defaultLocation(), "/xdg/conf/autostart/lumerest.desktop");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/home/ada", 1);
    EXPECT_EQ(LinuxLoginItemService::defaultLocation(), "/home/ada/.config/autostart/lumerest.desktop");
    // registerItem refuses a relative path, so the program's own location has to be absolute.
    EXPECT_TRUE(LinuxLoginItemService::runningExecutable().is_absolute());
}

} // namespace
} // namespace lumerest::freedesktop


namespace lumerest::freedesktop {
namespace {

TEST_F(LoginItemServiceTest, settingsOpenTheAutostartFolderMadeIfMissing)
{
    // Nothing is registered before this call, so the folder is missing and has to be made before
    // it is handed to the callback.
    service.openLoginItemsSettings();
    ASSERT_EQ(opened.size(), 1U);
    EXPECT_EQ(opened[0], entry.parent_path());
    EXPECT_TRUE(std::filesystem::is_directory(entry.parent_path()));
}

} // namespace
} // namespace lumerest::freedesktop
