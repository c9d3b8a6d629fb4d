// The attention notice: how a failure text is read, and the notice's life in the popover.

#include "Lumerest/AttentionNotice.h"
#include "Lumerest/BuiltInBrightnessController.h"
#include "Lumerest/Errors.h"
#include "Lumerest/ExternalBrightnessController.h"
#include "platform/sim/SimUserDefaults.h"
#include "platform/sim/SimWindowServer.h"
#include "tests/app/PopoverFixture.h"

#include <gmock/gmock.h>

namespace lumerest::testing {
namespace {

// These titles are shared by the table tests and the popover tests, so a change of wording in the
// notice is followed here once. The word-rule table uses the first five. The last two appear just
// where a message's kind is given or reported by the model, since no text in the word-rule table
// leads to them.
const char* const backupTitle = "Blackout needs a restore shortcut";
const char* const shortcutTitle = "Shortcut needs attention";
const char* const restoreTitle = "Brightness needs restoring";
const char* const backlightTitle = "Backlight dimming unavailable";
const char* const otherTitle = "Lumerest needs attention";
const char* const desktopTitle = "Limited on this desktop";
const char* const settingsTitle = "Settings need attention";

// Several texts match more than one rule, so this pins the order as well as the words. The backup
// restore shortcut comes first, then any shortcut, then restoring, then backlight or brightness,
// and what is left gets the general title. "Couldn’t restore the shortcut you chose" holds both
// "restore" and "shortcut" and must land on the shortcut card. "Couldn’t restore the MacBook
// brightness." holds "restore" and "brightness" and must land on the restore card. Swapping two
// rules breaks such a row.
TEST(AttentionNoticeReading, TheFirstMatchingWordRuleGivesTitleSummaryAndRetry)
{
    // The flag is the expected `isRestoreProblem`. It is true in exactly the rows that expect
    // `restoreTitle`, so a Retry offered for a shortcut or backlight failure fails the test.
    struct Case {
        const char* message;
        const char* title;
        bool retry;
    };
    // The upper-case rows make sure matching ignores case, and "RESTORED" that a word counts
    // inside a longer one. The last two rows contain none of the words and fall through to the
    // general title.
    const Case cases[] = {
        {"The backup restore shortcut (⌃⌥⌘N) couldn’t be registered. Another app may be using it.",
         backupTitle, false},
        {"The BACKUP RESTORE SHORTCUT is taken", backupTitle, false},
        {"The blackout shortcut couldn’t be registered.", shortcutTitle, false},
        {"Shortcut refused", shortcutTitle, false},
        {"Couldn’t restore the shortcut you chose", shortcutTitle, false},
        {"Couldn’t restore the MacBook brightness.", restoreTitle, true},
        {"Brightness will be RESTORED when the display returns", restoreTitle, true},
        {"Couldn’t dim the backlight.", backlightTitle, false},
        {"Couldn’t read the Brightness of DELL U2720Q", backlightTitle, false},
        {"Couldn’t keep your Mac awake (0xE00002C2). Try again before starting a nap.", otherTitle, false},
        {"Couldn’t change launch at login: Operation not permitted", otherTitle, false},
    };
    for (const Case& c : cases) {
        // The rows differ only in data, so the trace puts the message into a failure's output. The
        // checks in the loop are non-fatal, and one bad row doesn't hide the rows after it.
        SCOPED_TRACE(c.message);
        // This overload gets the text without a kind, so the words alone decide. One platform's
        // wording is enough here because the summary, which can name keys, isn't compared.
        const auto reading = AttentionNotice::read(c.message, platform::PlatformWords::mac());
        EXPECT_EQ(reading.title, c.title);
        EXPECT_EQ(reading.isRestoreProblem, c.retry);
    }
}

// The messages are cut down to the bare words that trigger a rule. That shows the summary is a
// fixed sentence chosen by the rule, not something assembled from the message. The comparison is
// exact, down to curly apostrophes and key symbols.
TEST(AttentionNoticeReading, SummariesWithTheirExactCharacters)
{
    const auto& mac = platform::PlatformWords::mac();
    EXPECT_EQ(
        AttentionNotice::read("backup restore shortcut", mac).summary,
        "Another app may be using ⌃⌥⌘N. Free up that shortcut and relaunch Lumerest to enable blackout.");
    // The same message with other platform words: the key reads Ctrl+Alt+Super+N in place of ⌃⌥⌘N,
    // while the rest of the sentence stays the same. A key spelled out in the rule itself would
    // pass one of these two checks and fail the other.
    EXPECT_EQ(
        AttentionNotice::read("backup restore shortcut", platform::PlatformWords::linuxDesktop()).summary,
        "Another app may be using Ctrl+Alt+Super+N. Free up that shortcut and relaunch Lumerest to enable "
        "blackout.");
    EXPECT_EQ(AttentionNotice::read("shortcut", mac).summary,
              "Another app may be using these keys. Choose a different blackout shortcut below.");
    EXPECT_EQ(AttentionNotice::read("restore", mac).summary,
              "Retry restoration, or use your display’s brightness controls.");
    EXPECT_EQ(AttentionNotice::read("backlight", mac).summary,
              "The black screen cover still works. Your display’s hardware brightness couldn’t be changed.");
    // When no rule matches there is no prepared sentence to show, so the message is passed through
    // unchanged as the summary.
    EXPECT_EQ(AttentionNotice::read("Something odd happened.", mac).summary, "Something odd happened.");
}

// ---- By what a message is about ------------------------------------------------------------

using platform::NoticeKind;

// Every message the program puts in front of the user, as its source makes it, with the card it
// gets. The texts the word rules were made for keep the cards their words give them; the texts
// this desktop adds (a limitation, the settings) carry kinds their words would misfile.
TEST(AttentionNoticeKinds, EveryMessageOfTheProgramGetsTheCardOfWhatItIsAbout)
{
    // `source` serves just to name the row in a failure's trace. The text and kind travel together
    // in `notice`, as both are needed to choose the card.
    struct Case {
        const char* source;
        platform::Notice notice;
        const char* title;
        bool retry;
    };
    sim::SimUserDefaults defaults;
    sim::SimWindowServer screens;
    std::vector<Case> cases;
    // The messages built from platform words are made once per platform, so the twelve rows below
    // give twenty-four cases. The loop goes over pointers because an initializer list can't hold
    // references.
    for (const platform::PlatformWords* words :
         {&platform::PlatformWords::mac(), &platform::PlatformWords::linuxDesktop()}) {
        const BuiltInBrightnessController builtIn(defaults, screens, nullptr, *words);
        // Most rows take text and kind together from the error object's `notice()`, so a wrong
        // kind chosen there fails here. The built-in controller offers plain texts, and for those
        // the kind is written in the row. Of the four power errors, `unavailable` is the one
        // expected under the desktop title: nothing here can hold the display, which is a limit of
        // the desktop and not a request that failed.
        const std::vector<Case> some = {
            {"power: take refused", PowerError::creationFailed(-536870212).notice(*words), otherTitle, false},
            {"power: release refused", PowerError::releaseFailed(-1004).notice(*words), otherTitle, false},
            {"power: lost after a service restart", PowerError::lost(-1003).notice(*words), otherTitle,
             false},
            {"power: nothing holds the display",
             PowerError::unavailable(-536870201,
                                     "no screen-saver service (org.freedesktop.ScreenSaver) or GNOME session "
                                     "manager runs on the session bus; Xwayland offers no X screen-saver "
                                     "extension, and the compositor offers no idle inhibitor "
                                     "(zwp_idle_inhibit_manager_v1)")
                 .notice(*words),
             desktopTitle, false},
            {"backup restore key", ShortcutError::registrationFailed(-9878).notice(*words), backupTitle,
             false},
            {"blackout key refused", BlackoutShortcutError::registrationFailed().notice(*words),
             shortcutTitle, false},
            {"blackout key taken by a grab", BlackoutShortcutError::takenByAnotherProgram().notice(*words),
             shortcutTitle, false},
            {"blackout key kept by the window manager",
             BlackoutShortcutError::keptByWindowManager().notice(*words), shortcutTitle, false},
            {"built-in: no control",
             {builtIn.unavailableText(), NoticeKind::brightness},
             backlightTitle,
             false},
            {"built-in: not dimmed",
             {builtIn.couldNotDimText(), NoticeKind::brightness},
             backlightTitle,
             false},
            {"built-in: not restored",
             {builtIn.couldNotRestoreText(), NoticeKind::restoreFailed},
             restoreTitle,
             true},
            {"built-in: display absent",
             {builtIn.displayAbsentText(), NoticeKind::restoreFailed},
             restoreTitle,
             true},
        };
        cases.insert(cases.end(), some.begin(), some.end());
    }
    // These rows don't vary with the platform words and are added once. Many are chosen because
    // their words would mislead. "blackoutShortcut" contains "shortcut", so by words a settings
    // problem would become a shortcut card. The partial blackout text names the backup restore
    // shortcut, and the text on missing global keys says "restore", which by words would even
    // bring a Retry. The last two rows show the edges: a kind wins even where the text sounds like
    // a limitation, and `unsorted` hands the decision back to the words.
    const std::vector<Case> rest = {
        {"Dell: no identity", {ExternalBrightnessController::cannotIdentifyText, NoticeKind::brightness},
         backlightTitle, false},
        {"Dell: not read",
         {ExternalBrightnessController::cannotReadText("DDC request failed (0xe00002ca)"), NoticeKind::brightness},
         backlightTitle, false},
        // A failure to dim, but its level is saved and waits for the restore: retrying helps.
        {"Dell: not dimmed", {ExternalBrightnessController::cannotDimText("No reply"), NoticeKind::restoreFailed},
         restoreTitle, true},
        {"Dell: not restored",
         {ExternalBrightnessController::cannotRestoreText("No reply"), NoticeKind::restoreFailed}, restoreTitle,
         true},
        {"Dell: saved levels left out",
         {"Lumerest left out the saved Dell brightness for “half”: a monitor’s level is a whole number from 0 "
          "to 65535. The settings as they were are kept in copy 1.",
          NoticeKind::settings},
         settingsTitle, false},
        {"a backlight's level not saved", {"The settings file is read-only.", NoticeKind::settings},
         settingsTitle, false},
        {"launch at login", {"Couldn’t change launch at login: Operation not permitted", NoticeKind::loginItem},
         otherTitle, false},
        // The settings file's load problems, in each of their forms.
        {"settings: a value left out, naming the blackout key",
         {"Lumerest couldn’t use “blackoutShortcut” of its settings file, so it left it out, kept the others "
          "and copied the file as it was to “/home/u/.config/lumerest/settings.json.broken-1”.",
          NoticeKind::settings},
         settingsTitle, false},
        {"settings: values left out, no copy",
         {"Lumerest couldn’t use “blackoutShortcut” and “Lumerest.externalBrightness” of its settings file "
          "“/home/u/.config/lumerest/settings.json” nor keep a copy of it (No space left on device), so it "
          "left them out and won’t save any settings until that file is moved or removed.",
          NoticeKind::settings},
         settingsTitle, false},
        {"settings: not a file",
         {"Lumerest couldn’t use its settings file “/home/u/.config/lumerest/settings.json” because it is a "
          "folder, so it started with default settings and won’t save any until that is moved or removed.",
          NoticeKind::settings},
         settingsTitle, false},
        {"settings: unreadable, moved aside",
         {"Lumerest couldn’t use its settings file (it is not JSON), so it started with default settings and "
          "moved the file to “/home/u/.config/lumerest/settings.json.broken-1”.",
          NoticeKind::settings},
         settingsTitle, false},
        {"settings: unreadable, not moved",
         {"Lumerest couldn’t use its settings file “/home/u/.config/lumerest/settings.json” (it is not JSON) "
          "nor move it aside (Permission denied), so it started with default settings and won’t save any "
          "until that file is moved or removed.",
          NoticeKind::settings},
         settingsTitle, false},
        // The desktop's limits.
        {"partial blackout",
         {"The backup restore shortcut (Ctrl+Alt+Super+N) works here only while every display is blacked out, "
          "so Lumerest can’t black out some of them. Black out every display instead.",
          NoticeKind::desktopLimitation},
         desktopTitle, false},
        {"no global keys (Wayland)",
         {"Lumerest can’t add global keys here: this compositor offers no sway IPC socket (SWAYSOCK is not "
          "set). Super+Esc and Ctrl+Alt+Super+N restore only while every screen is blacked out. To black out "
          "from the keyboard, add this line to your compositor’s configuration: bindsym Ctrl+Mod1+Mod4+b exec "
          "lumerest blackout",
          NoticeKind::desktopLimitation},
         desktopTitle, false},
        {"Xwayland: no layer shell",
         {"This Wayland compositor offers no layer shell (zwlr_layer_shell_v1), so Lumerest runs through "
          "Xwayland: its keys work only while an X11 window has the focus, and the compositor’s panels may "
          "stay above the covers. Bind keys to “lumerest blackout” and “lumerest restore” in your desktop’s "
          "settings instead.",
          NoticeKind::desktopLimitation},
         desktopTitle, false},
        {"Xwayland: the compositor does not answer",
         {"Lumerest can’t connect to the Wayland compositor wayland-1, so Lumerest runs through Xwayland: its "
          "keys work only while an X11 window has the focus, and the compositor’s panels may stay above the "
          "covers. Bind keys to “lumerest blackout” and “lumerest restore” in your desktop’s settings instead.",
          NoticeKind::desktopLimitation},
         desktopTitle, false},
        {"Xwayland: the native backend failed to open",
         {"The compositor closed the connection. Lumerest runs through Xwayland instead: its keys work only "
          "while an X11 window has the focus.",
          NoticeKind::desktopLimitation},
         desktopTitle, false},
        // A source may file its sentence under another kind (a portal that bound no shortcut).
        {"a limitation filed under the shortcuts by its source",
         {"The desktop’s portal bound none of Lumerest’s shortcuts.", NoticeKind::restoreShortcut}, backupTitle,
         false},
        {"a message of no kind", {"Couldn’t restore the MacBook brightness.", NoticeKind::unsorted}, restoreTitle,
         true},
    };
    cases.insert(cases.end(), rest.begin(), rest.end());

    for (const Case& c : cases) {
        // The text is added to the source name because the rows from the loop above occur twice
        // under the same name, once per platform.
        SCOPED_TRACE(std::string(c.source) + ": " + c.notice.text);
        // The mac words are passed even for rows whose text was made with the Linux ones. That
        // does no harm to the checks: title and flag are compared for every row, and the summary
        // just where it must equal the message itself.
        const auto reading =
            AttentionNotice::read(c.notice.kind, c.notice.text, platform::PlatformWords::mac());
        EXPECT_EQ(reading.title, c.title);
        EXPECT_EQ(reading.isRestoreProblem, c.retry);
        // For these two kinds a fixed summary would lose the detail the user needs, such as the
        // file's path or the line to add to a configuration. The other kinds may replace the text,
        // so their summaries aren't compared in this loop.
        if (c.notice.kind == NoticeKind::desktopLimitation || c.notice.kind == NoticeKind::settings) {
            EXPECT_EQ(reading.summary, c.notice.text) << "the message itself says what and why";
        }
    }
}

// The texts the word rules were made for read alike by their words and by their kinds, except
// the one whose words name a restore it is not about.
TEST(AttentionNoticeKinds, TheTextsTheWordRulesWereMadeForKeepTheirCards)
{
    const auto& mac = platform::PlatformWords::mac();
    sim::SimUserDefaults defaults;
    sim::SimWindowServer screens;
    const BuiltInBrightnessController builtIn(defaults, screens, nullptr, mac);
    // The texts here go through both overloads and must come out the same. That ties the wording
    // to the kind: `cannotDimText` is filed as `restoreFailed`, so its sentence must also lead the
    // word rules to the restore card. Rewording one of these texts can therefore fail this test
    // even though its kind is unchanged.
    const std::vector<platform::Notice> original = {
        PowerError::creationFailed(-536870212).notice(mac),
        PowerError::releaseFailed(-536870212).notice(mac),
        ShortcutError::registrationFailed(-9878).notice(mac),
        BlackoutShortcutError::registrationFailed().notice(mac),
        {builtIn.unavailableText(), NoticeKind::brightness},
        {builtIn.couldNotDimText(), NoticeKind::brightness},
        {builtIn.couldNotRestoreText(), NoticeKind::restoreFailed},
        {builtIn.displayAbsentText(), NoticeKind::restoreFailed},
        {ExternalBrightnessController::cannotIdentifyText, NoticeKind::brightness},
        {ExternalBrightnessController::cannotReadText("x"), NoticeKind::brightness},
        {ExternalBrightnessController::cannotDimText("x"), NoticeKind::restoreFailed},
        {ExternalBrightnessController::cannotRestoreText("x"), NoticeKind::restoreFailed},
        {"Couldn’t change launch at login: Operation not permitted", NoticeKind::loginItem},
    };
    for (const auto& notice : original) {
        SCOPED_TRACE(notice.text);
        // Whole readings are compared, not just title and flag as in the tables above, so a
        // summary that differs between the two routes is caught too.
        EXPECT_EQ(AttentionNotice::read(notice.kind, notice.text, mac),
                  AttentionNotice::read(notice.text, mac));
    }
}

// ---- In the popover ------------------------------------------------------------------------

class Notice : public PopoverTest {
protected:
    // A failure the model reports itself, with a text of our choosing.
    void failLaunchAtLogin(const std::string& reason)
    {
        // The refusal has to be in place before the setting is changed, because that change is
        // what makes the model report. The reason ends up behind a fixed prefix: "Not allowed"
        // shows as "Couldn’t change launch at login: Not allowed".
        sim.loginItems().failRegister(reason);
        model->setLaunchAtLogin(true);
    }

    // A restore failure from the built-in backlight.
    void failRestore()
    {
        // The message is queued first so that it is waiting when `restoreAll` reaches the built-in
        // backlight. The blackout before it gives the restore something to undo.
        builtIn->restoreMessages.push_back("Couldn’t restore the MacBook brightness.");
        model->blackoutAll();
        model->restoreAll();
    }
};

TEST_F(Notice, ShowsOnlyWhileTheModelHasAMessageAndDismissingClearsIt)
{
    openWithTwoDisplays();
    // Checked before any failure, so that the notice found below must come from the failed login
    // item and wasn't there from the start.
    EXPECT_FALSE(q::hasIdentity(tree(), "notice"));
    failLaunchAtLogin("Not allowed");
    // The tree is kept in a local because `notice` is taken from it and used over several lines.
    auto root = tree();
    const auto& notice = q::findByIdentity(root, "notice");
    EXPECT_TRUE(q::containsText(notice, otherTitle));
    EXPECT_TRUE(q::containsText(notice, "Couldn’t change launch at login: Not allowed"));
    EXPECT_FALSE(q::hasButton(notice, "Retry restoration"));

    // Without a successful press the checks below would say nothing about dismissing, hence the
    // fatal assertion.
    ASSERT_TRUE(q::press(root, "Dismiss notice"));
    // Both ends are checked: the model's message is gone, not merely hidden, and a newly built
    // tree has no notice. The old `root` was built before the press and can't show that.
    EXPECT_EQ(model->errorMessage().get(), std::nullopt);
    EXPECT_FALSE(q::hasIdentity(tree(), "notice"));
}

TEST_F(Notice, RetryRestoresAgainAndLeavesTheNoticeInPlace)
{
    openWithTwoDisplays();
    failRestore();
    auto root = tree();
    EXPECT_TRUE(q::containsText(root, restoreTitle));
    // The result is dropped on purpose. The blackout and the first restore have left their own
    // entries, and emptying the timeline here means a restore found below was caused by the Retry
    // button.
    takeTimeline();
    ASSERT_TRUE(q::press(root, "Retry restoration"));
    const auto calls = takeTimeline();
    // Only the start of an entry is matched, so whatever follows the call's name doesn't matter.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const std::string& e) { return e.starts_with("builtIn.restore"); }));
    // Pressing Retry must not count as dismissing. The message stays in the model and the notice
    // stays on screen.
    EXPECT_TRUE(model->errorMessage().get().has_value());
    EXPECT_TRUE(q::hasIdentity(tree(), "notice"));
}

TEST_F(Notice, DetailsToggleAndSurviveANewMessageButNotADismissal)
{
    openWithTwoDisplays();
    failLaunchAtLogin("First");
    auto root = tree();
    // The button is looked up by its accessibility label, which changes with its state, while the
    // visible text is the shorter "Details" or "Hide details". Both wordings and the accessibility
    // value are checked in each state.
    const auto& collapsed = q::findByAccessibilityLabel(root, "Show error details");
    EXPECT_EQ(collapsed.modifiers().accessibilityValue, "Collapsed");
    EXPECT_EQ(q::textOf(collapsed), "Details");
    // No text in the whole popover is selectable while the details are closed. That is what lets
    // the check further down take a selectable text as the opened details.
    EXPECT_EQ(q::findAll(root,
                         [](const view::Element& e) {
                             const auto* text = e.as<view::Text>();
                             return text != nullptr && text->selectable;
                         })
                  .size(),
              0U);

    ASSERT_TRUE(q::press(root, "Show error details"));
    root = tree();
    const auto& expanded = q::findByAccessibilityLabel(root, "Hide error details");
    EXPECT_EQ(expanded.modifiers().accessibilityValue, "Expanded");
    EXPECT_EQ(q::textOf(expanded), "Hide details");
    EXPECT_FALSE(q::findAll(expanded, [](const view::Element& e) {
                     const auto* s = e.as<view::Symbol>();
                     return s != nullptr && s->name == "chevron.down";
                 }).empty());
    // The message shows twice: as the summary and, selectable, as the details.
    const auto copies = q::findAll(root, [](const view::Element& e) {
        const auto* text = e.as<view::Text>();
        return text != nullptr && text->string == "Couldn’t change launch at login: First";
    });
    // Fatal, because the next line indexes the second copy. The order matters as well: the summary
    // comes first in the tree, and the details after it are the copy that can be selected.
    ASSERT_EQ(copies.size(), 2U);
    EXPECT_TRUE(q::as<view::Text>(*copies[1]).selectable);

    // A new failure replaces the text while the details are open, and they must stay open so a
    // reader isn't interrupted.
    failLaunchAtLogin("Second");
    root = tree();
    EXPECT_TRUE(q::containsText(root, "Couldn’t change launch at login: Second"));
    // The lookup throws when nothing matches, so not throwing is the check itself. The cast
    // discards the element that was found.
    EXPECT_NO_THROW(static_cast<void>(q::findByAccessibilityLabel(root, "Hide error details")));

    // Dismissing ends the expanded state along with the message. The third failure therefore
    // starts with closed details, unlike the second, which arrived without a dismissal in between.
    ASSERT_TRUE(q::press(root, "Dismiss notice"));
    failLaunchAtLogin("Third");
    root = tree();
    EXPECT_NO_THROW(static_cast<void>(q::findByAccessibilityLabel(root, "Show error details")));
    // The popover's own state is checked next to the tree, so a label that merely looks right
    // isn't enough.
    EXPECT_FALSE(popover->noticeDetailsExpanded());
}

// What the model itself reports reaches the popover with its kind: the texts whose words would
// misfile them get the card of what they are about, and no Retry.
TEST_F(Notice, TheModelsOwnMessagesComeWithTheirKinds)
{
    // The words and the load problem are set before the popover opens, and the settings notice is
    // expected as soon as it does, with no user action. By its words the text would be a shortcut
    // card, because "blackoutShortcut" contains "shortcut".
    sim.setWords(platform::PlatformWords::linuxDesktop());
    sim.userDefaults().setLoadProblem(
        "Lumerest couldn’t use “blackoutShortcut” of its settings file, so it left it out.");
    openWithTwoDisplays();
    EXPECT_EQ(model->errorKind(), NoticeKind::settings);
    auto root = tree();
    EXPECT_TRUE(q::containsText(q::findByIdentity(root, "notice"), settingsTitle));

    // With keys that don't reach past the covers, blacking out one of two displays is answered
    // with a limitation. It takes the place of the settings message without a dismissal in
    // between.
    sim.hotKeyEventManager().setReachesPastCovers(false);
    model->toggleDisplay(externalID);
    EXPECT_EQ(model->errorKind(), NoticeKind::desktopLimitation);
    root = tree();
    const auto& partial = q::findByIdentity(root, "notice");
    EXPECT_TRUE(q::containsText(partial, desktopTitle));
    EXPECT_FALSE(q::hasButton(partial, "Retry restoration"));

    // Login item and power failures share the general title, so the card alone couldn't tell which
    // of them is showing. The kind is read from the model after each one to prove that the newer
    // message brought its own.
    failLaunchAtLogin("Not allowed");
    EXPECT_EQ(model->errorKind(), NoticeKind::loginItem);
    sim.powerManager().failNextCreation(-536870212);
    model->setKeepsAwake(true);
    EXPECT_EQ(model->errorKind(), NoticeKind::power);
    EXPECT_TRUE(q::containsText(tree(), otherTitle));

    // The tree is rebuilt inside the call because `root` still dates from before the last two
    // failures.
    ASSERT_TRUE(q::press(root = tree(), "Dismiss notice"));
    // The kind is cleared together with the text, so no kind from a dismissed message is left
    // behind.
    EXPECT_EQ(model->errorKind(), NoticeKind::unsorted);
}

TEST_F(Notice, ALimitationThatNamesRestoringIsNoRestoreProblem)
{
    // Set before opening, like the load problem in the test above, so the notice is there from the
    // first tree. Read by its words, this text would match "restore" and offer a Retry that could
    // change nothing, since no restore has failed. The kind that comes with a limitation prevents
    // that, which the missing button confirms.
    sim.setLimitation(
        "Lumerest can’t add global keys here: Super+Esc and Ctrl+Alt+Super+N restore only while "
        "every screen is blacked out.");
    openWithTwoDisplays();
    const auto root = tree();
    const auto& notice = q::findByIdentity(root, "notice");
    EXPECT_TRUE(q::containsText(notice, desktopTitle));
    EXPECT_FALSE(q::hasButton(notice, "Retry restoration"));
}

} // namespace
} // namespace lumerest::testing
