#include "platform/linux/LinuxPlatform.h"
#include "tests/support/OpenedUrls.h"
#include "tests/support/X11TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace lumerest::linuxdesktop {
namespace {

using lumerest::testing::pumpUntil;
using lumerest::testing::TempFolder;

// No system bus, a session bus of the test's own, and every file in a temporary folder.
class LinuxPlatformTest : public lumerest::testing::X11Test {
protected:
    void SetUp() override
    {
        // Comes first because the environment below needs the X server's display name.
        X11Test::SetUp();
        bus = std::make_unique<lumerest::testing::PrivateSessionBus>();
        // The system bus address names a socket that is never created, so connecting to it fails
        // instead of reaching the machine's own bus.
        environment = {{"DISPLAY", server_->display()},
                       {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                       {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home.path() / "no-system-bus").string()},
                       {"HOME", home.path().string()},
                       {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                       {"XDG_RUNTIME_DIR", (home.path() / "runtime").string()}};
        std::filesystem::create_directories(home.path() / "runtime");
        // The XDG base directory rules want the runtime folder accessible to its owner alone, mode
        // 0700.
        std::filesystem::permissions(home.path() / "runtime", std::filesystem::perms::owner_all);
    }
    void TearDown() override
    {
        // Closed while the bus still runs. Qt keeps connections by name, so dropping the handle
        // alone would leave this one open.
        if (control) {
            QDBusConnection::disconnectFromBus(control->name());
            control.reset();
        }
        bus.reset();
        X11Test::TearDown();
    }

    // The program says it can black out: it is on the session bus and holds its hot keys.
    // Waiting for that, rather than probing the keys, never takes them from under a program
    // that is about to grab them.
    [[nodiscard]] bool programReady()
    {
        // Opened by the first call and kept for the later ones; programGone() depends on it.
        if (!control) {
            control.emplace(QDBusConnection::connectToBus(QString::fromStdString(bus->address()),
                                                          QStringLiteral("platform-test-%1").arg(++connections)));
        }
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.lumerest.Lumerest1"), QStringLiteral("/org/lumerest/Lumerest1"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.lumerest.Lumerest1") << QStringLiteral("CanBlackout");
        // Blocks for up to two seconds. While the program does not own its name yet the reply is
        // an error, which counts as not ready, so waitFor() simply asks again.
        const QDBusMessage reply = control->call(get, QDBus::Block, 2000);
        // Get answers with a D-Bus variant, which Qt wraps in a QVariant of its own, hence the two
        // steps to the boolean.
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
               reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    }
    // The program's name has left the bus: its connection is closed, so is its X connection.
    [[nodiscard]] bool programGone()
    {
        // False as long as programReady() has not opened the connection, so it cannot be used
        // alone to see whether the program ran.
        return control && !control->interface()->isServiceRegistered(QStringLiteral("org.lumerest.Lumerest1"));
    }

    // Ctrl+Alt+Super+N with every lock variant is free for another program. Only to be asked
    // while the program holds the keys or has ended: a probe grab while it starts could take
    // them from it.
    [[nodiscard]] bool backupKeysFree() const
    {
        const xcb_setup_t* setup = xcb_get_setup(other());
        static_cast<void>(setup);
        // The X masks of Control, Mod1 and Mod4, the last two usually Alt and Super: 0x4C
        // together. Keycode 57 below is N on the usual evdev keyboards.
        constexpr std::uint16_t controlAltSuper = 0x04 | 0x08 | 0x40;
        // The checked request waits for the server's verdict; a combination held by another client
        // comes back as an access error.
        auto* error = xcb_request_check(other(), xcb_grab_key_checked(other(), 0, other_->root(), controlAltSuper, 57,
                                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        if (error == nullptr) {
            // The grab succeeded, so this test now holds the key. It must be released, and the
            // release must reach the server, before a program started later can grab it.
            xcb_ungrab_key(other(), 57, other_->root(), controlAltSuper);
            other_->sync();
        }
        return error == nullptr;
    }

    // Sleeps between polls without running Qt's event loop, which suits waiting for another
    // process; the in-process tests use pumpUntil instead. The condition is checked before the
    // deadline, and one slow call can carry the wait past 30 seconds.
    [[nodiscard]] static bool waitFor(const std::function<bool()>& condition)
    {
        // Generous: the program starts slowly on a loaded machine or under the sanitizers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Runs the program to its end and returns its exit status and what it wrote to stderr.
    [[nodiscard]] std::pair<int, std::string> runToEnd(const std::string& arguments) const
    {
        std::string command;
        for (const auto& [name, value] : environment) {
            // Set in front of the command, so the rest of the test's own environment is inherited.
            // The single quotes protect spaces but mean that no value may contain a single quote.
            command.append(name).append("='").append(value).append("' ");
        }
        const auto errFile = home.path() / "stderr.txt";
        command += std::string(LUMEREST_PROGRAM) + " " + arguments + " >/dev/null 2>'" + errFile.string() + "'";
        const int status = std::system(command.c_str());
        std::ifstream in(errFile);
        std::stringstream text;
        text << in.rdbuf();
        // std::system returns a wait status that has to be decoded; -1 stands for a shell that did
        // not exit normally or could not be started.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
    }

    TempFolder home;
    std::unique_ptr<lumerest::testing::PrivateSessionBus> bus;
    std::map<std::string, std::string> environment;
    std::optional<QDBusConnection> control;
    int connections = 0;
};

TEST_F(LinuxPlatformTest, ScreenChangesArriveAsScreenParameterNotifications)
{
    // The platform lives in this process, which does not see the map until it is exported, so this
    // has to come before create().
    for (const auto& [name, value] : environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    auto created = LinuxPlatform::create(server_->display().c_str(),
                                         {home.path() / "settings.json", home.path() / "autostart.desktop",
                                          "/usr/bin/lumerest", home.path() / "drm"});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinuxPlatform>>(created));
    auto& platform = *std::get<std::unique_ptr<LinuxPlatform>>(created);
    EXPECT_EQ(&platform.words(), &platform::PlatformWords::linuxDesktop());
    int notified = 0;
    auto subscription = platform.notificationCenter().subscribe(platform::Notification::screenParametersChanged,
                                                                [&] { ++notified; });
    setMonitor("HDMI-1", 0, 0, 960, 540);
    EXPECT_TRUE(pumpUntil([&] { return notified == 1; }));
    EXPECT_EQ(platform.windowServer().screens().size(), 2u);
}

TEST_F(LinuxPlatformTest, TheLoginItemsSettingsShowTheAutostartFolderThroughTheDesktop)
{
    auto created = LinuxPlatform::create(server_->display().c_str(),
                                         {home.path() / "settings.json", home.path() / "autostart" / "lumerest.desktop",
                                          "/usr/bin/lumerest", home.path() / "drm"});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinuxPlatform>>(created));
    lumerest::testing::OpenedUrls opened;
    std::get<std::unique_ptr<LinuxPlatform>>(created)->loginItems().openLoginItemsSettings();
    ASSERT_EQ(opened.urls.size(), 1U);
    // The settings open the folder that holds the autostart entry, not the entry itself.
    EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(QString::fromStdString((home.path() / "autostart").string())));
}

TEST_F(LinuxPlatformTest, XscreensaverOnTheRootWindowLocksTheSession)
{
    for (const auto& [name, value] : environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    auto created = LinuxPlatform::create(server_->display().c_str(),
                                         {home.path() / "settings.json", home.path() / "autostart.desktop",
                                          "/usr/bin/lumerest", home.path() / "drm"});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<LinuxPlatform>>(created));
    auto& platform = *std::get<std::unique_ptr<LinuxPlatform>>(created);
    int resigned = 0;
    auto subscription = platform.notificationCenter().subscribe(platform::Notification::sessionResignedActive,
                                                                [&] { ++resigned; });
    const auto setStatus = [this](std::uint32_t state) {
        // The first of the three 32-bit values is the state: the LOCK atom while locked, 0 once
        // cleared. The test leaves the other two at 0.
        const std::uint32_t values[] = {state, 0, 0};
        xcb_change_property(other(), XCB_PROP_MODE_REPLACE, other_->root(), other_->atom("_SCREENSAVER_STATUS"),
                            XCB_ATOM_INTEGER, 32, 3, values);
        other_->sync();
    };
    setStatus(other_->atom("LOCK"));
    EXPECT_TRUE(pumpUntil([&] { return resigned == 1; }));
    EXPECT_TRUE(platform.notificationCenter().sessionLocked());
    setStatus(0);
    EXPECT_TRUE(pumpUntil([&] { return !platform.notificationCenter().sessionLocked(); }));
}

TEST_F(LinuxPlatformTest, NoDisplayIsASentenceNotACrash)
{
    // Nothing serves this display number, so connecting fails, and the failure comes back as the
    // text alternative of the result.
    auto created = LinuxPlatform::create(":65000", {});
    ASSERT_TRUE(std::holds_alternative<std::string>(created));
    EXPECT_NE(std::get<std::string>(created).find("can’t connect to the X display :65000"), std::string::npos)
        << std::get<std::string>(created);
}

TEST_F(LinuxPlatformTest, TheProgramRunsOnceAndEveryTerminationSignalEndsItCleanly)
{
    // Each round starts a new program on the same X server and bus, so it can become ready only if
    // the one before has given up its name and keys.
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        lumerest::testing::ChildProcess program({LUMEREST_PROGRAM}, environment);
        ASSERT_TRUE(waitFor([&] { return programReady(); })) << "the program never said it was ready";
        EXPECT_FALSE(backupKeysFree()) << "ready, but the backup restore hot key is not held";

        // The second start asks the first for its popup over the session bus and says nothing;
        // where that call cannot be made, it says why it ends.
        const auto [status, err] = runToEnd("");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(err, "");
        const std::string sessionBus = environment["DBUS_SESSION_BUS_ADDRESS"];
        // Replaced for this single run and put back below, because the next round starts its
        // program from the same map. The running copy must be noticed even without the session
        // bus.
        environment["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-session-bus").string();
        const auto [statusWithoutBus, errWithoutBus] = runToEnd("");
        environment["DBUS_SESSION_BUS_ADDRESS"] = sessionBus;
        EXPECT_EQ(statusWithoutBus, 0);
        EXPECT_EQ(errWithoutBus, "Lumerest is already running.\n");
        EXPECT_FALSE(backupKeysFree()) << "the second start touched the first";

        ::kill(program.pid(), signalNumber);
        // A signal left to its default action would kill the program without an exit status of 0,
        // so 0 shows that it was handled.
        EXPECT_EQ(program.waitForExit(std::chrono::seconds(10)), std::optional<int>(0));
        // Has to pass before the keys are probed: a grab while the program is still closing down
        // could collide with its own.
        EXPECT_TRUE(waitFor([&] { return programGone(); }));
        // The server may read the program's last requests and its hang-up after our grab attempt;
        // the program is gone, so asking again harms nothing.
        EXPECT_TRUE(waitFor([&] { return backupKeysFree(); })) << "the hot key was still held after the exit";
    }
}

TEST_F(LinuxPlatformTest, TheProgramWithoutADisplayTellsWhyFailsAndLeavesNoLockBehind)
{
    struct Case {
        const char* display;
        const char* says;
    };
    // The runtime folder is missing, as the fallback folder below /tmp is at a first start: the
    // lock makes it, and a start that never ran takes it away again.
    const auto runtime = home.path() / "missing-runtime";
    environment["XDG_RUNTIME_DIR"] = runtime.string();
    environment["WAYLAND_DISPLAY"] = "";
    for (const Case& c : {Case{":65000", "can’t connect to the X display"},
                          Case{"", "neither WAYLAND_DISPLAY (a Wayland compositor) nor DISPLAY"}}) {
        SCOPED_TRACE(c.display);
        environment["DISPLAY"] = c.display;
        const auto [status, err] = runToEnd("");
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(runtime)) << "the lock folder was left behind";
    }
    // A runtime folder that was there before keeps everything else and loses only the lock file.
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    TempFolder::write(runtime / "other", "");
    const auto [status, err] = runToEnd("");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(TempFolder::names(runtime), std::set<std::string>{"other"});
}

} // namespace
} // namespace lumerest::linuxdesktop
