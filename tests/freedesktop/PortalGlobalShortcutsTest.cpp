#include "platform/freedesktop/PortalGlobalShortcuts.h"

#include "Lumerest/RestoreShortcut.h"
#include "platform/PlatformWords.h"
#include "tests/support/PrivateBuses.h"
#include "tests/support/ReceivedHotKeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDBusArgument>
#include <QStringList>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::freedesktop {
namespace {

using namespace std::chrono_literals;
using platform::EventTypeSpec;
using platform::HotKeyID;
using platform::HotKeyRef;
using platform::OSStatus;
using ::testing::ElementsAre;
using testing::PrivateBuses;
namespace eventStatus = platform::eventStatus;

constexpr platform::FourCharCode signature = platform::fourCharCode("LUMR");
constexpr HotKeyID backupRestore{signature, 1};
constexpr HotKeyID blackout{signature, 2};
constexpr HotKeyID restore{signature, 3};
constexpr std::uint32_t keyN = 45;
constexpr std::uint32_t keyB = 11;
constexpr std::uint32_t keyEscape = 53;
constexpr std::uint32_t keyK = 40;
constexpr std::uint32_t keyJ = 38;
constexpr std::uint32_t controlOptionCommand = 0x1900;
constexpr std::uint32_t command = 0x100;

const QString portal = PortalGlobalShortcuts::service;
const QString portalPath = PortalGlobalShortcuts::objectPath;
const QString mock = QStringLiteral("org.freedesktop.DBus.Mock");

using Received = lumerest::testing::ReceivedHotKeys;
constexpr auto record = &Received::record;

class PortalGlobalShortcutsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so recorded calls and sessions never carry
    // over from one test to the next.
    PrivateBuses buses;

    // The JSON goes to the mock's template as its parameters and can set the version or the
    // shortcuts to decline. The returned pid is needed only by a test that stops the portal
    // itself.
    pid_t startPortal(const std::string& parameters = R"({"version": 1})")
    {
        return buses.startMock(false,
                               {"--template", (PrivateBuses::sourceFolder() / "portal_mock.py").string(),
                                "--parameters", parameters},
                               portal);
    }

    // The description provider is in place before the manager is handed out because descriptions
    // travel with the bind request that a registration sends. Tests that expect silence pass
    // shorter timeouts so that they do not wait out the default.
    std::unique_ptr<PortalGlobalShortcuts> manager(PortalTimeouts timeouts = {3s, 3s})
    {
        auto shortcuts = std::make_unique<PortalGlobalShortcuts>(buses.connect(false), timeouts);
        shortcuts->setDescriptionProvider([](HotKeyID id) {
            return id == backupRestore ? std::string("Restore every screen (backup)")
                   : id == blackout    ? std::string("Black out every screen")
                                       : std::string("Restore every screen");
        });
        return shortcuts;
    }

    // Each BindShortcuts call: the session and [id, description, preferred trigger] per shortcut.
    nlohmann::json bindCalls()
    {
        // The mock returns its whole record as one JSON string, which spares the tests from
        // unpacking nested D-Bus types.
        const QDBusMessage reply = buses.call(false, portal, portalPath, mock, QStringLiteral("BindCalls"));
        return nlohmann::json::parse(reply.arguments().constFirst().toString().toStdString());
    }

    // Each CreateSession call: the session and the shortcuts its options named, as bindCalls().
    nlohmann::json createCalls()
    {
        const QDBusMessage reply = buses.call(false, portal, portalPath, mock, QStringLiteral("CreateCalls"));
        return nlohmann::json::parse(reply.arguments().constFirst().toString().toStdString());
    }

    // The three keys the program plans, as the Linux platform hands them over.
    static void plan(PortalGlobalShortcuts& shortcuts)
    {
        shortcuts.setPlannedShortcuts({{backupRestore, keyN, controlOptionCommand},
                                       {blackout, keyB, controlOptionCommand},
                                       {restore, keyEscape, command}});
    }

    // Registers the three keys in the program's order: the backup key and the blackout key at
    // the start, the restore key when a blackout begins.
    void registerAll(PortalGlobalShortcuts& shortcuts)
    {
        HotKeyRef ref;
        ASSERT_EQ(shortcuts.registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, ref), 0)
            << shortcuts.lastProblem();
        ASSERT_EQ(shortcuts.registerEventHotKey(keyB, controlOptionCommand, blackout, {}, ref), 0)
            << shortcuts.lastProblem();
        ASSERT_EQ(shortcuts.registerEventHotKey(keyEscape, command, restore, {}, ref), 0)
            << shortcuts.lastProblem();
    }

    // Session paths in the order they were created. A closed session stays in the list, so the
    // size counts sessions ever opened, and a replacement is found at index 1.
    QStringList sessions()
    {
        return buses.call(false, portal, portalPath, mock, QStringLiteral("Sessions"))
            .arguments()
            .constFirst()
            .toStringList();
    }

    // Sets how the portal answers CreateSession and BindShortcuts from now on: "ok", "cancel",
    // "other", or "hang" for no answer at all. The identifiers in decline are those the user is
    // taken to have left unbound.
    void setAnswers(const QString& create, const QString& bind, const QStringList& decline = {})
    {
        buses.call(false, portal, portalPath, mock, QStringLiteral("SetAnswers"), {create, bind, decline});
    }

    void emitShortcut(const QString& session, const QString& id, bool pressed)
    {
        // The path is wrapped in QDBusObjectPath so that it is sent as a D-Bus object path; a
        // plain QString would go out as a string.
        buses.call(false, portal, portalPath, mock, QStringLiteral("EmitShortcut"),
                   {QVariant::fromValue(QDBusObjectPath(session)), id, pressed});
    }

    // The user presses the keys `trigger` names: the shortcut the desktop bound to them fires.
    void pressTrigger(const QString& session, const QString& trigger)
    {
        buses.call(false, portal, portalPath, mock, QStringLiteral("PressTrigger"),
                   {QVariant::fromValue(QDBusObjectPath(session)), trigger});
    }

    // Counts the Close calls made on one session. The question goes to the session's own object
    // path, not to the portal's, because the mock logs calls per object.
    int closeCalls(const QString& session)
    {
        const QDBusMessage reply = buses.call(false, portal, session, mock, QStringLiteral("GetMethodCalls"),
                                              {QStringLiteral("Close")});
        // Qt leaves an array of structures it has no registered type for inside a QDBusArgument,
        // so it has to be unpacked by hand.
        const auto list = reply.arguments().constFirst().value<QDBusArgument>();
        int count = 0;
        list.beginArray();
        while (!list.atEnd()) {
            qulonglong time = 0;
            QVariantList arguments;
            // Fields are read in the order they were sent, the time and then the argument list.
            // Their values are dropped, since only the number of entries matters.
            list.beginStructure();
            list >> time >> arguments;
            list.endStructure();
            ++count;
        }
        list.endArray();
        return count;
    }
};

// Needs no bus, as the conversion is a static function. Modifiers come out in the fixed order
// CTRL, ALT, SHIFT, LOGO, followed by the key's name.
TEST(PortalTriggerTest, carbonCombinationsBecomeShortcutSpecificationTriggers)
{
    struct Case {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        std::optional<std::string> trigger;
    };
    // For example 0x800 | 0x200 | 0x100 with key 29 gives ALT, SHIFT and LOGO, then "0". Key code
    // 0 is a real key, a, so it must not be treated as "no key". A bare F1 is accepted without
    // modifiers, while 0xff has no key name and gives no trigger.
    const std::array cases{
        Case{keyB, controlOptionCommand, "CTRL+ALT+LOGO+b"},
        Case{keyN, controlOptionCommand, "CTRL+ALT+LOGO+n"},
        Case{keyEscape, command, "LOGO+Escape"},
        Case{0, 0x1000 | 0x200, "CTRL+SHIFT+a"},
        Case{29, 0x800 | 0x200 | 0x100, "ALT+SHIFT+LOGO+0"},
        Case{33, 0x800, "ALT+bracketleft"},
        Case{122, 0, "F1"},
        Case{49, 0x1000, "CTRL+space"},
        // Caps Lock (0x400) is no modifier a shortcut can hold.
        Case{keyB, 0x400 | command, std::nullopt},
        Case{0xff, command, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PortalGlobalShortcuts::trigger(c.keyCode, c.modifiers), c.trigger)
            << "key " << c.keyCode << " modifiers 0x" << std::hex << c.modifiers;
    }
}

TEST_F(PortalGlobalShortcutsTest, versionComesFromThePortalsPropertyAndZeroMeansUnavailable)
{
    EXPECT_EQ(PortalGlobalShortcuts::version(buses.connect(false)), 0U) << "no portal on the bus";
    struct Case {
        std::string parameters;
        std::uint32_t version;
    };
    // A portal without the property counts the same as one that reports 0: both are unavailable.
    // From 1 upwards the number is passed through unchanged.
    for (const Case& c : {Case{"{}", 0}, Case{R"({"version": 0})", 0}, Case{R"({"version": 1})", 1},
                          Case{R"({"version": 2})", 2}}) {
        const pid_t pid = startPortal(c.parameters);
        EXPECT_EQ(PortalGlobalShortcuts::version(buses.connect(false)), c.version) << c.parameters;
        EXPECT_EQ(PortalGlobalShortcuts::isAvailable(buses.connect(false)), c.version > 0) << c.parameters;
        // The next round starts another mock under the same bus name, so this one has to give it
        // up first.
        buses.stop(pid, false, portal);
    }
}

// The bus would start a portal that is not running, and that can take half a minute where its
// backend is missing: the check starts one only when told it may.
TEST_F(PortalGlobalShortcutsTest, versionStartsNoPortalUnlessItMay)
{
    // The service file's command only touches this path, so the file's existence proves that the
    // bus tried to start the portal.
    const std::filesystem::path started = buses.folder() / "portal-started";
    // The stream is a temporary: it is closed at the end of the statement, so the service file is
    // completely written before the first check.
    std::ofstream(buses.serviceFolder(false) / "org.freedesktop.portal.Desktop.service")
        << "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\nExec=/usr/bin/touch " << started.string()
        << "\n";
    // This check has to come before the one that may start the portal, because the marker file,
    // once made, stays.
    EXPECT_EQ(PortalGlobalShortcuts::version(buses.connect(false), 1s), 0U);
    EXPECT_FALSE(std::filesystem::exists(started));
    // Started (and gone again at once, so still no version).
    EXPECT_EQ(PortalGlobalShortcuts::version(buses.connect(false), 1s, true), 0U);
    EXPECT_TRUE(std::filesystem::exists(started));
}

// Registers three hot keys one after the other and checks that each bind repeats the earlier ones:
// one entry, then two, then three. The calls can be read straight afterwards because a
// registration returns only once the portal has answered.
TEST_F(PortalGlobalShortcutsTest, eachRegistrationBindsTheWholeSetWithDescriptionsAndPreferredTriggers)
{
    startPortal();
    auto shortcuts = manager();
    HotKeyRef backupRef;
    HotKeyRef blackoutRef;
    HotKeyRef restoreRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, backupRef), 0)
        << shortcuts->lastProblem();
    ASSERT_EQ(shortcuts->registerEventHotKey(keyB, controlOptionCommand, blackout, {}, blackoutRef), 0);
    ASSERT_EQ(shortcuts->registerEventHotKey(keyEscape, command, restore, {}, restoreRef), 0);
    EXPECT_NE(backupRef, blackoutRef);
    EXPECT_NE(blackoutRef, restoreRef);

    // One session, created on the path its token names, for every bind.
    const QStringList created = sessions();
    ASSERT_EQ(created.size(), 1);
    const auto calls = bindCalls();
    ASSERT_EQ(calls.size(), 3U);
    for (const auto& call : calls) {
        EXPECT_EQ(call["session"], created.constFirst().toStdString());
    }
    EXPECT_EQ(calls[0]["shortcuts"].size(), 1U);
    EXPECT_EQ(calls[1]["shortcuts"].size(), 2U);
    // The comparison covers order as well as content. The first entry shows the whole path: key 45
    // with 0x1900 becomes CTRL+ALT+LOGO+n, next to the text from the description provider.
    EXPECT_EQ(calls[2]["shortcuts"], nlohmann::json::parse(R"json([
        ["LUMR-1", "Restore every screen (backup)", "CTRL+ALT+LOGO+n"],
        ["LUMR-2", "Black out every screen", "CTRL+ALT+LOGO+b"],
        ["LUMR-3", "Restore every screen", "LOGO+Escape"]])json"));
    EXPECT_EQ(shortcuts->triggerDescription(blackout), "CTRL+ALT+LOGO+b");
}

// The portal accepts the bind but leaves LUMR-2 out. The manager reports that with the same status
// as a combination already in use, and names the trigger in lastProblem.
TEST_F(PortalGlobalShortcutsTest, aShortcutTheUserLeftUnboundFailsAndIsNotOfferedAgain)
{
    startPortal(R"({"version": 1, "decline": ["LUMR-2"]})");
    auto shortcuts = manager();
    HotKeyRef backupRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, backupRef), 0);
    HotKeyRef untouched{77};
    EXPECT_EQ(shortcuts->registerEventHotKey(keyB, controlOptionCommand, blackout, {}, untouched),
              eventStatus::eventHotKeyExistsErr);
    EXPECT_EQ(untouched, HotKeyRef{77});
    EXPECT_THAT(shortcuts->lastProblem(), ::testing::HasSubstr("CTRL+ALT+LOGO+b"));
    EXPECT_EQ(shortcuts->triggerDescription(blackout), std::nullopt);

    HotKeyRef restoreRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyEscape, command, restore, {}, restoreRef), 0);
    // The refused attempt is a bind call too, hence three. The last one holds two entries, not
    // three, which shows that LUMR-2 was dropped from the set after its refusal.
    const auto calls = bindCalls();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[2]["shortcuts"].size(), 2U);
    EXPECT_EQ(calls[2]["shortcuts"][0][0], "LUMR-1");
    EXPECT_EQ(calls[2]["shortcuts"][1][0], "LUMR-3");
}

// One manager goes through all four failures: the first two stop at creating the session, the last
// two at binding.
TEST_F(PortalGlobalShortcutsTest, aCancelledOrFailedRequestFailsTheRegistrationUntilThePortalAgrees)
{
    startPortal();
    struct Case {
        const char* create;
        const char* bind;
    };
    auto shortcuts = manager();
    for (const Case& c :
         {Case{"cancel", "ok"}, Case{"other", "ok"}, Case{"ok", "cancel"}, Case{"ok", "other"}}) {
        setAnswers(QString::fromLatin1(c.create), QString::fromLatin1(c.bind));
        HotKeyRef untouched{77};
        EXPECT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, untouched),
                  eventStatus::eventHotKeyExistsErr)
            << c.create << " " << c.bind;
        EXPECT_EQ(untouched, HotKeyRef{77});
        EXPECT_FALSE(shortcuts->lastProblem().empty());
    }
    // The same key and id now succeed, so none of the failed attempts may have left the
    // combination marked as taken.
    setAnswers(QStringLiteral("ok"), QStringLiteral("ok"));
    HotKeyRef ref;
    EXPECT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, ref), 0)
        << shortcuts->lastProblem();
}

// Each stage is made to hang in turn while the other answers, so both waits are shown to have a
// limit. The second round also shows that the manager can be used again after a timeout.
TEST_F(PortalGlobalShortcutsTest, aPortalThatNeverAnswersFailsWithinTheTimeout)
{
    startPortal();
    auto shortcuts = manager({500ms, 500ms});
    for (const char* stage : {"create", "bind"}) {
        const bool createHangs = std::string(stage) == "create";
        setAnswers(createHangs ? QStringLiteral("hang") : QStringLiteral("ok"),
                   createHangs ? QStringLiteral("ok") : QStringLiteral("hang"));
        HotKeyRef untouched{77};
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, untouched),
                  eventStatus::eventHotKeyExistsErr)
            << stage;
        // Bounded, with room for a loaded machine; the portal itself would wait forever.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << stage;
        EXPECT_EQ(untouched, HotKeyRef{77});
        EXPECT_THAT(shortcuts->lastProblem(), ::testing::HasSubstr("did not answer")) << stage;
    }
    EXPECT_EQ(PortalGlobalShortcuts::version(buses.connect(false)), 1U) << "the portal itself is still there";
}

TEST_F(PortalGlobalShortcutsTest, activationsReachTheHandlersAsPressesAndReleasesOfTheirHotKey)
{
    startPortal();
    auto shortcuts = manager();
    Received pressed;
    Received released;
    const std::array pressType{EventTypeSpec{platform::eventClassKeyboard, platform::eventHotKeyPressed}};
    const std::array releaseType{EventTypeSpec{platform::eventClassKeyboard, platform::eventHotKeyReleased}};
    platform::EventHandlerRef pressRef;
    platform::EventHandlerRef releaseRef;
    ASSERT_EQ(shortcuts->installEventHandler(record, pressType, &pressed, pressRef), 0);
    ASSERT_EQ(shortcuts->installEventHandler(record, releaseType, &released, releaseRef), 0);
    HotKeyRef backupRef;
    HotKeyRef blackoutRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, backupRef), 0);
    ASSERT_EQ(shortcuts->registerEventHotKey(keyB, controlOptionCommand, blackout, {}, blackoutRef), 0);
    // The session exists only after the first registration, so its path cannot be read any
    // earlier.
    const QString session = sessions().constFirst();

    emitShortcut(session, QStringLiteral("LUMR-2"), true);
    emitShortcut(session, QStringLiteral("LUMR-2"), false);
    // Not ours: another session's shortcut and an identifier we never bound.
    emitShortcut(portalPath + QStringLiteral("/session/other/x"), QStringLiteral("LUMR-1"), true);
    emitShortcut(session, QStringLiteral("LUMR-9"), true);
    emitShortcut(session, QStringLiteral("LUMR-1"), true);
    // Signals from one sender arrive in the order they were sent. Once the press of LUMR-1, sent
    // last, is here, the two foreign signals before it have been dealt with, so their absence from
    // the list is proof and not just a matter of waiting too briefly.
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return pressed.ids.size() >= 2; }));
    EXPECT_THAT(pressed.ids, ElementsAre(blackout, backupRestore));
    EXPECT_THAT(released.ids, ElementsAre(blackout));

    // Released on our side: the desktop may still send it, but nobody hears.
    ASSERT_EQ(shortcuts->unregisterEventHotKey(blackoutRef), 0);
    emitShortcut(session, QStringLiteral("LUMR-2"), true);
    emitShortcut(session, QStringLiteral("LUMR-1"), true);
    // The same ordering helps here: LUMR-1 was sent after LUMR-2, so its arrival as the third
    // press shows that LUMR-2 was passed over.
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return pressed.ids.size() >= 3; }));
    EXPECT_THAT(pressed.ids, ElementsAre(blackout, backupRestore, backupRestore));
}

TEST_F(PortalGlobalShortcutsTest, waitingForThePortalRunsNothingElseOnTheMainThread)
{
    startPortal();
    auto shortcuts = manager();
    Received pressed;
    const std::array pressType{EventTypeSpec{platform::eventClassKeyboard, platform::eventHotKeyPressed}};
    platform::EventHandlerRef handlerRef;
    ASSERT_EQ(shortcuts->installEventHandler(record, pressType, &pressed, handlerRef), 0);
    HotKeyRef backupRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, backupRef), 0);
    // Sent while the event loop is not running, so the signal is still undelivered when the second
    // registration begins to wait for its own answer.
    emitShortcut(sessions().constFirst(), QStringLiteral("LUMR-1"), true);

    // Work already queued for the main loop, and a press the portal has just sent, wait until the
    // registration has returned: the model never runs in the middle of its own call.
    bool timerRan = false;
    // A zero timer fires at the next turn of the event loop, so it would expose a registration
    // that ran a nested loop while waiting.
    QTimer::singleShot(0, [&] { timerRan = true; });
    HotKeyRef blackoutRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyB, controlOptionCommand, blackout, {}, blackoutRef), 0);
    EXPECT_FALSE(timerRan);
    EXPECT_TRUE(pressed.ids.empty());
    // Both were held back, not lost: the first turns of the loop deliver the timer and the press.
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return timerRan && !pressed.ids.empty(); }));
    EXPECT_THAT(pressed.ids, ElementsAre(backupRestore));
}

// The program makes its manager and registers its keys before its main loop first turns. Qt's
// shared session connection, made on the main thread then, holds every signal back until the
// loop turns, so a manager on it would never hear the portal's Response in time.
TEST_F(PortalGlobalShortcutsTest, onTheEnvironmentsBusItRegistersBeforeTheMainLoopEverTurned)
{
    // Read at the process's first connection to "the session bus": no other test here makes one.
    ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", buses.address(false).c_str(), 1), 0);
    startPortal();
    // Built without a connection, so it has to find the bus through the environment. The address
    // must therefore be set before this line.
    PortalGlobalShortcuts shortcuts;
    HotKeyRef backupRef;
    ASSERT_EQ(shortcuts.registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, backupRef), 0)
        << shortcuts.lastProblem();
    Received pressed;
    const std::array pressType{EventTypeSpec{platform::eventClassKeyboard, platform::eventHotKeyPressed}};
    platform::EventHandlerRef handlerRef;
    ASSERT_EQ(shortcuts.installEventHandler(record, pressType, &pressed, handlerRef), 0);
    emitShortcut(sessions().constFirst(), QStringLiteral("LUMR-1"), true);
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return !pressed.ids.empty(); }));
    EXPECT_THAT(pressed.ids, ElementsAre(backupRestore));
}

// Asking the portal again would bring its dialog (or its settings) back on some desktops: an
// unregistration only stops the presses, and the last one closes the session.
TEST_F(PortalGlobalShortcutsTest, unregisteringAsksNothingAndTheLastOneClosesTheSession)
{
    startPortal();
    auto shortcuts = manager();
    HotKeyRef backupRef;
    HotKeyRef restoreRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, backupRef), 0);
    ASSERT_EQ(shortcuts->registerEventHotKey(keyEscape, command, restore, {}, restoreRef), 0);

    ASSERT_EQ(shortcuts->unregisterEventHotKey(restoreRef), 0);
    EXPECT_EQ(shortcuts->unregisterEventHotKey(restoreRef), eventStatus::eventHotKeyInvalidErr);
    EXPECT_EQ(bindCalls().size(), 2U);
    EXPECT_EQ(shortcuts->triggerDescription(restore), std::nullopt);

    const QString session = sessions().constFirst();
    EXPECT_EQ(closeCalls(session), 0);
    ASSERT_EQ(shortcuts->unregisterEventHotKey(backupRef), 0);
    EXPECT_TRUE(PrivateBuses::waitUntil([&] { return closeCalls(session) == 1; }));
    EXPECT_EQ(bindCalls().size(), 2U) << "nothing left to bind";

    // A new registration opens a new session.
    ASSERT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, backupRef), 0);
    EXPECT_EQ(sessions().size(), 2);
}

// The blackout keys change as the program changes them: the new combination under the same
// identifier first, the old registration let go after it.
TEST_F(PortalGlobalShortcutsTest, aNewCombinationForAHeldHotKeyReBindsItsShortcut)
{
    startPortal();
    auto shortcuts = manager();
    Received pressed;
    const std::array pressType{EventTypeSpec{platform::eventClassKeyboard, platform::eventHotKeyPressed}};
    platform::EventHandlerRef handlerRef;
    ASSERT_EQ(shortcuts->installEventHandler(record, pressType, &pressed, handlerRef), 0);
    HotKeyRef backupRef;
    HotKeyRef oldRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, backupRef), 0);
    ASSERT_EQ(shortcuts->registerEventHotKey(keyB, controlOptionCommand, blackout, {}, oldRef), 0);
    const QString session = sessions().constFirst();

    HotKeyRef newRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyK, controlOptionCommand, blackout, {}, newRef), 0)
        << shortcuts->lastProblem();
    ASSERT_EQ(shortcuts->unregisterEventHotKey(oldRef), 0);
    // One shortcut per identifier, offered with the new trigger; letting the old go asked nothing.
    const auto calls = bindCalls();
    ASSERT_EQ(calls.size(), 3U);
    EXPECT_EQ(calls[2]["shortcuts"], nlohmann::json::parse(R"json([
        ["LUMR-1", "Restore every screen (backup)", "CTRL+ALT+LOGO+n"],
        ["LUMR-2", "Black out every screen", "CTRL+ALT+LOGO+k"]])json"));
    EXPECT_EQ(shortcuts->triggerDescription(blackout), "CTRL+ALT+LOGO+k");
    EXPECT_EQ(closeCalls(session), 0);

    // The old keys fire nothing; the new ones black out. N, pressed last, shows all have come.
    pressTrigger(session, QStringLiteral("CTRL+ALT+LOGO+b"));
    pressTrigger(session, QStringLiteral("CTRL+ALT+LOGO+k"));
    pressTrigger(session, QStringLiteral("CTRL+ALT+LOGO+n"));
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return pressed.ids.size() >= 2; }));
    EXPECT_THAT(pressed.ids, ElementsAre(blackout, backupRestore));

    // Refused, by the user or the desktop's failure: the shortcut keeps the keys it had.
    for (const char* answer : {"cancel", "other"}) {
        setAnswers(QStringLiteral("ok"), QString::fromLatin1(answer));
        HotKeyRef untouched{77};
        EXPECT_EQ(shortcuts->registerEventHotKey(keyJ, controlOptionCommand, blackout, {}, untouched),
                  eventStatus::eventHotKeyExistsErr)
            << answer;
        EXPECT_EQ(untouched, HotKeyRef{77});
        EXPECT_FALSE(shortcuts->lastProblem().empty());
        EXPECT_EQ(shortcuts->triggerDescription(blackout), "CTRL+ALT+LOGO+k") << answer;
    }
    pressTrigger(session, QStringLiteral("CTRL+ALT+LOGO+k"));
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return pressed.ids.size() >= 3; }));
    EXPECT_EQ(pressed.ids.back(), blackout);

    // A combination the process holds under another hot key is no re-binding.
    setAnswers(QStringLiteral("ok"), QStringLiteral("ok"));
    HotKeyRef clash{77};
    EXPECT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, blackout, {}, clash),
              eventStatus::eventHotKeyExistsErr);
    EXPECT_THAT(shortcuts->lastProblem(), ::testing::HasSubstr("CTRL+ALT+LOGO+n"));
    EXPECT_EQ(bindCalls().size(), 5U);
}

// KDE Plasma 5.27 binds when the session is made and nothing through BindShortcuts: a new
// combination for a bound shortcut is refused there, and the keys it had keep working.
TEST_F(PortalGlobalShortcutsTest, aDesktopThatBindsOnlyAtTheSessionRefusesANewCombination)
{
    startPortal(R"({"version": 1, "create_binds": true, "bind": "none"})");
    auto shortcuts = manager();
    plan(*shortcuts);
    ASSERT_TRUE(shortcuts->bindPlannedNow()) << shortcuts->lastProblem();
    Received pressed;
    const std::array pressType{EventTypeSpec{platform::eventClassKeyboard, platform::eventHotKeyPressed}};
    platform::EventHandlerRef handlerRef;
    ASSERT_EQ(shortcuts->installEventHandler(record, pressType, &pressed, handlerRef), 0);
    HotKeyRef backupRef;
    HotKeyRef oldRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, backupRef), 0);
    ASSERT_EQ(shortcuts->registerEventHotKey(keyB, controlOptionCommand, blackout, {}, oldRef), 0);

    HotKeyRef untouched{77};
    EXPECT_EQ(shortcuts->registerEventHotKey(keyK, controlOptionCommand, blackout, {}, untouched),
              eventStatus::eventHotKeyExistsErr);
    EXPECT_EQ(untouched, HotKeyRef{77});
    EXPECT_THAT(shortcuts->lastProblem(), ::testing::HasSubstr("CTRL+ALT+LOGO+k"));
    EXPECT_EQ(bindCalls().size(), 1U);
    // Nothing claims the keys were lost, and the old ones still black out.
    EXPECT_TRUE(shortcuts->unboundShortcuts().empty());
    EXPECT_EQ(shortcuts->triggerDescription(blackout), "CTRL+ALT+LOGO+b");
    pressTrigger(sessions().constFirst(), QStringLiteral("CTRL+ALT+LOGO+b"));
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return !pressed.ids.empty(); }));
    EXPECT_THAT(pressed.ids, ElementsAre(blackout));
}

// The blackout keys changed through the registrar, as the model changes them, on the portal: the
// new keys black out, the old ones do nothing, and a refusal keeps the old ones with the message.
TEST_F(PortalGlobalShortcutsTest, theRegistrarChangesTheBlackoutKeysOnThePortal)
{
    startPortal();
    auto shortcuts = manager();
    int blackouts = 0;
    int restores = 0;
    RestoreShortcut registrar(*shortcuts, [&] { ++restores; }, [&] { ++blackouts; });
    ASSERT_FALSE(registrar.install().has_value()) << shortcuts->lastProblem();
    ASSERT_FALSE(registrar.registerBlackoutAction(BlackoutShortcut::standard()).has_value());
    const QString session = sessions().constFirst();
    // N restores; pressed after the others, it shows they have all come.
    const auto pressThenRestore = [&](const QString& trigger) {
        pressTrigger(session, trigger);
        const int before = restores;
        pressTrigger(session, QStringLiteral("CTRL+ALT+LOGO+n"));
        return PrivateBuses::waitUntil([&] { return restores > before; });
    };

    const BlackoutShortcut changed{keyK, controlOptionCommand, "K"};
    ASSERT_FALSE(registrar.registerBlackoutAction(changed).has_value()) << shortcuts->lastProblem();
    ASSERT_TRUE(pressThenRestore(QStringLiteral("CTRL+ALT+LOGO+k")));
    EXPECT_EQ(blackouts, 1);
    ASSERT_TRUE(pressThenRestore(QStringLiteral("CTRL+ALT+LOGO+b")));
    EXPECT_EQ(blackouts, 1) << "the old keys still black out";

    setAnswers(QStringLiteral("ok"), QStringLiteral("cancel"));
    const auto refused = registrar.registerBlackoutAction(BlackoutShortcut{keyJ, controlOptionCommand, "J"});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->description(platform::PlatformWords::linuxDesktop()),
              "The blackout shortcut couldn’t be registered. Another app may be using it. Click the blackout "
              "shortcut keys at the bottom of Lumerest to choose another combination.");
    ASSERT_TRUE(pressThenRestore(QStringLiteral("CTRL+ALT+LOGO+k")));
    EXPECT_EQ(blackouts, 2) << "the refusal took the keys that worked";
    registrar.unregisterAll();
}

// The hot key stays registered on the manager's side when the desktop ends the session. It loses
// its trigger until the next registration opens a new session and binds the old and the new key
// together.
TEST_F(PortalGlobalShortcutsTest, aSessionTheDesktopClosedIsOpenedAgainWithEveryShortcut)
{
    startPortal();
    auto shortcuts = manager();
    HotKeyRef backupRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, backupRef), 0);
    const QString first = sessions().constFirst();
    buses.call(false, portal, portalPath, mock, QStringLiteral("CloseSessionFromDesktop"),
               {QVariant::fromValue(QDBusObjectPath(first))});
    // The news arrives as a signal, so the loop has to turn before the manager knows; the message
    // in lastProblem is the visible sign that it does.
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return !shortcuts->lastProblem().empty(); }));
    EXPECT_EQ(shortcuts->triggerDescription(backupRestore), std::nullopt);

    HotKeyRef blackoutRef;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyB, controlOptionCommand, blackout, {}, blackoutRef), 0);
    const QStringList created = sessions();
    ASSERT_EQ(created.size(), 2);
    // Two binds in all: the closing itself causes none, and the second carries both shortcuts
    // although only one was being registered.
    const auto calls = bindCalls();
    ASSERT_EQ(calls.size(), 2U);
    EXPECT_EQ(calls[1]["session"], created[1].toStdString());
    EXPECT_EQ(calls[1]["shortcuts"].size(), 2U);
    EXPECT_EQ(shortcuts->triggerDescription(backupRestore), "CTRL+ALT+LOGO+n");
}

const auto plannedOffer = R"json([
    ["LUMR-1", "Restore every screen (backup)", "CTRL+ALT+LOGO+n"],
    ["LUMR-2", "Black out every screen", "CTRL+ALT+LOGO+b"],
    ["LUMR-3", "Restore every screen", "LOGO+Escape"]])json";

// KDE Plasma 5.27's portal binds what CreateSession names and nothing through BindShortcuts; it
// lists them in CreateSession's results, or a portal answers ListShortcuts.
TEST_F(PortalGlobalShortcutsTest, shortcutsBoundThroughCreateSessionNeedNoBindShortcuts)
{
    for (const bool createLists : {true, false}) {
        SCOPED_TRACE(createLists ? "listed by CreateSession" : "listed by ListShortcuts");
        const pid_t pid =
            startPortal(std::string(R"({"version": 1, "create_binds": true, "bind": "none",)") +
                        (createLists ? R"("create_lists": true})" : R"("create_lists": false})"));
        auto shortcuts = manager();
        plan(*shortcuts);
        ASSERT_TRUE(shortcuts->bindPlannedNow()) << shortcuts->lastProblem();
        const auto created = createCalls();
        ASSERT_EQ(created.size(), 1U);
        EXPECT_EQ(created[0]["shortcuts"], nlohmann::json::parse(plannedOffer));
        EXPECT_TRUE(shortcuts->unboundShortcuts().empty());

        registerAll(*shortcuts);
        EXPECT_TRUE(bindCalls().empty()) << "everything was bound when the session was made";
        EXPECT_EQ(sessions().size(), 1);
        EXPECT_EQ(shortcuts->triggerDescription(restore), "LOGO+Escape");
        Received pressed;
        const std::array pressType{EventTypeSpec{platform::eventClassKeyboard, platform::eventHotKeyPressed}};
        platform::EventHandlerRef handlerRef;
        ASSERT_EQ(shortcuts->installEventHandler(record, pressType, &pressed, handlerRef), 0);
        emitShortcut(sessions().constFirst(), QStringLiteral("LUMR-3"), true);
        ASSERT_TRUE(PrivateBuses::waitUntil([&] { return !pressed.ids.empty(); }));
        EXPECT_THAT(pressed.ids, ElementsAre(restore));
        shortcuts.reset();
        buses.stop(pid, false, portal);
    }
}

// A portal that binds in BindShortcuts (often through a dialog) is asked once, for every key
// the program plans, not again for each registration.
TEST_F(PortalGlobalShortcutsTest, bindShortcutsIsAskedOnceForEveryPlannedShortcut)
{
    startPortal();
    auto shortcuts = manager();
    plan(*shortcuts);
    registerAll(*shortcuts);
    EXPECT_EQ(createCalls()[0]["shortcuts"], nlohmann::json::parse(plannedOffer));
    const auto calls = bindCalls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0]["shortcuts"], nlohmann::json::parse(plannedOffer));
    EXPECT_EQ(shortcuts->triggerDescription(blackout), "CTRL+ALT+LOGO+b");
    EXPECT_TRUE(shortcuts->unboundShortcuts().empty());

    // A blackout combination other than the planned one is asked for on its own.
    HotKeyRef blackoutRef;
    ASSERT_EQ(shortcuts->unregisterEventHotKey(HotKeyRef{2}), 0);
    ASSERT_EQ(shortcuts->registerEventHotKey(keyN, command, blackout, {}, blackoutRef), 0);
    ASSERT_EQ(bindCalls().size(), 2U);
    EXPECT_EQ(shortcuts->triggerDescription(blackout), "LOGO+n");
}

// KDE Plasma 5.27 answers BindShortcuts with success and an empty list (it opens its shortcut
// settings instead). No app took the keys: the registration holds, the shortcuts are named for
// the user to set, the desktop is not asked again, and the keys the user sets there work.
TEST_F(PortalGlobalShortcutsTest, anAnswerThatBindsNoneLeavesTheShortcutsForTheUserToSet)
{
    startPortal(R"({"version": 1, "bind": "none"})");
    auto shortcuts = manager();
    plan(*shortcuts);
    Received pressed;
    const std::array pressType{EventTypeSpec{platform::eventClassKeyboard, platform::eventHotKeyPressed}};
    platform::EventHandlerRef handlerRef;
    ASSERT_EQ(shortcuts->installEventHandler(record, pressType, &pressed, handlerRef), 0);
    ASSERT_TRUE(shortcuts->bindPlannedNow());
    EXPECT_THAT(shortcuts->unboundShortcuts(), ElementsAre("Restore every screen (backup)",
                                                           "Black out every screen", "Restore every screen"));
    registerAll(*shortcuts);
    EXPECT_TRUE(shortcuts->lastProblem().empty()) << shortcuts->lastProblem();
    EXPECT_EQ(bindCalls().size(), 1U) << "asked once";
    EXPECT_EQ(shortcuts->triggerDescription(blackout), std::nullopt);
    EXPECT_EQ(shortcuts->unboundShortcuts().size(), 3U);

    // The user gives the blackout action a key in System Settings.
    const QString session = sessions().constFirst();
    buses.call(false, portal, portalPath, mock, QStringLiteral("SetShortcutFromSettings"),
               {QVariant::fromValue(QDBusObjectPath(session)), QStringLiteral("LUMR-2"),
                QStringLiteral("Black out every screen"), QStringLiteral("Meta+F12")});
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return shortcuts->unboundShortcuts().empty(); }));
    EXPECT_EQ(shortcuts->triggerDescription(blackout), "Meta+F12");
    emitShortcut(session, QStringLiteral("LUMR-2"), true);
    ASSERT_TRUE(PrivateBuses::waitUntil([&] { return !pressed.ids.empty(); }));
    EXPECT_THAT(pressed.ids, ElementsAre(blackout));
    // Another session's change is not ours.
    buses.call(false, portal, portalPath, mock, QStringLiteral("SetShortcutFromSettings"),
               {QVariant::fromValue(QDBusObjectPath(portalPath + QStringLiteral("/session/other/x"))),
                QStringLiteral("LUMR-1"), QStringLiteral("x"), QStringLiteral("Meta+F1")});
    EXPECT_EQ(shortcuts->triggerDescription(backupRestore), std::nullopt);
}

TEST_F(PortalGlobalShortcutsTest, combinationsItCannotOfferFailWithoutAskingThePortal)
{
    startPortal();
    auto shortcuts = manager();
    HotKeyRef ref;
    ASSERT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, ref), 0);
    HotKeyRef untouched{77};
    // The same key and modifiers are already held under another id, so this is refused as in use.
    // Key 0xff below has no trigger at all and is a parameter error instead.
    EXPECT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, blackout, {}, untouched),
              eventStatus::eventHotKeyExistsErr);
    EXPECT_EQ(shortcuts->registerEventHotKey(0xff, command, blackout, {}, untouched), eventStatus::paramErr);
    EXPECT_EQ(untouched, HotKeyRef{77});
    // Only the first registration got as far as the portal; both refusals were decided beforehand.
    EXPECT_EQ(bindCalls().size(), 1U);
}

// No mock is started here. The reason has to say that there is no portal, which sets this case
// apart from a portal that is present but "did not answer".
TEST_F(PortalGlobalShortcutsTest, withoutAPortalRegistrationFailsWithAReason)
{
    auto shortcuts = manager({500ms, 500ms});
    HotKeyRef untouched{77};
    EXPECT_EQ(shortcuts->registerEventHotKey(keyN, controlOptionCommand, backupRestore, {}, untouched),
              eventStatus::eventHotKeyExistsErr);
    EXPECT_EQ(untouched, HotKeyRef{77});
    EXPECT_THAT(shortcuts->lastProblem(), ::testing::HasSubstr("No desktop portal"));
}

} // namespace
} // namespace lumerest::freedesktop
