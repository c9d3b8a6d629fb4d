/*
 * Builds, for each hot-key backend, a desktop that pairs the backend's manager with a way to press
 * keys at it. contractBackends() lists the backends by name with an opener; opening one runs the
 * desktop's constructor, which starts the server or bus it needs and puts the manager on top, and
 * an exception there becomes a null desktop with a reason. A test then registers keys through
 * manager(), calls press(), and turns events with runUntil() until its handlers have seen the
 * press. Members are declared with servers first and managers after, so that destruction in
 * reverse order takes a manager down while what it talks to still runs.
 */
#include "tests/hotkeys/ContractDesktops.h"

#include "platform/sim/SimHotKeyEventManager.h"
#include "platform/x11/X11HotKeyEventManager.h"
#include "platform/xkb/KeyCodes.h"
#include "tests/support/X11TestSupport.h"

#include <xcb/xtest.h>

#if LUMEREST_CONTRACT_WAYLAND
#include "platform/wayland/WaylandDisplayServer.h"
#include "tests/wayland/HeadlessSway.h"
#include "tests/wayland/PollMainLoop.h"
#include "tests/wayland/VirtualKeyboard.h"
#endif
#include "platform/freedesktop/PortalGlobalShortcuts.h"
#include "platform/gnome/GnomeHotKeyEventManager.h"
#include "tests/support/PrivateBuses.h"

#include <QDBusObjectPath>
#include <QStringList>

#include <exception>
#include <variant>

namespace lumerest::testing {
namespace {

using namespace std::chrono_literals;

// Bits of the modifier mask that press() takes. The contract's 0x1900 is 0x1000 + 0x800 + 0x100,
// which is Control, Option and Command without Shift.
constexpr std::uint32_t carbonCommand = 0x100;
constexpr std::uint32_t carbonShift = 0x200;
constexpr std::uint32_t carbonOption = 0x800;
constexpr std::uint32_t carbonControl = 0x1000;

class SimDesktop final : public ContractDesktop {
public:
    platform::HotKeyEventManager& manager() override { return manager_; }
    void press(std::uint32_t keyCode, std::uint32_t modifiers) override
    {
        // The result is dropped: the tests judge a press by what their handlers saw.
        static_cast<void>(manager_.press(keyCode, modifiers));
    }
    // Presses are delivered at once.
    bool runUntil(const std::function<bool()>& done) override { return done(); }

private:
    sim::SimHotKeyEventManager manager_;
};

// Passive grabs on a private X server; keys typed through XTest by another client.
class X11Desktop final : public ContractDesktop {
public:
    X11Desktop() : other_(server_.display())
    {
        ensureApplication();
        auto opened = x11::XcbConnection::open(server_.display().c_str(), loop_);
        // open() gives either a problem as text or the connection. Throwing the text lets
        // openOrSay() turn it into a skipped test.
        if (auto* problem = std::get_if<std::string>(&opened)) {
            throw std::runtime_error(*problem);
        }
        x_ = std::get<std::unique_ptr<x11::XcbConnection>>(std::move(opened));
        manager_ = std::make_unique<x11::X11HotKeyEventManager>(*x_);
    }
    ~X11Desktop() override
    {
        // The manager was built on the connection, so it goes first, and both go while the loop
        // and the server are still there.
        manager_.reset();
        x_.reset();
    }

    platform::HotKeyEventManager& manager() override { return *manager_; }

    void press(std::uint32_t keyCode, std::uint32_t modifiers) override
    {
        std::vector<std::uint8_t> held;
        // Pairs each Carbon bit with the left-hand X key that plays it: Option becomes Alt and
        // Command becomes Super. For 0x1900 the held list gets three keycodes, Control, Alt and
        // Super, and Shift is passed over.
        for (const auto& [carbon, keysym] :
             {std::pair{carbonControl, 0xffe3u}, std::pair{carbonOption, 0xffe9u},
              std::pair{carbonShift, 0xffe1u}, std::pair{carbonCommand, 0xffebu}}) {
            if ((modifiers & carbon) != 0) {
                held.push_back(keycodeOf(other_.get(), keysym));
            }
        }
        // A Carbon code without an X keycode becomes 0, which lies below the smallest X keycode,
        // 8, and so names no key.
        const std::uint8_t key = xkb::xKeycodeForCarbon(keyCode).value_or(0);
        // The modifiers go down before the key, because a passive grab compares the modifier state
        // at the moment the key is pressed.
        for (const std::uint8_t modifier : held) {
            fake(XCB_KEY_PRESS, modifier);
        }
        fake(XCB_KEY_PRESS, key);
        fake(XCB_KEY_RELEASE, key);
        // Every modifier pressed above is let go again, last one first. One left down would change
        // the state that the next combination is matched against.
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            fake(XCB_KEY_RELEASE, *it);
        }
    }

    bool runUntil(const std::function<bool()>& done) override { return pumpUntil(done); }

private:
    void fake(std::uint8_t type, std::uint8_t key) const
    {
        // xcb only queues the request, so a sync follows each event rather than leaving it in the
        // buffer.
        xcb_test_fake_input(other_.get(), type, key, XCB_CURRENT_TIME, 0, 0, 0, 0);
        other_.sync();
    }

    // The server has to stay the first member: other_ is initialised from its display, and the
    // connections must close before it stops.
    PrivateXServer server_;
    XClient other_;
    qt::LinuxMainLoop loop_;
    std::unique_ptr<x11::XcbConnection> x_;
    std::unique_ptr<x11::X11HotKeyEventManager> manager_;
};

#if LUMEREST_CONTRACT_WAYLAND
// sway's bindings over its IPC on a headless sway; keys typed on a virtual keyboard.
class SwayDesktop final : public ContractDesktop {
public:
    SwayDesktop()
    {
        // Null stands where PortalBesideCoversDesktop hands in the portal's shortcuts, so the hot
        // keys here are left to sway's IPC.
        auto opened = wayland::WaylandDisplayServer::open(
            loop_, {sway_.display().c_str(), sway_.ipcSocket(), nullptr, std::nullopt});
        if (auto* problem = std::get_if<std::string>(&opened)) {
            throw std::runtime_error(*problem);
        }
        backend_ = std::move(std::get<std::unique_ptr<wayland::WaylandDisplayServer>>(opened));
    }
    ~SwayDesktop() override
    {
        // Keyboard and backend are both clients of sway_, so they go while it still runs.
        keyboard_.reset();
        backend_.reset();
    }

    platform::HotKeyEventManager& manager() override { return backend_->hotKeyEventManager(); }

    // The contract's combinations all hold Control, Option and Command.
    void press(std::uint32_t keyCode, std::uint32_t modifiers) override
    {
        // The modifiers typed below are fixed, so a mask with Shift added, say, would be typed as
        // a different combination. This check reports it instead.
        EXPECT_EQ(modifiers, carbonControl | carbonOption | carbonCommand);
        // Made at the first press and kept for the later ones.
        if (!keyboard_) {
            keyboard_ = std::make_unique<wayland::testing::VirtualKeyboard>(sway_.display());
        }
        using Keyboard = wayland::testing::VirtualKeyboard;
        // The virtual keyboard takes evdev codes, which are X keycodes less 8: X keycode 57 is
        // typed as 49. A Carbon code without a keycode gives 8 - 8 = 0, which is no key.
        keyboard_->type({Keyboard::leftCtrl, Keyboard::leftAlt, Keyboard::leftMeta},
                        xkb::xKeycodeForCarbon(keyCode).value_or(8) - 8u);
    }

    bool runUntil(const std::function<bool()>& done) override { return loop_.runUntil(done); }

private:
    wayland::testing::HeadlessSway sway_;
    wayland::testing::PollMainLoop loop_;
    std::unique_ptr<wayland::WaylandDisplayServer> backend_;
    std::unique_ptr<wayland::testing::VirtualKeyboard> keyboard_;
};
#endif

// The tests' mock portal on a private session bus, which binds every shortcut it is offered;
// a press activates (and deactivates) the shortcut bound to those keys, if one is.
class MockPortal {
public:
    MockPortal()
    {
        PrivateBuses::ensureApplication();
        buses_.startMock(false,
                         {"--template", (PrivateBuses::sourceFolder() / "portal_mock.py").string(),
                          "--parameters", R"({"version": 1})"},
                         freedesktop::PortalGlobalShortcuts::service);
    }

    // The caller owns the result and has to let it go before this object, which holds the buses it
    // talks over.
    std::unique_ptr<freedesktop::PortalGlobalShortcuts> shortcuts()
    {
        return std::make_unique<freedesktop::PortalGlobalShortcuts>(buses_.connect(false),
                                                                    freedesktop::PortalTimeouts{3s, 3s});
    }

    void press(std::uint32_t keyCode, std::uint32_t modifiers)
    {
        const QStringList sessions = call(QStringLiteral("Sessions")).arguments().constFirst().toStringList();
        // A failed ASSERT only leaves press(). The test itself goes on to runUntil(), with no
        // press on its way.
        ASSERT_FALSE(sessions.isEmpty()) << "no shortcut session to press in";
        const auto trigger = freedesktop::PortalGlobalShortcuts::trigger(keyCode, modifiers);
        ASSERT_TRUE(trigger) << "no portal trigger for " << keyCode;
        // Presses in the last session the mock lists, with the trigger text made by the manager's
        // own class rather than spelled out here.
        call(QStringLiteral("PressTrigger"), {QVariant::fromValue(QDBusObjectPath(sessions.constLast())),
                                              QString::fromStdString(*trigger)});
    }

private:
    // Drives the mock through its control interface, which sits on the same service and object
    // path as the portal it plays.
    QDBusMessage call(const QString& method, const QVariantList& arguments = {})
    {
        return buses_.call(false, freedesktop::PortalGlobalShortcuts::service,
                           freedesktop::PortalGlobalShortcuts::objectPath,
                           QStringLiteral("org.freedesktop.DBus.Mock"), method, arguments);
    }

    PrivateBuses buses_;
};

class PortalDesktop final : public ContractDesktop {
public:
    // portal_ is declared before manager_, so the mock is already started when shortcuts()
    // connects to its bus.
    PortalDesktop() : manager_(portal_.shortcuts()) {}

    platform::HotKeyEventManager& manager() override { return *manager_; }
    void press(std::uint32_t keyCode, std::uint32_t modifiers) override
    {
        portal_.press(keyCode, modifiers);
    }
    bool runUntil(const std::function<bool()>& done) override { return PrivateBuses::waitUntil(done); }

private:
    MockPortal portal_;
    std::unique_ptr<freedesktop::PortalGlobalShortcuts> manager_;
};

// GNOME Shell's keybindings through the tests' mock of Lumerest's shell extension; a press is the
// extension's KeyPressed for the accelerator grabbed for that combination.
class GnomeShellDesktop final : public ContractDesktop {
public:
    GnomeShellDesktop()
    {
        PrivateBuses::ensureApplication();
        buses_.startMock(false,
                         {"--template", (PrivateBuses::sourceFolder() / "gnome_extension_mock.py").string(),
                          "--parameters", "{}"},
                         gnome::ShellExtensionClient::service);
        client_ = std::make_unique<gnome::ShellExtensionClient>(buses_.connect(false));
        manager_ = std::make_unique<gnome::GnomeHotKeyEventManager>(*client_);
        // Set last, because the callback uses manager_. It passes on the action number of a
        // pressed key, and it captures `this`, so the desktop has to stay where it was built.
        client_->setEvents({[this](std::uint32_t action) { manager_->keyPressed(action); }, {}, {}, {}});
    }
    GnomeShellDesktop(const GnomeShellDesktop&) = delete;
    GnomeShellDesktop& operator=(const GnomeShellDesktop&) = delete;
    // manager_ is destroyed before client_, so the callback is cleared first; otherwise a late
    // signal could reach a manager that is gone.
    ~GnomeShellDesktop() override { client_->setEvents({}); }

    platform::HotKeyEventManager& manager() override { return *manager_; }
    void press(std::uint32_t keyCode, std::uint32_t modifiers) override
    {
        const auto key = gnome::shellKeyFor(keyCode, modifiers);
        ASSERT_TRUE(key) << "no shell key for " << keyCode;
        // The mock is told the accelerator, not the key code. Its KeyPressed comes back through
        // client_ to the callback set in the constructor, and from there to the manager's
        // handlers.
        buses_.call(false, gnome::ShellExtensionClient::service, gnome::ShellExtensionClient::objectPath,
                    QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("Press"),
                    {QString::fromStdString(key->accelerator)});
    }
    bool runUntil(const std::function<bool()>& done) override { return PrivateBuses::waitUntil(done); }

private:
    PrivateBuses buses_;
    std::unique_ptr<gnome::ShellExtensionClient> client_;
    std::unique_ptr<gnome::GnomeHotKeyEventManager> manager_;
};

#if LUMEREST_CONTRACT_WAYLAND
// The portal's shortcuts as the Wayland backend uses them, with the covers' keyboard beside them
// on a headless sway; pressed through the portal (no cover holds the keyboard here).
class PortalBesideCoversDesktop final : public ContractDesktop {
public:
    PortalBesideCoversDesktop()
    {
        // The backend takes ownership of the portal's shortcuts, so manager() reaches the mock
        // portal through it.
        auto opened = wayland::WaylandDisplayServer::open(
            loop_, {sway_.display().c_str(), std::string(), portal_.shortcuts(), std::nullopt});
        if (auto* problem = std::get_if<std::string>(&opened)) {
            throw std::runtime_error(*problem);
        }
        backend_ = std::move(std::get<std::unique_ptr<wayland::WaylandDisplayServer>>(opened));
    }

    platform::HotKeyEventManager& manager() override { return backend_->hotKeyEventManager(); }
    void press(std::uint32_t keyCode, std::uint32_t modifiers) override
    {
        portal_.press(keyCode, modifiers);
    }
    // Waits on the buses rather than on loop_, since the portal announces a press as a D-Bus
    // signal and not as a Wayland event.
    bool runUntil(const std::function<bool()>& done) override { return PrivateBuses::waitUntil(done); }

private:
    wayland::testing::HeadlessSway sway_;
    wayland::testing::PollMainLoop loop_;
    MockPortal portal_;
    // First to go: it holds the portal's manager and the covers' keys.
    std::unique_ptr<wayland::WaylandDisplayServer> backend_;
};
#endif

// Opens a desktop whose constructor throws when this machine cannot give it.
template <class Desktop>
std::unique_ptr<ContractDesktop> openOrSay(std::string& unavailable, const char* what)
{
    // When a constructor throws, the members already built are destroyed before the catch runs, so
    // whatever they started is theirs to stop.
    try {
        return std::make_unique<Desktop>();
    } catch (const std::exception& problem) {
        // Reads, for example, "no private X server here: " and then the exception's text; the test
        // fixture shows it as the reason for skipping.
        unavailable = std::string(what) + ": " + problem.what();
        return nullptr;
    }
}

} // namespace

// Starts nothing itself, as each test opens a desktop of its own in SetUp(). The names end up in
// the test names, so they must be unique and hold only letters, digits and underscores.
std::vector<ContractBackend> contractBackends()
{
    std::vector<ContractBackend> backends{
        {"Simulated",
         [](std::string&) -> std::unique_ptr<ContractDesktop> { return std::make_unique<SimDesktop>(); }},
        {"X11", [](std::string& why) { return openOrSay<X11Desktop>(why, "no private X server here"); }},
        {"Portal", [](std::string& why) { return openOrSay<PortalDesktop>(why, "no mock portal here"); }},
        {"GnomeShell",
         [](std::string& why) { return openOrSay<GnomeShellDesktop>(why, "no mock shell extension here"); }},
    };
#if LUMEREST_CONTRACT_WAYLAND
    // Added only in builds with the Wayland desktops, whose classes sit behind the same condition.
    backends.push_back(
        {"SwayIpc", [](std::string& why) { return openOrSay<SwayDesktop>(why, "no headless sway here"); }});
    backends.push_back({"PortalBesideCovers", [](std::string& why) {
                            return openOrSay<PortalBesideCoversDesktop>(
                                why, "no headless sway or mock portal here");
                        }});
#endif
    return backends;
}

} // namespace lumerest::testing
