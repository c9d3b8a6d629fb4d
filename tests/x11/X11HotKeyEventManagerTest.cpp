/*
 * Runs the X11 hot key manager against an X server, with a second client, other(), that competes
 * for keys. The manager turns Carbon codes into X key grabs; faked key presses come back as events
 * while the tests pump, and two handlers note the hot key IDs in the shared `received`. The cases
 * cover locks, conflicts, refusals, a changed modifier mapping, presses heard although another
 * client has grabbed the keyboard, and the forecast of whether a hot key arrives. Two connections
 * have no common order at the server, so settle() has to come between a manager's request and the
 * other client's look at its effect.
 */
#include "platform/x11/X11HotKeyEventManager.h"
#include "tests/support/X11TestSupport.h"

#include <gtest/gtest.h>

#include <array>

namespace lumerest::x11 {
namespace {

using lumerest::testing::pumpFor;
using lumerest::testing::pumpUntil;
using platform::OSStatus;
namespace eventStatus = platform::eventStatus;

// N is at the same place in every X keymap; the modifier and lock keys are looked up, since a
// server without input devices of its own numbers them the old way (Super_L at 115).
constexpr std::uint8_t keyN = 57;
// These are keysyms, which name a key by meaning. keycodeOf turns them into the server's key codes
// before they are typed.
constexpr std::uint32_t controlLSym = 0xffe3;
constexpr std::uint32_t altLSym = 0xffe9;
constexpr std::uint32_t superLSym = 0xffeb;
constexpr std::uint32_t capsLockSym = 0xffe5;
constexpr std::uint32_t numLockSym = 0xff7f;

// An X key code, as keyN is. The same key is 53 in Carbon's numbering below.
constexpr std::uint8_t keyEscape = 9;

// Registration takes Carbon codes, typing takes X codes: N is 45 here and 57 above. Mixing the two
// would register or press another key.
constexpr std::uint32_t carbonN = 45;
constexpr std::uint32_t carbonEscape = 53;
constexpr std::uint32_t command = 0x100;
// Control 0x1000, Option 0x800 and Command 0x100 together.
constexpr std::uint32_t controlOptionCommand = 0x1900;
constexpr platform::HotKeyID backupID{platform::fourCharCode("LUMR"), 1};

// Holds hot key IDs in the order they arrived. Presses and releases are in separate lists, so the
// order between the two kinds isn't kept.
struct Received {
    std::vector<std::uint32_t> presses;
    std::vector<std::uint32_t> releases;
};

// userData is the fixture's `received`, handed over at installation. An event without a readable
// ID is declined and leaves no entry, so it can't pass for a press.
OSStatus recordPress(platform::EventHandlerCallRef, const platform::HotKeyEvent* event, void* userData)
{
    platform::HotKeyID id;
    if (event->readHotKeyID(id) != eventStatus::noErr) {
        return eventStatus::eventNotHandledErr;
    }
    static_cast<Received*>(userData)->presses.push_back(id.id);
    return eventStatus::noErr;
}

// Adds one entry per call, whatever the read returned: the tests count releases to learn that a
// typed combination is over.
OSStatus recordRelease(platform::EventHandlerCallRef, const platform::HotKeyEvent* event, void* userData)
{
    platform::HotKeyID id;
    static_cast<void>(event->readHotKeyID(id));
    static_cast<Received*>(userData)->releases.push_back(id.id);
    return eventStatus::noErr;
}

// Gives each test a fresh manager with one handler for presses and one for releases. The handlers
// are separate so that one can be removed while the other goes on.
class LinuxHotKeyEventManagerTest : public lumerest::testing::X11Test {
protected:
    void SetUp() override
    {
        X11Test::SetUp();
        // The manager works on the fixture's own connection, so the base class has to be set up
        // first.
        manager = std::make_unique<X11HotKeyEventManager>(*x_);
        const platform::EventTypeSpec pressed{platform::eventClassKeyboard, platform::eventHotKeyPressed};
        const platform::EventTypeSpec released{platform::eventClassKeyboard, platform::eventHotKeyReleased};
        ASSERT_EQ(manager->installEventHandler(recordPress, {&pressed, 1}, &received, pressHandler), eventStatus::noErr);
        ASSERT_EQ(manager->installEventHandler(recordRelease, {&released, 1}, &received, releaseHandler),
                  eventStatus::noErr);
    }
    void TearDown() override
    {
        // Goes before the base fixture is torn down, because the manager was built on its
        // connection. It also ends delivery while `received` still exists.
        manager.reset();
        X11Test::TearDown();
    }

    [[nodiscard]] std::uint8_t keycodeOf(std::uint32_t keysym) const
    {
        return lumerest::testing::keycodeOf(other(), keysym);
    }

    // Hands the status back instead of asserting it, since some tests expect a refusal. `ref` is
    // written only on success.
    [[nodiscard]] OSStatus registerBackup(platform::HotKeyRef& ref) const
    {
        return manager->registerEventHotKey(carbonN, controlOptionCommand, backupID, platform::HotKeyOptions::none, ref);
    }

    // Ctrl+Alt+Super+N as a user types it, N held for `hold`: past the server's auto-repeat
    // delay (660 ms) the keyboard repeats it.
    void typeBackup(std::chrono::milliseconds hold = std::chrono::milliseconds(0)) const
    {
        const std::vector<std::uint8_t> modifiers{keycodeOf(controlLSym), keycodeOf(altLSym), keycodeOf(superLSym)};
        for (const std::uint8_t key : modifiers) {
            fake(XCB_KEY_PRESS, key);
        }
        fake(XCB_KEY_PRESS, keyN);
        // Pumping while N is down lets the manager read the repeats as they come. With no hold,
        // the whole combination is already typed before the manager reads its first event.
        if (hold.count() > 0) {
            pumpFor(hold);
        }
        fake(XCB_KEY_RELEASE, keyN);
        // Modifiers come up in reverse, as fingers would leave the keys, and only after N.
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            fake(XCB_KEY_RELEASE, *it);
        }
    }

    // For an ordinary key this is one press; for Caps Lock or Num Lock it leaves the lock switched
    // on.
    void tap(std::uint8_t key) const
    {
        fake(XCB_KEY_PRESS, key);
        fake(XCB_KEY_RELEASE, key);
    }

    // Whether the other client can grab N with `modifiers` (so nobody else holds it).
    [[nodiscard]] bool otherCanGrab(std::uint16_t modifiers) const
    {
        // The checked request waits for the server's answer. The server refuses a grab when
        // another client holds the same key with the same modifiers, so no error means N was free
        // in exactly this combination.
        auto* error = xcb_request_check(other(), xcb_grab_key_checked(other(), 0, other_->root(), modifiers, keyN,
                                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        if (error == nullptr) {
            // The trial grab is given back at once, otherwise asking would itself block a later
            // registration. The sync makes sure the server has dealt with it before this returns.
            xcb_ungrab_key(other(), keyN, other_->root(), modifiers);
            other_->sync();
        }
        return error == nullptr;
    }

    // The backup combination as X modifier bits, worked out from the manager's present masks. With
    // Command on Mod4 it is Control 0x04, Mod1 0x08 and Mod4 0x40, so 0x4c. The value changes when
    // the modifier mapping does, so a test that needs the old one has to store it first.
    [[nodiscard]] std::uint16_t backupX() const
    {
        return manager->masks().xModifiersForCarbon(controlOptionCommand).value_or(0);
    }

    // Declared before `received` and so destroyed after it, which is why TearDown resets it by
    // hand: its handlers hold a pointer to `received`.
    std::unique_ptr<X11HotKeyEventManager> manager;
    Received received;
    platform::EventHandlerRef pressHandler;
    platform::EventHandlerRef releaseHandler;
};

// Guards what the other tests build on. Without these places and masks, a failure further down
// would say little about the code it is meant to check.
TEST_F(LinuxHotKeyEventManagerTest, TheServersKeymapPutsTheModifiersInTheUsualPlaces)
{
    EXPECT_EQ(manager->masks().command, ModifierMasks::mod4Mask);
    EXPECT_EQ(manager->masks().option, ModifierMasks::mod1Mask);
    // A mask of 0 would turn the Num Lock cases below into repeats of the plain ones without
    // anyone noticing.
    EXPECT_NE(manager->masks().numLock, 0);
    // With detectable auto-repeat the server sends no release between the repeats of a held key,
    // so a release means the key really came up.
    EXPECT_TRUE(manager->hasDetectableAutoRepeat());
}

struct LockCase {
    const char* label;
    std::vector<std::uint32_t> lockKeys; // keysyms tapped before typing: their lock stays on
};

class PressesWithLocks : public LinuxHotKeyEventManagerTest, public ::testing::WithParamInterface<LockCase> {};

// X compares modifiers exactly, and a lock that is on counts as one. A grab for the plain
// combination alone would miss presses under Caps Lock or Num Lock, so this types the same
// combination under each state of the two locks.
TEST_P(PressesWithLocks, EachPhysicalPressReachesTheHandlerOnce)
{
    platform::HotKeyRef ref;
    ASSERT_EQ(registerBackup(ref), eventStatus::noErr);
    for (const std::uint32_t keysym : GetParam().lockKeys) {
        tap(keycodeOf(keysym));
    }
    // Held 1200 ms against a repeat delay of 660 ms, so about 540 ms of repeats have to be
    // swallowed.
    typeBackup(std::chrono::milliseconds(1200));
    // Waits for the release, not the press: by then the repeats of the first hold have been read,
    // and the second press can't be mistaken for one of them.
    ASSERT_TRUE(pumpUntil([&] { return received.releases.size() >= 1; }));
    typeBackup();
    ASSERT_TRUE(pumpUntil([&] { return received.releases.size() >= 2; }));
    // Leaves time for a surplus event to show up. Without it, a double delivery could arrive after
    // the comparison.
    pumpFor(std::chrono::milliseconds(100));
    EXPECT_EQ(received.presses, (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(received.releases, (std::vector<std::uint32_t>{1, 1}));
}

INSTANTIATE_TEST_SUITE_P(Locks, PressesWithLocks,
                         ::testing::Values(LockCase{"NoLock", {}}, LockCase{"CapsLock", {capsLockSym}},
                                           LockCase{"NumLock", {numLockSym}},
                                           LockCase{"CapsAndNumLock", {capsLockSym, numLockSym}}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(LinuxHotKeyEventManagerTest, OtherCombinationsOfTheKeyAreNotOurs)
{
    platform::HotKeyRef ref;
    ASSERT_EQ(registerBackup(ref), eventStatus::noErr);
    // Ctrl+Super+N and Ctrl+Alt+Super+Shift+N: neither is the registered combination.
    const std::uint8_t control = keycodeOf(controlLSym);
    const std::uint8_t super = keycodeOf(superLSym);
    fake(XCB_KEY_PRESS, control);
    fake(XCB_KEY_PRESS, super);
    tap(keyN);
    fake(XCB_KEY_RELEASE, super);
    fake(XCB_KEY_RELEASE, control);
    // There is no event to wait for when nothing should arrive, so a fixed time has to do.
    pumpFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(received.presses.empty());
}

// One hot key needs a grab for each lock state, and another client may hold just one of them.
// These cases choose which one it is.
struct ConflictCase {
    const char* label;
    // The lock bits the other client's grab adds to the combination.
    bool capsLock;
    bool numLock;
};

class GrabConflict : public LinuxHotKeyEventManagerTest, public ::testing::WithParamInterface<ConflictCase> {};

// Registration is all or nothing: when one variant is refused, the grabs already made for the
// others must be undone. Otherwise the key would stay blocked for other programs although the
// caller was told it failed.
TEST_P(GrabConflict, IsReportedAndLeavesNoGrabOfOurs)
{
    const ModifierMasks& masks = manager->masks();
    auto taken = backupX();
    if (GetParam().capsLock) {
        // With both locks set and Num Lock on Mod2 this is 0x4c, 0x02 and 0x10 together, so 0x5e.
        taken |= ModifierMasks::lockMask;
    }
    if (GetParam().numLock) {
        taken |= masks.numLock;
    }
    // Shows that the combination was free beforehand. The trial grab is released again, so the
    // lasting one has to be made on the next line.
    ASSERT_TRUE(otherCanGrab(taken));
    xcb_grab_key(other(), 0, other_->root(), taken, keyN, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    other_->sync();

    // An arbitrary value that a failed registration must leave alone, so a caller's reference
    // never changes on error.
    platform::HotKeyRef ref{77};
    EXPECT_EQ(registerBackup(ref), eventStatus::eventHotKeyExistsErr);
    EXPECT_EQ(ref.value, 77u) << "the reference was touched";
    // The manager's undoing must have reached the server before the other client tries the
    // variants.
    settle();

    xcb_ungrab_key(other(), keyN, other_->root(), taken);
    other_->sync();
    // Tries each lock variant, not just the conflicting one, because the leftovers would be among
    // the variants that had succeeded.
    for (const std::uint16_t variant : masks.lockVariants(backupX())) {
        EXPECT_TRUE(otherCanGrab(variant)) << "a grab of ours stayed for modifiers " << variant;
    }
    // Once the other program let go, the combination can be ours.
    EXPECT_EQ(registerBackup(ref), eventStatus::noErr);
}

INSTANTIATE_TEST_SUITE_P(Variants, GrabConflict,
                         ::testing::Values(ConflictCase{"Plain", false, false}, ConflictCase{"WithCapsLock", true, false},
                                           ConflictCase{"WithNumLock", false, true},
                                           ConflictCase{"WithBoth", true, true}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

struct RefusalCase {
    const char* label;
    std::uint32_t keyCode;
    std::uint32_t modifiers;
    OSStatus status;
};

class Refusals : public LinuxHotKeyEventManagerTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal must give the right status, leave the caller's reference as it was and not harm a hot
// key that is already held.
TEST_P(Refusals, AreStatusesNotCrashes)
{
    platform::HotKeyRef held;
    ASSERT_EQ(registerBackup(held), eventStatus::noErr);
    platform::HotKeyRef ref{5};
    // The ID is 3 and not that of the held hot key, so the case AlreadyOurs is refused for its
    // keys and modifiers, not for a repeated ID.
    EXPECT_EQ(manager->registerEventHotKey(GetParam().keyCode, GetParam().modifiers, {backupID.signature, 3},
                                           platform::HotKeyOptions::none, ref),
              GetParam().status);
    EXPECT_EQ(ref.value, 5u);
    // The combination held before still works.
    typeBackup();
    EXPECT_TRUE(pumpUntil([&] { return received.presses.size() == 1; }));
}

// Each row has one reason to fail. 0x3F is Fn, which has no X key; 0x500 is Command with the Caps
// Lock bit 0x400; 0x4000 is a bit that stands for none of the supported modifiers. None of these
// may be dropped silently, or a different combination would be registered.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(RefusalCase{"AlreadyOurs", carbonN, controlOptionCommand, eventStatus::eventHotKeyExistsErr},
                      RefusalCase{"UnknownKey", 0x3F, controlOptionCommand, eventStatus::paramErr},
                      RefusalCase{"KeyOutOfRange", 0x1000, 0x100, eventStatus::paramErr},
                      RefusalCase{"CapsLockModifier", carbonN, 0x500, eventStatus::paramErr},
                      RefusalCase{"UnknownModifierBit", carbonN, 0x100 | 0x4000, eventStatus::paramErr}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

// Covers two ways to end delivery: giving up the hot key, which frees the grab, and removing a
// handler, which leaves the grab in place. Doing either twice is reported as an error and not
// ignored.
TEST_F(LinuxHotKeyEventManagerTest, UnregisteringAndRemovingEndDelivery)
{
    platform::HotKeyRef ref;
    ASSERT_EQ(registerBackup(ref), eventStatus::noErr);
    ASSERT_FALSE(otherCanGrab(backupX()));
    EXPECT_EQ(manager->unregisterEventHotKey(ref), eventStatus::noErr);
    EXPECT_EQ(manager->unregisterEventHotKey(ref), eventStatus::eventHotKeyInvalidErr);
    // The ungrab has to be at the server before the other client asks for the key.
    settle();
    EXPECT_TRUE(otherCanGrab(backupX()));

    ASSERT_EQ(registerBackup(ref), eventStatus::noErr);
    EXPECT_EQ(manager->removeEventHandler(pressHandler), eventStatus::noErr);
    EXPECT_EQ(manager->removeEventHandler(pressHandler), eventStatus::paramErr);
    typeBackup();
    // The release handler is still installed. Its entry proves that the combination was typed and
    // delivered, which gives the empty list of presses its meaning.
    ASSERT_TRUE(pumpUntil([&] { return received.releases.size() == 1; }));
    EXPECT_TRUE(received.presses.empty());
}

// Grabs are made with modifier bits, so they go stale when a modifier moves to another bit. The
// manager has to notice the change, drop the old grabs and make new ones without being asked.
TEST_F(LinuxHotKeyEventManagerTest, GrabsFollowAModifierMappingChange)
{
    platform::HotKeyRef ref;
    ASSERT_EQ(registerBackup(ref), eventStatus::noErr);
    // Kept now, because backupX() answers with the new bits after the change: 0x4c before, 0x2c
    // once Command is on Mod3.
    const std::uint16_t before = backupX();

    // Super moves from Mod4 to Mod3, as a user's xmodmap would do it.
    auto* map = xcb_get_modifier_mapping_reply(other(), xcb_get_modifier_mapping(other()), nullptr);
    ASSERT_NE(map, nullptr);
    const std::size_t perRow = map->keycodes_per_modifier;
    // The key codes lie inside the reply, so they are copied before it is freed. There are eight
    // rows, one per modifier, of perRow entries each.
    std::vector<xcb_keycode_t> keycodes(xcb_get_modifier_mapping_keycodes(map),
                                        xcb_get_modifier_mapping_keycodes(map) + 8 * perRow);
    std::free(map);
    // The rows run Shift, Lock, Control, Mod1 to Mod5, counted from 0. With four keys per row,
    // Mod3 starts at entry 20 and Mod4 at 24.
    constexpr std::size_t mod3Row = 5;
    constexpr std::size_t mod4Row = 6;
    const std::uint8_t superL = keycodeOf(superLSym);
    std::size_t slot = 0;
    for (std::size_t i = 0; i < perRow; ++i) {
        const xcb_keycode_t key = keycodes[mod4Row * perRow + i];
        if (key == superL) {
            // A key code of 0 is an empty place. The key moves to the front of the Mod3 row, over
            // whatever stood there; other keys on Mod4 stay.
            keycodes[mod4Row * perRow + i] = 0;
            keycodes[mod3Row * perRow + slot++] = key;
        }
    }
    ASSERT_GT(slot, 0u) << "Super_L is not on Mod4";
    auto* set = xcb_set_modifier_mapping_reply(
        other(), xcb_set_modifier_mapping(other(), static_cast<std::uint8_t>(perRow), keycodes.data()), nullptr);
    ASSERT_NE(set, nullptr);
    // A reply alone isn't success: the server answers with another status when, for example, an
    // affected key is being held down.
    ASSERT_EQ(set->status, XCB_MAPPING_STATUS_SUCCESS);
    std::free(set);

    // The row number is also the bit number, so row 5 is the mask 0x20.
    constexpr std::uint16_t mod3 = 1u << 5;
    // The manager hears of the change through an event, so its masks are still the old ones until
    // it has been pumped.
    ASSERT_TRUE(pumpUntil([&] { return manager->masks().command == mod3; })) << "the change went unnoticed";
    settle();
    EXPECT_TRUE(otherCanGrab(before)) << "the grab with the old modifiers stayed";
    EXPECT_FALSE(otherCanGrab(backupX())) << "no grab with the new modifiers";
    typeBackup();
    EXPECT_TRUE(pumpUntil([&] { return received.presses.size() == 1; }));
}

// The connection outlives the manager here, so the server won't clear the grabs by itself as it
// does for a client that leaves. The manager has to release them when it is destroyed.
TEST_F(LinuxHotKeyEventManagerTest, DestroyingTheManagerReleasesItsGrabs)
{
    platform::HotKeyRef ref;
    ASSERT_EQ(registerBackup(ref), eventStatus::noErr);
    const std::uint16_t held = backupX();
    ASSERT_FALSE(otherCanGrab(held));
    manager.reset();
    settle();
    EXPECT_TRUE(otherCanGrab(held));
}

// Presses heard past grabs, each typed as its keys in the given order and released in reverse.
struct RawCase {
    const char* label;
    // Who takes the keys before us: nobody, the whole keyboard, or Super with any modifiers.
    enum class Taker { nobody, keyboard, superKey } taker;
    // Keysyms (0: the combination's own key) in the order they go down.
    std::vector<std::uint32_t> order;
    // 1 stands for the backup hot key and 2 for the restore one. The test also picks the key to
    // type by it, N or Escape.
    std::uint32_t expectedID;
};

// Here both hot keys are registered with grabs and also listened for past grabs, so one press can
// reach the manager by two paths.
class HotKeysHeardPastGrabs : public LinuxHotKeyEventManagerTest,
                              public ::testing::WithParamInterface<RawCase> {
protected:
    void SetUp() override
    {
        LinuxHotKeyEventManagerTest::SetUp();
        ASSERT_TRUE(manager->canHearPastGrabs()) << "the server has no XInput 2.1";
        ASSERT_EQ(registerBackup(backup), eventStatus::noErr);
        ASSERT_EQ(manager->registerEventHotKey(carbonEscape, command, {backupID.signature, 2},
                                               platform::HotKeyOptions::none, restore),
                  eventStatus::noErr);
        const std::array refs{backup, restore};
        // The list names the hot keys to listen for. Passing an empty one later ends the
        // listening.
        manager->hearPastGrabs(refs);
        // The selection goes out unchecked; typed on another connection before the server has
        // read it, the first keys would not be heard.
        settle();
    }

    // Presses the keys in the given order and releases them in reverse. For {0, superLSym} with
    // Escape that is Escape down, Super down, Super up, Escape up.
    void type(const std::vector<std::uint32_t>& order, std::uint8_t key) const
    {
        std::vector<std::uint8_t> keys;
        keys.reserve(order.size());
        for (const std::uint32_t keysym : order) {
            keys.push_back(keysym == 0 ? key : keycodeOf(keysym));
        }
        for (const std::uint8_t k : keys) {
            fake(XCB_KEY_PRESS, k);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            fake(XCB_KEY_RELEASE, *it);
        }
    }

    platform::HotKeyRef backup;
    platform::HotKeyRef restore;
};

// With nobody in the way, both the grab and the raw keys may report a press, and it must still
// count once. With a grab by the other client, the raw keys are what is left. Typing twice shows
// that the first round leaves no state behind that would swallow the second.
TEST_P(HotKeysHeardPastGrabs, EachPressArrivesOnceWhateverTheOrderAndWhoeverGrabs)
{
    const RawCase& c = GetParam();
    if (c.taker == RawCase::Taker::keyboard) {
        // While another client has the whole keyboard, key grabs of the manager don't fire.
        auto* grab = xcb_grab_keyboard_reply(other(),
                                             xcb_grab_keyboard(other(), 0, other_->root(), XCB_CURRENT_TIME,
                                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                             nullptr);
        ASSERT_NE(grab, nullptr);
        ASSERT_EQ(grab->status, XCB_GRAB_STATUS_SUCCESS);
        std::free(grab);
    } else if (c.taker == RawCase::Taker::superKey) {
        // This grab turns active when Super goes down and lasts until it comes up. A key pressed
        // in between goes to the other client.
        xcb_grab_key(other(), 0, other_->root(), XCB_MOD_MASK_ANY, keycodeOf(superLSym), XCB_GRAB_MODE_ASYNC,
                     XCB_GRAB_MODE_ASYNC);
        other_->sync();
    }
    const std::uint8_t key = c.expectedID == 1 ? keyN : keyEscape;
    type(c.order, key);
    ASSERT_TRUE(pumpUntil([&] { return !received.presses.empty(); })) << "the press never arrived";
    type(c.order, key);
    ASSERT_TRUE(pumpUntil([&] { return received.presses.size() >= 2; }));
    // Time for a second report of the same press to arrive by the other path.
    pumpFor(std::chrono::milliseconds(150));
    EXPECT_EQ(received.presses, (std::vector<std::uint32_t>{c.expectedID, c.expectedID}));
}

// The rows with the key first can't be served by a key grab at all, since that fires only if the
// modifiers are already down when the key is pressed. They must be put together from the raw keys.
INSTANTIATE_TEST_SUITE_P(
    Orders, HotKeysHeardPastGrabs,
    ::testing::Values(
        RawCase{
            "BackupModifiersFirstNoGrab", RawCase::Taker::nobody, {controlLSym, altLSym, superLSym, 0}, 1},
        RawCase{"BackupSuperFirstKeyboardGrabbed",
                RawCase::Taker::keyboard,
                {superLSym, altLSym, controlLSym, 0},
                1},
        RawCase{
            "BackupKeyFirstSuperGrabbed", RawCase::Taker::superKey, {0, controlLSym, superLSym, altLSym}, 1},
        RawCase{"RestoreNoGrab", RawCase::Taker::nobody, {superLSym, 0}, 2},
        RawCase{"RestoreSuperGrabbed", RawCase::Taker::superKey, {superLSym, 0}, 2},
        RawCase{"RestoreEscapeFirstKeyboardGrabbed", RawCase::Taker::keyboard, {0, superLSym}, 2}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

TEST_F(LinuxHotKeyEventManagerTest, RawKeysGiveNoRepeatsNoWrongCombinationsAndStopWhenAsked)
{
    platform::HotKeyRef ref;
    ASSERT_EQ(registerBackup(ref), eventStatus::noErr);
    manager->hearPastGrabs({&ref, 1});
    settle(); // the selection goes out unchecked: typed before the server has it, keys go unheard
    // The keyboard stays grabbed to the end of the test, so presses recorded from here on come
    // from the raw keys and not from the manager's own grab.
    auto* grab = xcb_grab_keyboard_reply(other(),
                                         xcb_grab_keyboard(other(), 0, other_->root(), XCB_CURRENT_TIME,
                                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                         nullptr);
    ASSERT_NE(grab, nullptr);
    std::free(grab);

    // Held past the auto-repeat delay: one press.
    typeBackup(std::chrono::milliseconds(1200));
    ASSERT_TRUE(pumpUntil([&] { return !received.presses.empty(); }));
    // Shift added: not the combination.
    const std::uint8_t shift = keycodeOf(0xffe1);
    fake(XCB_KEY_PRESS, shift);
    typeBackup();
    fake(XCB_KEY_RELEASE, shift);
    pumpFor(std::chrono::milliseconds(150));
    // Still the one press from the long hold: neither the repeats nor the combination with Shift
    // added another.
    EXPECT_EQ(received.presses.size(), 1u);

    manager->hearPastGrabs({});
    settle();
    typeBackup();
    pumpFor(std::chrono::milliseconds(150));
    EXPECT_EQ(received.presses.size(), 1u) << "heard after the end";
}

// A registration can succeed and yet never fire, because another client's grab on the Super key
// takes the keyboard before N is pressed. reachOf is asked here before, during and after such a
// grab.
TEST_F(LinuxHotKeyEventManagerTest, ASuperKeyGrabbedWithAnyModifierIsReportedAndLeftAlone)
{
    platform::HotKeyRef backup;
    ASSERT_EQ(registerBackup(backup), eventStatus::noErr);
    platform::HotKeyRef plain;
    // Control alone, as a counterpart: without Super in the combination, the other client's grab
    // must not affect the answer.
    ASSERT_EQ(manager->registerEventHotKey(carbonN, 0x1000, {backupID.signature, 3},
                                           platform::HotKeyOptions::none, plain),
              eventStatus::noErr);
    EXPECT_EQ(manager->reachOf(backup), platform::HotKeyReach::arrives);
    // The probe leaves no grab behind.
    const std::uint8_t super = keycodeOf(superLSym);
    // Does two jobs: it sets up the conflict and, being checked, shows that the probing inside
    // reachOf let go of Super. A grab with any modifier is refused if another client still holds
    // the key with even one of them.
    auto* error =
        xcb_request_check(other(), xcb_grab_key_checked(other(), 0, other_->root(), XCB_MOD_MASK_ANY, super,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr) << "a probe grab of ours stayed";
    other_->sync();

    EXPECT_EQ(manager->reachOf(backup), platform::HotKeyReach::takenByAnotherGrab);
    EXPECT_EQ(manager->reachOf(plain), platform::HotKeyReach::arrives) << "Ctrl+N has no Super";
    xcb_ungrab_key(other(), super, other_->root(), XCB_MOD_MASK_ANY);
    other_->sync();
    // The answer follows the present state, so an earlier "taken" must not be remembered.
    EXPECT_EQ(manager->reachOf(backup), platform::HotKeyReach::arrives);
}

struct WindowManagerCase {
    const char* label;
    const char* name;
    platform::HotKeyReach reach;
};

class HotKeyReachUnderWindowManagers : public LinuxHotKeyEventManagerTest,
                                       public ::testing::WithParamInterface<WindowManagerCase> {};

// Window managers name themselves through a small window: a property on the root window gives its
// ID, the window carries the same property pointing at itself, and its _NET_WM_NAME holds the
// name. The test plays that part from the other client.
TEST_P(HotKeyReachUnderWindowManagers, FollowsTheSupportingWindowsName)
{
    platform::HotKeyRef backup;
    ASSERT_EQ(registerBackup(backup), eventStatus::noErr);
    const xcb_window_t check = xcb_generate_id(other());
    // Input-only and never mapped, so it shows nothing; it exists to carry the properties.
    xcb_create_window(other(), XCB_COPY_FROM_PARENT, check, other_->root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t checkAtom = other_->atom("_NET_SUPPORTING_WM_CHECK");
    // The copy on the window itself lets a reader tell a live window from an ID that is merely
    // left over on the root.
    for (const xcb_window_t on : {other_->root(), check}) {
        xcb_change_property(other(), XCB_PROP_MODE_REPLACE, on, checkAtom, XCB_ATOM_WINDOW, 32, 1, &check);
    }
    const std::string name = GetParam().name;
    // Format 8 counts bytes, so the size of the name is its length here; the window ID above is
    // one unit of format 32.
    xcb_change_property(other(), XCB_PROP_MODE_REPLACE, check, other_->atom("_NET_WM_NAME"),
                        other_->atom("UTF8_STRING"), 8, static_cast<std::uint32_t>(name.size()), name.data());
    other_->sync();
    // The hot key is registered in each case, and only the name changes the answer.
    EXPECT_EQ(manager->reachOf(backup), GetParam().reach);
    // A window manager that left: its property names a window that is gone.
    xcb_destroy_window(other(), check);
    other_->sync();
    EXPECT_EQ(manager->reachOf(backup), platform::HotKeyReach::arrives);
}

INSTANTIATE_TEST_SUITE_P(
    Names, HotKeyReachUnderWindowManagers,
    ::testing::Values(WindowManagerCase{"Mutter", "Mutter", platform::HotKeyReach::takenByWindowManager},
                      WindowManagerCase{"GnomeShell", "GNOME Shell",
                                        platform::HotKeyReach::takenByWindowManager},
                      WindowManagerCase{"Openbox", "Openbox", platform::HotKeyReach::arrives}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

} // namespace
} // namespace lumerest::x11
