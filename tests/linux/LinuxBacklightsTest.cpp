/*
 * Drives blackouts and restores through the model against a folder that stands in for sysfs and
 * the monitors, then reads the resulting levels back from its files. The simulated desktop holds
 * the settings and outlives each run, so dropping a run without a shutdown and starting another
 * plays a kill and a relaunch. The parameterised suite at the end takes the screens away after the
 * dimming and restores from the run's backlights, without going through the model.
 */
#include "Lumerest/AppModel.h"
#include "platform/linux/LinuxBacklights.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

namespace lumerest::linuxdesktop::testing {
namespace {

using lumerest::testing::TempFolder;

// The program's backlights over a hardware root made by tools/make-hardware-root, driven by
// the real model on the simulated desktop whose screens stand for the virtual desktop's two
// monitors; every run of the program is one model, and the settings outlive them.
class LinuxBacklightsTest : public ::testing::Test {
public:
    // The ids are also the keys of hints: a screen connected under an id that is missing there
    // gets no connector hints.
    static constexpr DisplayID kPanel = 1;
    static constexpr DisplayID kDell = 2;

    // Each test begins with the plain root; one that needs another calls makeRoot again with
    // options, over the same folder.
    void SetUp() override { makeRoot(""); }

    // The command goes through a shell with the options unquoted, so "--twin-dell 40" arrives as
    // two arguments. The return type has to stay void because ASSERT_EQ returns without a value.
    void makeRoot(const std::string& options) const
    {
        const std::string command = "/usr/bin/python3 " LUMEREST_SOURCE_DIR "/tools/make-hardware-root " +
                                    folder.path().string() + " " + options;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // A run of the program: a model with fresh controllers over the same settings.
    struct Run {
        // start() moves the two controllers out of here into the model, yet the struct itself must
        // stay: restoreWithoutDisplayServer() takes it. Declared before the model, it is destroyed
        // after the run's reference to the model is dropped.
        Backlights backlights;
        std::shared_ptr<AppModel> model;
    };
    // Builds the controllers, hands them to a new model and starts it. Levels left pending in the
    // settings are back by the time this returns: the relaunch tests read the hardware right
    // afterwards with nothing in between. Declare the desktop before the run, so that it outlives
    // the run that was given a reference to it.
    std::unique_ptr<Run> start(sim::SimPlatform& desktop)
    {
        auto run = std::make_unique<Run>();
        // The bus connection is looked up by a name under which none was opened, so Qt gives a
        // disconnected one and calls through it fail instead of reaching the real bus.
        run->backlights = makeLinuxBacklights(
            desktop, folder.path(),
            [this](std::uint32_t display) -> std::vector<ddc::linuxlayer::ConnectorHint> {
                // Looked up at each call through the captured fixture, not copied at the start, so
                // a test can change hints while a run is alive, as the lost-server test does when
                // it clears them.
                const auto found = hints.find(display);
                return found == hints.end() ? std::vector<ddc::linuxlayer::ConnectorHint>{} : found->second;
            },
            QDBusConnection(QStringLiteral("no bus")));
        run->model = AppModel::create(desktop, std::move(run->backlights.builtIn), std::move(run->backlights.external));
        run->model->start();
        return run;
    }

    void connectScreens(sim::SimPlatform& desktop) const
    {
        desktop.windowServer().connectScreen({kPanel, "eDP-1", {0, 0, 1920, 1080}, true, std::nullopt});
        desktop.windowServer().connectScreen({kDell, "DELL U2720Q", {1920, 0, 1920, 1080}, false, std::nullopt});
    }

    // Returns the file's first line as text, so tests compare the exact raw level. If the file
    // cannot be opened the result is an empty string, which is what the cases with a removed
    // backlight expect.
    [[nodiscard]] std::string panel() const
    {
        std::ifstream in(folder.path() / "sys/class/backlight/intel_backlight/brightness");
        std::string line;
        std::getline(in, line);
        return line;
    }
    [[nodiscard]] int dell() const
    {
        std::ifstream in(folder.path() / "monitors.json");
        return nlohmann::json::parse(in)["adapters"]["i2c-5"]["brightness"].get<int>();
    }
    void setDellFault(const std::string& fault) const
    {
        // The whole description is read, changed in one field and written back, so a level set
        // earlier survives. The inner block closes the reader before the same file is truncated
        // for writing. A fault set between the dimming and the restore still takes effect on the
        // run already started.
        nlohmann::json description;
        {
            std::ifstream in(folder.path() / "monitors.json");
            description = nlohmann::json::parse(in);
        }
        description["adapters"]["i2c-5"]["fault"] = fault;
        std::ofstream(folder.path() / "monitors.json") << description.dump();
    }

    // An adapter missing from the file reads as JSON null, and get<int>() then throws, so a
    // misspelt name fails the test instead of passing as level 0.
    [[nodiscard]] int adapterBrightness(const std::string& adapter) const
    {
        std::ifstream in(folder.path() / "monitors.json");
        return nlohmann::json::parse(in)["adapters"][adapter]["brightness"].get<int>();
    }
    // Takes the name of the folder under sys/class/drm, such as "card0-DP-1", whereas the hints
    // carry the bare output name "DP-1". A file that cannot be opened gives an empty vector.
    [[nodiscard]] std::vector<std::uint8_t> edidOf(const std::string& connector) const
    {
        std::ifstream in(folder.path() / "sys/class/drm" / connector / "edid", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    TempFolder folder;
    // What the window server tells of each display's outputs.
    std::map<DisplayID, std::vector<ddc::linuxlayer::ConnectorHint>> hints{{kPanel, {{"eDP-1", {}}}},
                                                                          {kDell, {{"DP-1", {}}}}};
};

TEST_F(LinuxBacklightsTest, ABlackoutTurnsBothDownAndRestoringPutsBackTheirLevels)
{
    sim::SimPlatform desktop;
    connectScreens(desktop);
    auto run = start(desktop);
    ASSERT_EQ(run->model->errorMessage().get(), std::nullopt);

    run->model->blackoutAll();
    EXPECT_EQ(run->model->errorMessage().get(), std::nullopt);
    EXPECT_EQ(panel(), "0");
    EXPECT_EQ(dell(), 0);
    // The built-in level is saved as a fraction, 11636 / 19393, about 0.60001, rounded to float.
    // The expected value has to pass through float too, since the plain double quotient differs in
    // its last digits and would not compare equal.
    EXPECT_EQ(desktop.userDefaults().number(BuiltInBrightnessController::originalBrightnessKey),
              static_cast<double>(static_cast<float>(11636.0 / 19393.0)));
    const auto table = desktop.userDefaults().dictionary(ExternalBrightnessController::originalsKey);
    ASSERT_TRUE(table.has_value());
    ASSERT_EQ(table->size(), 1U);
    // The key is the monitor's identity, which this test does not need to know: with one entry,
    // its value must be the Dell's level from before the blackout.
    EXPECT_EQ(table->begin()->second, 70);

    run->model->restoreAll();
    EXPECT_EQ(run->model->errorMessage().get(), std::nullopt);
    // Rounding to float shifts the fraction by about 0.00000003 at most, which is under 0.001 of a
    // raw step after multiplying by 19393, so rounding to the nearest step gives 11636 again.
    EXPECT_EQ(panel(), "11636") << "the exact raw level comes back";
    EXPECT_EQ(dell(), 70);
    // Both keys must go once the levels are back: whatever is still saved counts as pending, and
    // the next start would put it back over a level chosen since.
    EXPECT_FALSE(desktop.userDefaults().value(BuiltInBrightnessController::originalBrightnessKey).has_value());
    EXPECT_FALSE(desktop.userDefaults().value(ExternalBrightnessController::originalsKey).has_value());
}

TEST_F(LinuxBacklightsTest, ARunThatEndsWhileDimmedIsUndoneByTheNextStart)
{
    sim::SimPlatform desktop;
    connectScreens(desktop);
    {
        // The run is destroyed at the end of this block without restoreAll(), while the desktop
        // outside keeps the saved levels for the next one.
        auto crashed = start(desktop);
        crashed->model->blackoutAll();
        ASSERT_EQ(panel(), "0");
        ASSERT_EQ(dell(), 0);
        // No shutdown: the process was killed.
    }
    // Nobody calls restoreAll() on this run; starting it has to be enough.
    auto next = start(desktop);
    EXPECT_EQ(next->model->errorMessage().get(), std::nullopt);
    EXPECT_EQ(panel(), "11636");
    EXPECT_EQ(dell(), 70);
    EXPECT_FALSE(desktop.userDefaults().value(BuiltInBrightnessController::originalBrightnessKey).has_value());
    EXPECT_FALSE(desktop.userDefaults().value(ExternalBrightnessController::originalsKey).has_value());
}

TEST_F(LinuxBacklightsTest, SettingsThatRefuseTheLevelsLeaveBothBacklightsLitUnderTheCovers)
{
    sim::SimPlatform desktop;
    connectScreens(desktop);
    // Set before the first start, so no level can be saved. A backlight dimmed without a saved
    // level could not be put back after a kill, so a failed save must leave it lit while the
    // session still counts both displays as blacked out.
    desktop.userDefaults().failWrites("Couldn’t save the settings: No space left on device.");
    {
        auto crashed = start(desktop);
        crashed->model->blackoutAll();
        EXPECT_EQ(crashed->model->errorMessage().get(),
                  "Couldn’t save the settings: No space left on device.");
        EXPECT_EQ(crashed->model->session().get().blackedOutDisplays(), (DisplaySet{kPanel, kDell}))
            << "the covers still go up";
        EXPECT_EQ(panel(), "11636");
        EXPECT_EQ(dell(), 70);
        // No shutdown: the process was killed.
    }
    // Writes still fail here, and nothing is pending, so this start must leave both levels as they
    // are.
    auto next = start(desktop);
    EXPECT_EQ(panel(), "11636");
    EXPECT_EQ(dell(), 70);
}

TEST_F(LinuxBacklightsTest, AMonitorThatFallsSilentAfterTheSetKeepsItsLevelPendingAndSaysItCouldNotDim)
{
    sim::SimPlatform desktop;
    connectScreens(desktop);
    setDellFault("nullRepliesAfterSet");
    auto run = start(desktop);
    run->model->blackoutAll();
    EXPECT_EQ(run->model->errorMessage().get(),
              "Couldn’t dim the Dell backlight: Monitor returned a null brightness response after retrying "
              "(0xe00002d8). Its saved brightness will be retried on restore.");
    EXPECT_EQ(run->model->session().get().blackedOutDisplays(), (DisplaySet{kPanel, kDell}));
    // A set whose result cannot be read back may still have dimmed the monitor, so its level has
    // to stay saved for a later restore.
    EXPECT_TRUE(desktop.userDefaults().dictionary(ExternalBrightnessController::originalsKey).has_value());
}

TEST_F(LinuxBacklightsTest, TwoIdenticalMonitorsWithHintsThatCarryTheirEdidsAreBothDimmedAndBothRestored)
{
    // The second monitor answers on i2c-6 and begins at 40 against the first one's 70, so a
    // restore that swapped the two would show.
    makeRoot("--twin-dell 40");
    constexpr DisplayID kTwin = 3;
    // A precondition for the rest: with equal EDIDs only the output names, DP-1 and DP-2, can tell
    // the monitors apart.
    ASSERT_EQ(edidOf("card0-DP-1"), edidOf("card0-DP-2")) << "byte for byte the same EDID";
    // As the program's hints are: each output's name with the EDID X read from it.
    hints[kDell] = {{"DP-1", edidOf("card0-DP-1")}};
    hints[kTwin] = {{"DP-2", edidOf("card0-DP-2")}};
    sim::SimPlatform desktop;
    connectScreens(desktop);
    desktop.windowServer().connectScreen({kTwin, "DELL U2720Q", {3840, 0, 1920, 1080}, false, std::nullopt});
    {
        auto crashed = start(desktop);
        crashed->model->blackoutAll();
        EXPECT_EQ(crashed->model->errorMessage().get(), std::nullopt);
        EXPECT_EQ(adapterBrightness("i2c-5"), 0);
        EXPECT_EQ(adapterBrightness("i2c-6"), 0) << "the second monitor was dimmed through its own port";
        const auto table = desktop.userDefaults().dictionary(ExternalBrightnessController::originalsKey);
        ASSERT_TRUE(table.has_value());
        // Under one shared identity the table would have a single entry, and one of the two levels
        // would be lost.
        EXPECT_EQ(table->size(), 2U) << "two identities, two saved levels";
        // No shutdown: the process was killed.
    }
    auto next = start(desktop);
    EXPECT_EQ(next->model->errorMessage().get(), std::nullopt);
    EXPECT_EQ(adapterBrightness("i2c-5"), 70);
    EXPECT_EQ(adapterBrightness("i2c-6"), 40);
    EXPECT_FALSE(desktop.userDefaults().value(ExternalBrightnessController::originalsKey).has_value());
}

TEST_F(LinuxBacklightsTest, TheDellIsFoundThroughItsDdcLinkAndTheIdentityIsStableAcrossRuns)
{
    sim::SimPlatform desktop;
    connectScreens(desktop);
    auto first = start(desktop);
    // External levels are saved by identity. If it changed from one run to the next, a level left
    // by a killed run would no longer lead to its monitor.
    const auto identity = displayIdentity(kDell);
    ASSERT_TRUE(identity.has_value());
    first.reset();
    auto second = start(desktop);
    EXPECT_EQ(displayIdentity(kDell), identity);
    EXPECT_EQ(displayIdentity(kPanel).has_value(), true) << "the panel has an EDID, so an identity";
}

// The display server went away during a blackout: the window server lists no display any
// more, so only sysfs and the connectors' EDIDs can say where the pending levels go.
struct LostServerCase {
    const char* name;
    std::string rootOptions;
    // What else broke with the server, after the dimming.
    std::function<void(LinuxBacklightsTest&)> breakAfterDimming;
    // Expected text of the brightness file after the restore; empty where the backlight was
    // removed.
    std::string panel;
    // Expected level of each adapter after the restore; 0 means that the monitor stayed dimmed.
    std::map<std::string, int> adapters;
    // The exact report of the first restore, all its sentences joined.
    std::optional<std::string> report;
    bool builtInStaysPending;
    std::size_t externalStayPending;

    // GoogleTest finds this by argument-dependent lookup and prints the case's name in messages,
    // where it would otherwise dump the object's bytes.
    friend void PrintTo(const LostServerCase& lost, std::ostream* out) { *out << lost.name; }
};

class LinuxBacklightsWithoutDisplayServer : public LinuxBacklightsTest,
                                            public ::testing::WithParamInterface<LostServerCase> {
public:
    void removePanelBacklight() const
    {
        // std::filesystem::remove deletes a single entry and throws on a folder with contents, so
        // intel_backlight has to be a link, as it is in real sysfs.
        std::filesystem::remove(folder.path() / "sys/class/backlight/intel_backlight");
    }
};

TEST_P(LinuxBacklightsWithoutDisplayServer, PutsThePendingLevelsBackOrKeepsThemForTheNextStart)
{
    const LostServerCase& lost = GetParam();
    makeRoot(lost.rootOptions);
    constexpr DisplayID kTwin = 3;
    // Derived from the root's options, so the hints and the third screen always agree with the
    // hardware that was made.
    const bool twins = lost.rootOptions.find("--twin-dell") != std::string::npos;
    sim::SimPlatform desktop;
    connectScreens(desktop);
    if (twins) {
        hints[kDell] = {{"DP-1", edidOf("card0-DP-1")}};
        hints[kTwin] = {{"DP-2", edidOf("card0-DP-2")}};
        desktop.windowServer().connectScreen(
            {kTwin, "DELL U2720Q", {3840, 0, 1920, 1080}, false, std::nullopt});
    }
    auto run = start(desktop);
    run->model->blackoutAll();
    ASSERT_EQ(run->model->errorMessage().get(), std::nullopt);
    ASSERT_EQ(panel(), "0");
    ASSERT_EQ(dell(), 0);

    // The screens go only after the dimming, so the levels were saved under identities worked out
    // with the server's help. The restore has to arrive at the same identities without it.
    for (const auto key : desktop.windowServer().screenOrder()) {
        desktop.windowServer().disconnectScreen(key);
    }
    // The server's output names and EDIDs are gone with it.
    hints.clear();
    if (lost.breakAfterDimming) {
        lost.breakAfterDimming(*this);
    }
    EXPECT_EQ(restoreWithoutDisplayServer(run->backlights, desktop.words()), lost.report);
    EXPECT_EQ(panel(), lost.panel);
    for (const auto& [adapter, level] : lost.adapters) {
        EXPECT_EQ(adapterBrightness(adapter), level) << adapter;
    }
    EXPECT_EQ(desktop.userDefaults().value(BuiltInBrightnessController::originalBrightnessKey).has_value(),
              lost.builtInStaysPending);
    const auto table = desktop.userDefaults().dictionary(ExternalBrightnessController::originalsKey);
    // No table and an empty table both count as nothing pending.
    EXPECT_EQ(table ? table->size() : 0U, lost.externalStayPending);
    // A second restore must speak exactly when something is still pending: after "BothComeBack" it
    // returns nothing, after an unplugged monitor it reports again.
    EXPECT_EQ(restoreWithoutDisplayServer(run->backlights, desktop.words()).has_value(),
              lost.builtInStaysPending || lost.externalStayPending != 0)
        << "nothing pending, nothing to tell";
}

// The expectations of a row belong together: a level that comes back is no longer pending, one
// that does not stays saved. With the monitor unplugged, for example, the panel returns to 11636
// and the Dell stays at 0 with one external level pending.
INSTANTIATE_TEST_SUITE_P(
    LinuxBacklightsTest, LinuxBacklightsWithoutDisplayServer,
    ::testing::Values(
        LostServerCase{"BothComeBack",
                       "",
                       nullptr,
                       "11636",
                       {{"i2c-5", 70}},
                       "Lumerest put back the saved brightness of the MacBook and of 1 external monitor.",
                       false,
                       0},
        // Identical EDIDs without a serial: only the connector's name tells their identities apart.
        LostServerCase{"TwoIdenticalMonitorsEachGetTheirOwn",
                       "--twin-dell 40",
                       nullptr,
                       "11636",
                       {{"i2c-5", 70}, {"i2c-6", 40}},
                       "Lumerest put back the saved brightness of the MacBook and of 2 external monitors.",
                       false,
                       0},
        LostServerCase{"ASilentMonitorAndAMissingBacklightStayPending",
                       "",
                       [](LinuxBacklightsTest& test) {
                           // The callback takes the base fixture because the derived class is
                           // declared after LostServerCase. The cast holds because the one caller,
                           // the parameterised test, passes itself.
                           static_cast<LinuxBacklightsWithoutDisplayServer&>(test).removePanelBacklight();
                           test.setDellFault("noAcknowledge");
                       },
                       "",
                       {{"i2c-5", 0}},
                       "Couldn’t restore MacBook brightness. Use the brightness keys; Lumerest will retry "
                       "on its next launch. Couldn’t restore Dell brightness: DDC request failed "
                       "(0xe00002c0). Use its physical controls; Lumerest will retry on next launch.",
                       true,
                       1},
        LostServerCase{"AMonitorUnpluggedWithTheServerKeepsItsLevel",
                       "",
                       [](LinuxBacklightsTest& test) {
                           // Only the connector's status changes; the monitor's entry in
                           // monitors.json stays, so the restore has to go by the status to treat
                           // it as unplugged.
                           std::ofstream(test.folder.path() / "sys/class/drm/card0-DP-1/status")
                               << "disconnected\n";
                       },
                       "11636",
                       {{"i2c-5", 0}},
                       "Lumerest put back the saved brightness of the MacBook. Lumerest keeps the saved "
                       "brightness of 1 monitor it could not find for its next launch.",
                       false,
                       1},
        LostServerCase{"AMissingBacklightDoesNotHideAnUnpluggedMonitor",
                       "",
                       [](LinuxBacklightsTest& test) {
                           // Both failures at once: the report must carry the panel's sentence and
                           // the monitor's, and both levels stay pending.
                           static_cast<LinuxBacklightsWithoutDisplayServer&>(test).removePanelBacklight();
                           std::ofstream(test.folder.path() / "sys/class/drm/card0-DP-1/status")
                               << "disconnected\n";
                       },
                       "",
                       {{"i2c-5", 0}},
                       "Couldn’t restore MacBook brightness. Use the brightness keys; Lumerest will retry "
                       "on its next launch. Lumerest keeps the saved brightness of 1 monitor it could not "
                       "find for its next launch.",
                       true,
                       1}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

} // namespace
} // namespace lumerest::linuxdesktop::testing
