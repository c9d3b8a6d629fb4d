/*
 * Runs the hot-key side of the Wayland backend against a real headless sway and checks which
 * combinations it obtains, which it refuses and how presses come back. The fixture starts a
 * compositor, opens the backend on it and installs one recording handler for presses and one for
 * releases. Keys go in through a virtual keyboard, a separate Wayland client, and the identifiers
 * of the events come out in two vectors. Events arrive while the poll loop turns, so a test waits
 * with runUntil before it compares. Other checks ask sway itself, by trying to remove a binding.
 * The backend has to be open before a key is registered and has to be gone before sway stops.
 */
#include "platform/wayland/WaylandDisplayServer.h"
#include "tests/wayland/HeadlessSway.h"
#include "tests/wayland/PollMainLoop.h"
#include "tests/wayland/VirtualKeyboard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lumerest::wayland {
namespace {

using platform::fourCharCode;
using platform::HotKeyID;
using platform::OSStatus;
using testing::HeadlessSway;
using testing::PollMainLoop;
using testing::VirtualKeyboard;
using namespace std::chrono_literals;
namespace eventStatus = platform::eventStatus;

// Signature half of the identifiers the tests register. The expected vectors compare it together
// with the number, so an event carrying the right number under another signature still fails.
constexpr platform::FourCharCode lumr = fourCharCode("LUMR");
// The backend takes these key codes, while VirtualKeyboard takes evdev ones. The two lists pair up
// by key: a test registers carbonB and then types VirtualKeyboard::keyB, so changing one means
// changing the other.
constexpr std::uint32_t carbonB = 11;
constexpr std::uint32_t carbonN = 45;
constexpr std::uint32_t carbonEscape = 53;
// Includes the bit of command below (0x1900 & 0x100 is 0x100). Sway spells the whole set
// Ctrl+Mod1+Mod4 and command alone Mod4, which is how the unbind checks write them.
constexpr std::uint32_t controlOptionCommand = 0x1900;
constexpr std::uint32_t command = 0x100;

// Records the identifier of every event; installed once per kind it asks for.
OSStatus record(platform::EventHandlerCallRef, const platform::HotKeyEvent* event, void* data)
{
    HotKeyID id;
    // An event without a readable identifier is reported as not handled and leaves the vector
    // alone, so a test never sees a default-constructed entry.
    if (event == nullptr || event->readHotKeyID(id) != eventStatus::noErr) {
        return eventStatus::eventNotHandledErr;
    }
    // The vector is whichever one was given to installEventHandler as user data. That is how one
    // function keeps presses and releases apart.
    auto& seen = *static_cast<std::vector<HotKeyID>*>(data);
    seen.push_back(id);
    return eventStatus::noErr;
}

class WaylandHotKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        try {
            // The three bindings are the user's side of the tests: Q runs something unrelated, W
            // runs the blackout command by its full path, and E runs the restore command by its
            // bare name with --inhibited. Tests below depend on these exact keys, commands and
            // flags.
            sway_ = std::make_unique<HeadlessSway>(
                "output HEADLESS-1 mode 640x480 position 0 0\noutput HEADLESS-2 mode 800x600 position 640 0\n"
                "bindsym Ctrl+Mod1+Mod4+q exec true\n"
                "bindsym Ctrl+Mod1+Mod4+w exec /usr/bin/lumerest blackout\n"
                "bindsym --inhibited Ctrl+Mod1+Mod4+e exec lumerest restore\n");
        } catch (const std::exception& problem) {
            // A machine where sway can't start skips the test instead of failing it. GoogleTest
            // then leaves out the test body but still calls TearDown.
            GTEST_SKIP() << "no headless sway here: " << problem.what();
        }
    }

    void TearDown() override
    {
        // Clients go before the compositor, so neither the keyboard nor the backend sees its
        // connection break. After a skipped SetUp the pointers are null and the resets do nothing.
        keyboard_.reset();
        backend_.reset();
        sway_.reset();
    }

    // Without an argument the backend gets the IPC socket of the running sway. A given string,
    // even std::string(), counts as a value and is passed on unchanged, which is how a test runs
    // under sway and still keeps its IPC from the backend.
    WaylandDisplayServer& open(const std::optional<std::string>& swaySocket = std::nullopt,
                               std::optional<WaylandDisplayServer::Desktop> desktop = std::nullopt)
    {
        auto opened = WaylandDisplayServer::open(
            loop_,
            {sway_->display().c_str(),
             swaySocket ? swaySocket : std::optional<std::string>(sway_->ipcSocket()), nullptr, desktop});
        // The variant holds either the backend or a sentence saying why there is none. Throwing it
        // ends the test with that sentence, since there is no backend to return a reference to.
        if (auto* problem = std::get_if<std::string>(&opened)) {
            throw std::runtime_error(*problem);
        }
        // The assignment destroys an earlier backend only once the new one is open. A test that
        // needs the old one gone first resets backend_ itself.
        backend_ = std::move(std::get<std::unique_ptr<WaylandDisplayServer>>(opened));
        const platform::EventTypeSpec pressed{platform::eventClassKeyboard, platform::eventHotKeyPressed};
        // Both installations write to this ref and it is then dropped: the tests never remove a
        // handler singly, they destroy the whole backend.
        platform::EventHandlerRef ref;
        EXPECT_EQ(backend_->hotKeyEventManager().installEventHandler(&record, std::span(&pressed, 1),
                                                                     &pressed_, ref),
                  eventStatus::noErr);
        const platform::EventTypeSpec released{platform::eventClassKeyboard, platform::eventHotKeyReleased};
        EXPECT_EQ(backend_->hotKeyEventManager().installEventHandler(&record, std::span(&released, 1),
                                                                     &released_, ref),
                  eventStatus::noErr);
        return *backend_;
    }

    VirtualKeyboard& keyboard()
    {
        // Created on first use, because a headless sway has no keyboard until a client makes one
        // and the layout test has to see that state first.
        if (!keyboard_) {
            keyboard_ = std::make_unique<VirtualKeyboard>(sway_->display());
        }
        return *keyboard_;
    }

    // Returns the status instead of checking it, so the same helper serves registrations that
    // should succeed and ones that should be refused. Needs a backend from open().
    OSStatus registerKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t id,
                         platform::HotKeyRef& ref)
    {
        return backend_->hotKeyEventManager().registerEventHotKey(keyCode, modifiers, {lumr, id},
                                                                  platform::HotKeyOptions::none, ref);
    }

    // Whether sway holds exactly this binding: its removal succeeds only then (and removes it).
    bool swayRemoves(const std::string& unbind)
    {
        // The probe has a side effect: a true answer means the binding is now gone, so a second
        // identical call would return false. The text is matched as swaymsg prints its JSON,
        // including the space after the colon.
        const auto result = sway_->swaymsg({unbind});
        return result.status == 0 && result.output.find("\"success\": true") != std::string::npos;
    }

    std::unique_ptr<HeadlessSway> sway_;
    // Declared before backend_, so it is destroyed after it and the backend never outlives the
    // loop it was opened on.
    PollMainLoop loop_;
    std::unique_ptr<WaylandDisplayServer> backend_;
    std::unique_ptr<VirtualKeyboard> keyboard_;
    // The handlers hold the addresses of these two vectors. They are declared after backend_ and
    // would be destroyed before it, so it is the reset in TearDown that keeps a handler from
    // writing to a dead vector.
    std::vector<HotKeyID> pressed_;
    std::vector<HotKeyID> released_;
};

TEST_F(WaylandHotKeys, SwayBindingDeliversThePressToTheHandlers)
{
    WaylandDisplayServer& backend = open();
    EXPECT_EQ(backend.waylandHotKeys().reach(), WaylandHotKeyEventManager::Reach::compositorBindings);
    platform::HotKeyRef blackout;
    ASSERT_EQ(registerKey(carbonB, controlOptionCommand, 3, blackout), eventStatus::noErr);
    keyboard().type({VirtualKeyboard::leftCtrl, VirtualKeyboard::leftAlt, VirtualKeyboard::leftMeta},
                    VirtualKeyboard::keyB);
    ASSERT_TRUE(loop_.runUntil([&] { return !pressed_.empty(); }));
    // Compares the whole vector, so one key press that was delivered twice fails here too.
    EXPECT_EQ(pressed_, (std::vector<HotKeyID>{{lumr, 3}}));
    // sway hands out presses of bindings only.
    EXPECT_TRUE(released_.empty());

    // Unregistered: sway no longer holds it.
    EXPECT_EQ(backend.hotKeyEventManager().unregisterEventHotKey(blackout), eventStatus::noErr);
    // The flags have to be those the manager binds with. Sway would also answer false to a
    // spelling without --to-code while the binding was still there, and the check would prove
    // nothing.
    EXPECT_FALSE(swayRemoves("unbindsym --to-code Ctrl+Mod1+Mod4+b"));
    // The first call ended the registration, so the same ref now names nothing and is reported as
    // invalid instead of being accepted silently.
    EXPECT_EQ(backend.hotKeyEventManager().unregisterEventHotKey(blackout),
              eventStatus::eventHotKeyInvalidErr);
}

TEST_F(WaylandHotKeys, RestoreKeysWorkWhileShortcutsAreInhibitedOthersAreOrdinary)
{
    open();
    platform::HotKeyRef ref;
    // The three registrations share one ref, each overwriting the last. They stay in force, since
    // nothing here unregisters them; the checks go by what sway holds.
    ASSERT_EQ(registerKey(carbonN, controlOptionCommand, 1, ref), eventStatus::noErr);
    ASSERT_EQ(registerKey(carbonEscape, command, 2, ref), eventStatus::noErr);
    ASSERT_EQ(registerKey(carbonB, controlOptionCommand, 3, ref), eventStatus::noErr);
    // sway finds a binding only by its flags too.
    EXPECT_FALSE(swayRemoves("unbindsym --to-code Ctrl+Mod1+Mod4+n"));
    // Runs after the probe without the flag on purpose: that one fails and leaves the binding in
    // place, while this one succeeds and takes it away.
    EXPECT_TRUE(swayRemoves("unbindsym --to-code --inhibited Ctrl+Mod1+Mod4+n"));
    EXPECT_TRUE(swayRemoves("unbindsym --to-code --inhibited Mod4+Escape"));
    EXPECT_FALSE(swayRemoves("unbindsym --to-code --inhibited Ctrl+Mod1+Mod4+b"));
    EXPECT_TRUE(swayRemoves("unbindsym --to-code Ctrl+Mod1+Mod4+b"));
}

TEST_F(WaylandHotKeys, TakenCombinationsAndBadKeysAreRefused)
{
    WaylandDisplayServer& backend = open();
    struct Case {
        const char* what;
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        OSStatus status;
    };
    platform::HotKeyRef first;
    ASSERT_EQ(registerKey(carbonB, controlOptionCommand, 3, first), eventStatus::noErr);
    // The rows that expect eventHotKeyExistsErr are sound requests for a combination somebody
    // holds; those that expect paramErr could not be bound for anybody. The first row relies on
    // the registration just above.
    const std::vector<Case> cases{
        {"held by us already", carbonB, controlOptionCommand, eventStatus::eventHotKeyExistsErr},
        {"bound in sway's configuration", 12 /* Q */, controlOptionCommand,
         eventStatus::eventHotKeyExistsErr},
        {"a key the table does not know", 0x3F, command, eventStatus::paramErr},
        {"Caps Lock as a modifier", carbonB, command | 0x400, eventStatus::paramErr},
    };
    for (const auto& [what, keyCode, modifiers, status] : cases) {
        // 777 is a marker no registration gave out. Finding it unchanged afterwards shows that a
        // refused call leaves the caller's ref alone.
        platform::HotKeyRef ref{777};
        // The number is 4 here and 3 in the first registration, so the first row is refused for
        // its key combination and not for a repeated identifier.
        EXPECT_EQ(registerKey(keyCode, modifiers, 4, ref), status) << what;
        EXPECT_EQ(ref.value, 777u) << what;
    }
    EXPECT_FALSE(backend.waylandHotKeys().lastRefusal().empty());
    // The user's binding is still there, untouched.
    EXPECT_TRUE(swayRemoves("unbindsym Ctrl+Mod1+Mod4+q"));
}

// The user bound a key to Lumerest's own command line ("exec lumerest blackout"): the key is
// there for that action, and their binding stays as it is; for another action it is taken.
TEST_F(WaylandHotKeys, AKeyTheUserBoundToLumerestsOwnCommandIsAvailableForThatAction)
{
    static_cast<void>(open());
    constexpr std::uint32_t carbonW = 13;
    constexpr std::uint32_t carbonE = 14;
    struct Case {
        const char* what;
        std::uint32_t keyCode;
        std::uint32_t number; // RestoreShortcut's: 1 backup restore, 2 restore, 3 blackout
        OSStatus status;
    };
    // Both spellings of the command count as Lumerest's own: W's line has the full path, E's the
    // bare name. Backup restore (1) also fits the restore line, as both numbers stand for
    // restoring.
    const std::vector<Case> cases{
        {"blackout on the user's blackout line", carbonW, 3, eventStatus::noErr},
        {"backup restore on the user's restore line", carbonE, 1, eventStatus::noErr},
        {"blackout on the user's restore line", carbonE, 3, eventStatus::eventHotKeyExistsErr},
        {"restore on the user's blackout line", carbonW, 2, eventStatus::eventHotKeyExistsErr},
    };
    for (const Case& c : cases) {
        platform::HotKeyRef ref{777};
        EXPECT_EQ(registerKey(c.keyCode, controlOptionCommand, c.number, ref), c.status) << c.what;
        // Released before the next row, so that each row meets the user's bindings alone. If
        // blackout kept W after the first row, the last row would be refused because of our own
        // registration and would say nothing about the user's line.
        if (c.status == eventStatus::noErr) {
            EXPECT_EQ(backend_->hotKeyEventManager().unregisterEventHotKey(ref), eventStatus::noErr) << c.what;
        }
    }
    // Nothing of ours replaced or removed the user's lines.
    EXPECT_FALSE(swayRemoves("unbindsym --to-code Ctrl+Mod1+Mod4+w"));
    EXPECT_TRUE(swayRemoves("unbindsym Ctrl+Mod1+Mod4+w"));
    EXPECT_TRUE(swayRemoves("unbindsym --inhibited Ctrl+Mod1+Mod4+e"));
}

// A binding of the user's on Super+Esc to anything but Lumerest runs instead of ours: the
// notice names it and the key that still works, and Lumerest adds nothing over it.
TEST_F(WaylandHotKeys, AUserBindingOnTheRestoreKeyIsNamedWithTheBackupKey)
{
    struct Case {
        const char* what;
        const char* config;
        // No value means the backend must report no limitation at all.
        std::optional<std::string> notice;
        OSStatus restoreKey;
    };
    // The first row writes the modifier as a variable, and the notice must show it resolved to
    // Mod4. The second binds key code 9, which is Escape (evdev 1 plus 8), and the notice names
    // the key all the same. A binding on release or in another mode doesn't compete for the press
    // in the default mode, so those rows expect no notice and a successful registration.
    const std::vector<Case> cases{
        {"bound to another program", "set $mod Mod4\nbindsym $mod+Escape exec foot --title 'a b'\n",
         "Your sway configuration binds Super+Esc (Mod4+Escape) to “exec foot --title 'a b'”, so sway runs "
         "that and Super+Esc doesn’t restore the displays, not even while every screen is blacked out. "
         "Ctrl+Alt+Super+N still restores them. To restore with Super+Esc, remove that binding or bind it to "
         "“exec lumerest restore”, then reload sway.",
         eventStatus::eventHotKeyExistsErr},
        {"bound by code", "bindcode Mod4+9 kill\n",
         "Your sway configuration binds Super+Esc (Mod4+Escape) to “kill”, so sway runs that and Super+Esc "
         "doesn’t restore the displays, not even while every screen is blacked out. Ctrl+Alt+Super+N still "
         "restores them. To restore with Super+Esc, remove that binding or bind it to “exec lumerest "
         "restore”, then reload sway.",
         eventStatus::eventHotKeyExistsErr},
        {"bound to Lumerest's restore", "bindsym Mod4+Escape exec lumerest restore\n", std::nullopt,
         eventStatus::noErr},
        {"on release only", "bindsym --release Mod4+Escape exec foot\n", std::nullopt, eventStatus::noErr},
        {"in another mode", "mode resize {\n  bindsym Mod4+Escape mode default\n}\n", std::nullopt,
         eventStatus::noErr},
        {"not bound", "", std::nullopt, eventStatus::noErr},
    };
    for (const Case& c : cases) {
        // Each row needs a sway with its own configuration. The backend goes first, and sway_ is
        // emptied before the assignment because otherwise the new compositor would start while the
        // old one was still running.
        backend_.reset();
        sway_.reset();
        sway_ = std::make_unique<HeadlessSway>(std::string("output HEADLESS-1 mode 640x480\n") + c.config);
        WaylandDisplayServer& backend = open();
        EXPECT_EQ(backend.limitation(),
                  c.notice
                      ? std::optional(platform::Notice(*c.notice, platform::NoticeKind::desktopLimitation))
                      : std::nullopt)
            << c.what;
        platform::HotKeyRef ref{777};
        // Notice and registration have to agree: in the rows where the notice says that sway runs
        // the user's command, Super+Esc is refused as taken.
        EXPECT_EQ(registerKey(carbonEscape, command, 2, ref), c.restoreKey) << c.what;
        // The backup key is ours all the same.
        EXPECT_EQ(registerKey(carbonN, controlOptionCommand, 1, ref), eventStatus::noErr) << c.what;
    }
}

TEST_F(WaylandHotKeys, BindingsComeBackAfterAReloadAndGoAtExit)
{
    open();
    platform::HotKeyRef ref;
    ASSERT_EQ(registerKey(carbonB, controlOptionCommand, 3, ref), eventStatus::noErr);
    ASSERT_EQ(sway_->swaymsg({"reload"}).status, 0);
    // Typed until the binding is back: the reload drops it, the manager adds it again.
    ASSERT_TRUE(loop_.runUntil(
        [&] {
            // Looks before it types, because a press reaches the vector in a later turn of the
            // loop. Until then each call types the combination once more, and presses made before
            // the binding is back are simply lost.
            if (!pressed_.empty()) {
                return true;
            }
            keyboard().type({VirtualKeyboard::leftCtrl, VirtualKeyboard::leftAlt, VirtualKeyboard::leftMeta},
                            VirtualKeyboard::keyB);
            return false;
        },
        10s));
    // Only the first event is compared: the combination may have been typed several times after
    // the binding returned, so the count isn't fixed.
    EXPECT_EQ(pressed_.front(), (HotKeyID{lumr, 3}));
    // Destroys the backend while sway still runs, so that sway can be asked whether the binding
    // went with it.
    backend_.reset();
    EXPECT_FALSE(swayRemoves("unbindsym --to-code Ctrl+Mod1+Mod4+b"));
}

TEST_F(WaylandHotKeys, KeyboardLayoutIsTheKeymapTheCompositorGivesOurKeyboard)
{
    WaylandDisplayServer& backend = open();
    // Headless sway has no keyboard until a client makes one.
    EXPECT_EQ(backend.keyboardLayout(), nullptr);
    keyboard();
    // Making the keyboard is enough, no key has to be typed: the compositor sends the keymap once
    // the seat has a keyboard.
    ASSERT_TRUE(loop_.runUntil([&] { return !backend.connection().keymapText().empty(); }));
    const auto layout = backend.keyboardLayout();
    ASSERT_NE(layout, nullptr);
    // XKB key codes: evdev + 8.
    EXPECT_EQ(layout->unmodifiedCharacters(VirtualKeyboard::keyB + 8, 0), "b");
    EXPECT_EQ(layout->unmodifiedCharacters(VirtualKeyboard::leftMeta + 8, 0), "");
}

TEST_F(WaylandHotKeys, WithoutSwayIpcTheCoversTakeTheKeys)
{
    // The advice is for the desktop it runs on: sway's configuration line on sway only.
    const std::vector<std::pair<WaylandDisplayServer::Desktop, std::string>> advice{
        {WaylandDisplayServer::Desktop::sway,
         "Lumerest can’t add global keys here: this compositor offers no sway IPC socket (SWAYSOCK is not set). "
         "Super+Esc and Ctrl+Alt+Super+N restore only while every screen is blacked out. To black out from the "
         "keyboard, add this line to your compositor’s configuration: "
         "bindsym Ctrl+Mod1+Mod4+b exec lumerest blackout"},
        {WaylandDisplayServer::Desktop::plasma,
         "Lumerest can’t add global keys here: no desktop portal offers global shortcuts (KDE Plasma’s comes "
         "with the package xdg-desktop-portal-kde). Super+Esc and Ctrl+Alt+Super+N restore only while every "
         "screen is blacked out. To black out from the keyboard, add a shortcut that runs the command "
         "“lumerest blackout” in System Settings → Shortcuts."},
        {WaylandDisplayServer::Desktop::other,
         "Lumerest can’t add global keys here: this compositor offers no desktop portal with global shortcuts "
         "and no sway IPC. Super+Esc and Ctrl+Alt+Super+N restore only while every screen is blacked out. To "
         "black out from the keyboard, bind a key to the command “lumerest blackout” in your compositor’s "
         "configuration."},
    };
    // The desktop is passed in, so one sway serves to check the advice for all three. What they
    // share is the missing IPC socket.
    for (const auto& [desktop, text] : advice) {
        EXPECT_EQ(open(std::string(), desktop).limitation(),
                  platform::Notice(text, platform::NoticeKind::desktopLimitation))
            << static_cast<int>(desktop);
        backend_.reset();
    }
    WaylandDisplayServer& backend = open(std::string(), WaylandDisplayServer::Desktop::sway);
    EXPECT_EQ(backend.waylandHotKeys().reach(), WaylandHotKeyEventManager::Reach::coverKeyboardOnly);
    platform::HotKeyRef ref;
    // Without bindings in the compositor, registering still succeeds. The keys are kept and
    // matched against what the covers' keyboard receives.
    ASSERT_EQ(registerKey(carbonEscape, command, 2, ref), eventStatus::noErr);
    ASSERT_EQ(registerKey(carbonN, controlOptionCommand, 1, ref), eventStatus::noErr);
    keyboard();

    // Every output covered: the covers have the keyboard and hand our keys on.
    ASSERT_EQ(sway_->swaymsg({"create_output"}).status, 0);
    auto& windows = backend.waylandWindowServer();
    ASSERT_TRUE(loop_.runUntil([&] { return windows.screens().size() == 2; }));
    std::vector<std::unique_ptr<platform::Panel>> panels;
    // One cover for each screen, since covers take the keyboard only when no output is left
    // uncovered. The panels have no view of their own, and the wait below shows that they get
    // content anyway.
    for (const auto& screen : windows.screens()) {
        platform::PanelSettings settings;
        settings.contentRect = screen.frame;
        settings.backgroundColor = platform::Color::black;
        settings.level = platform::WindowLevel::screenSaver;
        settings.accessibilityLabel = "cover";
        panels.push_back(windows.createPanel(settings, nullptr));
        panels.back()->orderFrontRegardless();
    }
    ASSERT_TRUE(loop_.runUntil([&] {
        return std::all_of(panels.begin(), panels.end(), [](const auto& panel) {
            const auto* cover = dynamic_cast<const WaylandCoverPanel*>(panel.get());
            return cover != nullptr && cover->hasContent() && cover->hasKeyboard();
        });
    }));
    // The keys come from another client, and Wayland orders requests only within one connection.
    // The roundtrip makes sure sway has handled everything the covers sent before the first key is
    // typed.
    backend.connection().roundtrip();
    keyboard().type({VirtualKeyboard::leftMeta}, VirtualKeyboard::escape);
    // A key that is not ours is taken by the cover and goes nowhere.
    keyboard().type({VirtualKeyboard::leftMeta}, VirtualKeyboard::keyB);
    keyboard().type({VirtualKeyboard::leftCtrl, VirtualKeyboard::leftAlt, VirtualKeyboard::leftMeta},
                    VirtualKeyboard::keyN);
    // Ctrl+Alt+Super+N is typed last, so by the time it arrives a wrongly delivered Super+B would
    // already stand before it and break the comparisons below. Unlike sway's bindings, the covers
    // deliver releases too.
    ASSERT_TRUE(loop_.runUntil([&] { return pressed_.size() >= 2 && released_.size() >= 2; }));
    EXPECT_EQ(pressed_, (std::vector<HotKeyID>{{lumr, 2}, {lumr, 1}}));
    EXPECT_EQ(released_, (std::vector<HotKeyID>{{lumr, 2}, {lumr, 1}}));
}

} // namespace
} // namespace lumerest::wayland
