#include "platform/freedesktop/SysfsEdid.h"
#include "program/InstanceLock.h"
#include "program/Options.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
};

class OptionsParsing : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsParsing, ChoosesTheAction)
{
    const OptionsCase& c = GetParam();
    const Options options = parseOptions(c.arguments);
    EXPECT_EQ(options.action, c.action);
    if (c.action == Action::invalid) {
        EXPECT_NE(options.problem.find(c.problemPart), std::string::npos) << options.problem;
        EXPECT_NE(options.problem.find("--help"), std::string::npos) << options.problem;
    }
    if (c.action == Action::control) {
        EXPECT_EQ(options.controlArguments, c.arguments);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OptionsParsing,
    ::testing::Values(OptionsCase{"Nothing", {}, Action::run, ""},
                      OptionsCase{"Help", {"--help"}, Action::help, ""}, OptionsCase{"ShortHelp", {"-h"}, Action::help, ""},
                      OptionsCase{"Version", {"--version"}, Action::version, ""},
                      OptionsCase{"UnknownOption", {"--frobnicate"}, Action::invalid, "unknown option “--frobnicate”"},
                      OptionsCase{"UnknownWord", {"blackin"}, Action::invalid, "unknown command “blackin”"},
                      OptionsCase{"UnknownAfterKnown", {"--bogus", "--help"}, Action::invalid, "“--bogus”"},
                      OptionsCase{"ControlCommandTakesTheRest", {"toggle", "--help"}, Action::control, ""},
                      OptionsCase{"Status", {"status", "--json"}, Action::control, ""},
                      OptionsCase{"HardwareRootWithoutFolder", {"--hardware-root"}, Action::invalid,
                                  "“--hardware-root” needs a folder"},
                      OptionsCase{"HardwareRootThatIsNoFolder", {"--hardware-root=/nonexistent/hw"}, Action::invalid,
                                  "“/nonexistent/hw” is not a folder"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(OptionsParsing, AHardwareRootIsKeptAsAnAbsoluteFolderInEitherSpelling)
{
    lumerest::testing::TempFolder folder;
    for (const auto& arguments : {std::vector<std::string>{"--hardware-root", folder.path().string()},
                                  std::vector<std::string>{"--hardware-root=" + folder.path().string()}}) {
        const Options options = parseOptions(arguments);
        EXPECT_EQ(options.action, Action::run);
        EXPECT_EQ(options.hardwareRoot, folder.path());
    }
    EXPECT_EQ(parseOptions({}).hardwareRoot, std::nullopt);
}

TEST(ProgramTexts, HelpNamesOptionsAndCommandsAndVersionTheBuild)
{
    const std::string help = helpText();
    for (const char* piece : {"--help", "--version", "--hardware-root", "blackout", "restore", "status"}) {
        EXPECT_NE(help.find(piece), std::string::npos) << piece;
    }
    EXPECT_EQ(versionText(), std::string("lumerest ") + LUMEREST_VERSION + "\n");
}

TEST(InstanceLock, SecondHolderIsToldAndTheLockReturnsOnceReleased)
{
    testing::TempFolder folder;
    const auto file = folder.path() / "lumerest.lock";
    {
        auto first = InstanceLock::acquire(file);
        ASSERT_TRUE(std::holds_alternative<InstanceLock>(first));
        // flock belongs to the open file, so a second open in this process is refused too.
        EXPECT_TRUE(std::holds_alternative<InstanceLock::AlreadyHeld>(InstanceLock::acquire(file)));
    }
    EXPECT_TRUE(std::holds_alternative<InstanceLock>(InstanceLock::acquire(file)));
}

TEST(InstanceLock, UnusablePlacesGiveASentence)
{
    testing::TempFolder folder;
    std::filesystem::create_symlink(folder.path() / "elsewhere", folder.path() / "planted");
    for (const auto& file : {std::filesystem::path(), folder.path() / "missing" / "lumerest.lock",
                             folder.path() / "planted"}) {
        const auto result = InstanceLock::acquire(file);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << file;
        EXPECT_NE(std::get<std::string>(result).find("Lumerest"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "elsewhere")) << "followed a planted link";
}

TEST(InstanceLock, LivesInTheRuntimeFolderOnly)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
    EXPECT_EQ(InstanceLock::defaultLocation(), std::filesystem::path("/run/user/1234/lumerest.lock"));
    ::setenv("XDG_RUNTIME_DIR", "relative/folder", 1);
    EXPECT_EQ(InstanceLock::defaultLocation(), std::filesystem::path());
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(InstanceLock::defaultLocation(), std::filesystem::path());
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    }
}

struct EdidCase {
    const char* name;
    std::string connector;
    std::optional<std::string> found; // the connector folder whose EDID is expected
};

class SysfsEdidLookup : public ::testing::TestWithParam<EdidCase> {};

TEST_P(SysfsEdidLookup, FindsTheConnectorUnderEitherSpelling)
{
    testing::TempFolder drm;
    for (const char* entry : {"card0-eDP-1", "card0-HDMI-A-1", "card1-DP-2", "card0-DVI-D-1"}) {
        testing::TempFolder::write(drm.path() / entry / "edid", std::string("EDID of ") + entry);
    }
    testing::TempFolder::write(drm.path() / "card1-DP-3" / "edid", ""); // nothing connected
    testing::TempFolder::write(drm.path() / "card0" / "dev", "226:0");
    testing::TempFolder::write(drm.path() / "version", "drm 1.1.0");

    const auto edid = freedesktop::readConnectorEdid(drm.path(), GetParam().connector);
    if (!GetParam().found) {
        EXPECT_EQ(edid, std::nullopt);
        return;
    }
    ASSERT_TRUE(edid.has_value());
    const std::string expected = "EDID of " + *GetParam().found;
    EXPECT_EQ(std::string(edid->begin(), edid->end()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Connectors, SysfsEdidLookup,
    ::testing::Values(EdidCase{"Exact", "eDP-1", "card0-eDP-1"}, EdidCase{"KernelSpelling", "HDMI-A-1", "card0-HDMI-A-1"},
                      EdidCase{"XSpellingWithoutTypeLetter", "HDMI-1", "card0-HDMI-A-1"},
                      EdidCase{"DviWithoutTypeLetter", "DVI-1", "card0-DVI-D-1"},
                      EdidCase{"OtherCard", "DP-2", "card1-DP-2"}, EdidCase{"EmptyEdid", "DP-3", std::nullopt},
                      EdidCase{"NoSuchConnector", "VGA-1", std::nullopt},
                      EdidCase{"NotAConnector", "card0", std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(SysfsEdid, MissingFolderGivesNothing)
{
    EXPECT_EQ(freedesktop::readConnectorEdid("/nonexistent/drm", "eDP-1"), std::nullopt);
}

} // namespace
} // namespace lumerest::program
