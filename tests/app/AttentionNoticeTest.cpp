// The attention notice: how a failure text is read, and the notice's life in the popover.

#include "Lumerest/AttentionNotice.h"
#include "tests/app/PopoverFixture.h"

#include <gmock/gmock.h>

namespace lumerest::testing {
namespace {

// These titles are shared by the tests of the reading and those of the popover. The last one,
// otherTitle, is for messages that match no rule.
const char* const backupTitle = "Blackout needs a restore shortcut";
const char* const shortcutTitle = "Shortcut needs attention";
const char* const restoreTitle = "Brightness needs restoring";
const char* const backlightTitle = "Backlight dimming unavailable";
const char* const otherTitle = "Lumerest needs attention";

// Checks the order of the rules as well as their words, since a message can contain the words of
// several rules and the first match decides.
TEST(AttentionNoticeReading, TheFirstMatchingWordRuleGivesTitleSummaryAndRetry)
{
    struct Case {
        const char* message;
        const char* title;
        bool retry;
    };
    // Letter case doesn't matter. "Couldn’t restore the shortcut you chose" has the words of two
    // rules and goes to the shortcut one, and "Couldn’t restore the MacBook brightness." goes to
    // restoring before the backlight. Only the restore title comes with a retry.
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
        SCOPED_TRACE(c.message);
        const auto reading = AttentionNotice::read(c.message, platform::PlatformWords::mac());
        EXPECT_EQ(reading.title, c.title);
        EXPECT_EQ(reading.isRestoreProblem, c.retry);
    }
}

// Uses the trigger words alone as messages, which shows that a matched rule gives its own fixed
// summary and quotes nothing from the message.
TEST(AttentionNoticeReading, SummariesWithTheirExactCharacters)
{
    const auto& mac = platform::PlatformWords::mac();
    EXPECT_EQ(
        AttentionNotice::read("backup restore shortcut", mac).summary,
        "Another app may be using ⌃⌥⌘N. Free up that shortcut and relaunch Lumerest to enable blackout.");
    // The same message with the Linux words spells the keys as Ctrl+Alt+Super+N instead of
    // symbols.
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
    // Without a matching rule the message itself becomes the summary. That is why the popover test
    // further down finds the same text twice once the details are open.
    EXPECT_EQ(AttentionNotice::read("Something odd happened.", mac).summary, "Something odd happened.");
}

// ---- In the popover ------------------------------------------------------------------------

class Notice : public PopoverTest {
protected:
    // A failure the model reports itself, with a text of our choosing.
    void failLaunchAtLogin(const std::string& reason)
    {
        // The reason ends up behind "Couldn’t change launch at login: ". Keep words such as
        // "shortcut" or "restore" out of it, or the notice gets another title.
        sim.loginItems().failRegister(reason);
        model->setLaunchAtLogin(true);
    }

    // A restore failure from the built-in backlight.
    void failRestore()
    {
        // The scripted text contains "restore", which gives the notice its restore title and its
        // retry button. The blackout comes first so that the restoration follows a real dimming.
        builtIn->restoreMessages.push_back("Couldn’t restore the MacBook brightness.");
        model->blackoutAll();
        model->restoreAll();
    }
};

TEST_F(Notice, ShowsOnlyWhileTheModelHasAMessageAndDismissingClearsIt)
{
    openWithTwoDisplays();
    EXPECT_FALSE(q::hasIdentity(tree(), "notice"));
    failLaunchAtLogin("Not allowed");
    // Kept in a variable because the notice is looked up inside it and read several times below.
    // After a press the tree has to be fetched again to see the result.
    auto root = tree();
    const auto& notice = q::findByIdentity(root, "notice");
    EXPECT_TRUE(q::containsText(notice, otherTitle));
    EXPECT_TRUE(q::containsText(notice, "Couldn’t change launch at login: Not allowed"));
    EXPECT_FALSE(q::hasButton(notice, "Retry restoration"));

    ASSERT_TRUE(q::press(root, "Dismiss notice"));
    EXPECT_EQ(model->errorMessage().get(), std::nullopt);
    EXPECT_FALSE(q::hasIdentity(tree(), "notice"));
}

TEST_F(Notice, RetryRestoresAgainAndLeavesTheNoticeInPlace)
{
    openWithTwoDisplays();
    failRestore();
    auto root = tree();
    EXPECT_TRUE(q::containsText(root, restoreTitle));
    // Empties the timeline after the first failure, so a "builtIn.restore" entry found below can
    // only come from the button.
    takeTimeline();
    ASSERT_TRUE(q::press(root, "Retry restoration"));
    const auto calls = takeTimeline();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const std::string& e) { return e.starts_with("builtIn.restore"); }));
    // Retrying doesn't clear the message by itself; the notice stays until something else removes
    // it.
    EXPECT_TRUE(model->errorMessage().get().has_value());
    EXPECT_TRUE(q::hasIdentity(tree(), "notice"));
}

// The expanded state belongs to the popover and not to one message: a new message keeps the
// details open, and dismissing the notice closes them.
TEST_F(Notice, DetailsToggleAndSurviveANewMessageButNotADismissal)
{
    openWithTwoDisplays();
    failLaunchAtLogin("First");
    auto root = tree();
    const auto& collapsed = q::findByAccessibilityLabel(root, "Show error details");
    EXPECT_EQ(collapsed.modifiers().accessibilityValue, "Collapsed");
    EXPECT_EQ(q::textOf(collapsed), "Details");
    // Only the details use selectable text, so finding none shows that they aren't drawn while
    // collapsed.
    EXPECT_EQ(q::findAll(root,
                         [](const view::Element& e) {
                             const auto* text = e.as<view::Text>();
                             return text != nullptr && text->selectable;
                         })
                  .size(),
              0U);

    ASSERT_TRUE(q::press(root, "Show error details"));
    // Fetches the tree as it looks after the press. Elements found in the earlier one, such as
    // collapsed, shouldn't be used from here on.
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
    ASSERT_EQ(copies.size(), 2U);
    // Relies on the order of the matches: the summary comes first and the details second.
    EXPECT_TRUE(q::as<view::Text>(*copies[1]).selectable);

    failLaunchAtLogin("Second");
    root = tree();
    EXPECT_TRUE(q::containsText(root, "Couldn’t change launch at login: Second"));
    // The lookup is the check itself. The button still says "Hide", so the second message didn't
    // collapse the details.
    EXPECT_NO_THROW(static_cast<void>(q::findByAccessibilityLabel(root, "Hide error details")));

    ASSERT_TRUE(q::press(root, "Dismiss notice"));
    failLaunchAtLogin("Third");
    root = tree();
    EXPECT_NO_THROW(static_cast<void>(q::findByAccessibilityLabel(root, "Show error details")));
    // Checks the popover's own flag too, besides the label that is drawn from it.
    EXPECT_FALSE(popover->noticeDetailsExpanded());
}

} // namespace
} // namespace lumerest::testing
