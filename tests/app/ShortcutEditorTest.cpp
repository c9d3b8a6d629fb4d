// Recording a blackout shortcut in the popover: key presses to shortcuts, the editor's states,
// the Saved confirmation and the end of a recording.

#include "Lumerest/BlackoutShortcutEditor.h"
#include "tests/app/PopoverFixture.h"

#include <gmock/gmock.h>
#include <unicode/locid.h>

namespace lumerest::testing {
namespace {

using platform::KeyEvent;
using sim::SimKeyboard;
namespace flag = platform::keyflag;

// These are key event flags, not the modifier bits that `BlackoutShortcut` stores. The conversion
// turns the three into 0x1900, which is 0x1000 for control, 0x800 for option and 0x100 for
// command.
constexpr std::uint32_t controlOptionCommandFlags = flag::control | flag::option | flag::command;
constexpr const char* invalidText =
    "Include Command or Control, and choose a combination other than the restore shortcuts.";

// ---- Key presses to shortcuts --------------------------------------------------------------

TEST(ShortcutFromEvent, TakesNamesForSpecialKeysAndUnmodifiedCharactersOtherwise)
{
    struct Case {
        const char* name;
        KeyEvent event;
        std::optional<BlackoutShortcut> shortcut;
    };
    // The label comes from the character without modifiers, so Command-Shift-2 gives "2" and not
    // the shifted sign. Upper-casing may lengthen it: "ß" becomes "SS". A key without modifiers
    // still converts, because refusing it is left to the model. Missing, empty, control and format
    // characters give no shortcut, since nothing readable could be shown for them.
    const Case cases[] = {
        {"control option command K", SimKeyboard::press("k", controlOptionCommandFlags),
         BlackoutShortcut(40, 0x1900, "K")},
        {"command shift 2 on a US layout", SimKeyboard::press("2", flag::command | flag::shift),
         BlackoutShortcut(19, 0x300, "2")},
        {"command left arrow", SimKeyboard::press(SimKeyboard::leftArrow, flag::command),
         BlackoutShortcut(123, 0x100, "←")},
        {"control return", SimKeyboard::press(SimKeyboard::returnKey, flag::control),
         BlackoutShortcut(36, 0x1000, "Return")},
        {"page down", SimKeyboard::press(SimKeyboard::pageDown, flag::control),
         BlackoutShortcut(121, 0x1000, "Page Down")},
        {"forward delete", SimKeyboard::press(SimKeyboard::forwardDelete, flag::command),
         BlackoutShortcut(117, 0x100, "⌦")},
        {"caps lock and function flags ignored",
         SimKeyboard::press("k", flag::command | (1u << 16) | (1u << 23)), BlackoutShortcut(40, 0x100, "K")},
        {"full upper-case mapping", KeyEvent{27, flag::command, "ß", false},
         BlackoutShortcut(27, 0x100, "SS")},
        {"no modifier still gives a shortcut", SimKeyboard::press("a"), BlackoutShortcut(0, 0, "A")},
        {"no characters", KeyEvent{63, flag::command, std::nullopt, false}, std::nullopt},
        {"empty characters", KeyEvent{63, flag::command, "", false}, std::nullopt},
        {"a control character", SimKeyboard::press(SimKeyboard::escape, flag::control), std::nullopt},
        {"a format character", KeyEvent{10, flag::command, "\u200B", false}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shortcut = BlackoutShortcutEditor::shortcutFromEvent(c.event);
        // Stops at a mismatch, so that the comparisons below may read `c.shortcut` whenever
        // `shortcut` has a value.
        ASSERT_EQ(shortcut.has_value(), c.shortcut.has_value());
        if (shortcut) {
            EXPECT_EQ(shortcut->keyCode(), c.shortcut->keyCode());
            EXPECT_EQ(shortcut->modifiers(), c.shortcut->modifiers());
            EXPECT_EQ(shortcut->keyLabel(), c.shortcut->keyLabel());
        }
    }
}

// A user whose locale is Turkish (LANG=tr_TR.UTF-8, which ICU reads) records Ctrl+Alt+I: the
// label is the same as anywhere else.
TEST(ShortcutFromEvent, TheLabelDoesNotDependOnTheLocale)
{
    // ICU's default locale belongs to the whole process, so the earlier one is kept and put back
    // after the loop; otherwise later tests would run under Turkish rules.
    const icu::Locale before = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("tr_TR"), status);
    ASSERT_TRUE(U_SUCCESS(status));
    struct Case {
        const char* characters;
        const char* label;
    };
    // Under Turkish rules a plain "i" would become a capital with a dot, "İ". Expecting "I" shows
    // that the conversion does not use the default locale.
    for (const Case& c : {Case{"i", "I"}, Case{"\xC4\xB1", "I"}, Case{"\xC3\xA7", "\xC3\x87"}, Case{"q", "Q"}}) {
        // The key code is 34 in each case while the labels differ, so the label can only come from
        // the characters.
        const auto shortcut = BlackoutShortcutEditor::shortcutFromEvent(
            KeyEvent{34, flag::control | flag::option, std::string(c.characters), false});
        ASSERT_TRUE(shortcut.has_value()) << c.characters;
        EXPECT_EQ(shortcut->keyLabel(), c.label) << c.characters;
    }
    icu::Locale::setDefault(before, status);
}

TEST(ModifierSymbols, InTheFixedOrderIgnoringOtherFlags)
{
    EXPECT_EQ(BlackoutShortcutEditor::modifierSymbols(0), "");
    // The flags are passed in the reverse of the expected order, which shows that the output order
    // is fixed and not taken from the caller.
    EXPECT_EQ(
        BlackoutShortcutEditor::modifierSymbols(flag::command | flag::shift | flag::option | flag::control),
        "⌃⌥⇧⌘");
    EXPECT_EQ(BlackoutShortcutEditor::modifierSymbols(flag::command | (1u << 16)), "⌘");
}

// ---- The editor in the popover -------------------------------------------------------------

class Editor : public PopoverTest {
protected:
    void SetUp() override { openWithTwoDisplays(); }

    // Returns void because gtest's ASSERT macros need that. A failed one leaves this helper, not
    // the test that called it.
    void startRecording()
    {
        ASSERT_TRUE(q::press(tree(), "Change blackout shortcut"));
        ASSERT_TRUE(model->isRecordingBlackoutShortcut().get());
    }

    // Sends a key to the capture element of the tree as it is now, as the renderer does.
    view::FocusMove key(const KeyEvent& event)
    {
        // Kept in a local because `capture` points into the tree.
        const auto root = tree();
        const auto* capture = q::findKeyCapture(root);
        if (capture == nullptr) {
            // ASSERT cannot be used in a function that returns a value, so the failure is recorded
            // by hand and a neutral move is returned.
            ADD_FAILURE() << "no key capture in the tree";
            return view::FocusMove::none;
        }
        return capture->keyDown(event);
    }

    std::string buttonText()
    {
        const auto root = tree();
        // Found by its place in the editor and not by its label, because the label changes between
        // "Change blackout shortcut" and "Cancel shortcut recording".
        return q::textOf(q::findByIdentity(root, "shortcutEditor").children().at(0).children().at(1));
    }

    bool shows(const std::string& text) { return q::containsText(tree(), text); }
};

TEST_F(Editor, ARecordedCombinationIsStoredRegisteredAndShown)
{
    EXPECT_TRUE(shows("Change blackout keys with a click. Restore always reveals all screens."));
    startRecording();
    EXPECT_EQ(buttonText(), "Press keys…");
    EXPECT_TRUE(shows("Hold ⌘ or ⌃ and press a key. Esc cancels."));
    const auto recording = tree();
    // The same button has another label while recording, so assistive technology announces what a
    // press would do now.
    const auto& button = q::findByAccessibilityLabel(recording, "Cancel shortcut recording");
    EXPECT_EQ(button.modifiers().accessibilityValue, "Listening for keys");
    EXPECT_EQ(button.modifiers().help, "Press your shortcut, or click to cancel");
    EXPECT_TRUE(q::hasButton(recording, "Cancel"));

    // `none` means the editor used the key itself and the focus stays where it is.
    EXPECT_EQ(key(SimKeyboard::press("k", controlOptionCommandFlags)), view::FocusMove::none);
    EXPECT_EQ(model->blackoutShortcut().get(), BlackoutShortcut(40, 0x1900, "K"));
    EXPECT_TRUE(shortcutHeld(BlackoutShortcut(40, 0x1900, "K")));
    EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
    EXPECT_EQ(buttonText(), "⌃⌥⌘K");
    const auto root = tree();
    EXPECT_EQ(q::findByAccessibilityLabel(root, "Change blackout shortcut").modifiers().accessibilityValue,
              "⌃⌥⌘K");
    // The capture element exists only during a recording; if it stayed, it would go on taking keys
    // meant for the rest of the popover.
    EXPECT_EQ(q::findKeyCapture(root), nullptr);
    EXPECT_TRUE(q::containsText(root, "Saved"));
}

TEST_F(Editor, ARefusedCombinationShowsTheModelsMessageAndRecordingGoesOn)
{
    startRecording();
    // "a" without modifiers converts to a shortcut with modifiers 0, and the model refuses it. The
    // recording stays open so the user can try again at once.
    key(SimKeyboard::press("a"));
    EXPECT_TRUE(shows(invalidText));
    EXPECT_TRUE(model->isRecordingBlackoutShortcut().get());
    EXPECT_NE(q::findKeyCapture(tree()), nullptr);
    EXPECT_EQ(model->blackoutShortcut().get(), BlackoutShortcut::standard());

    // Without characters there is no shortcut to offer to the model, so a different message asks
    // for another kind of key.
    key(KeyEvent{63, flag::command, std::nullopt, false});
    EXPECT_TRUE(shows("Choose a letter, number, punctuation, or navigation key with Command or Control."));
    EXPECT_TRUE(model->isRecordingBlackoutShortcut().get());

    key(SimKeyboard::press("j", flag::command));
    EXPECT_EQ(model->blackoutShortcut().get(), BlackoutShortcut(38, 0x100, "J"));
    // An accepted shortcut also clears the earlier complaint.
    EXPECT_FALSE(shows(invalidText));
}

TEST_F(Editor, EscapeWithAnyModifiersCancelsAndTheOldShortcutWorksAgain)
{
    // Escape must be handled before the conversion: `shortcutFromEvent` gives nothing for it, so
    // it would otherwise end in an error message and not in a cancel. Each round begins with a new
    // recording, which works only if the round before really ended.
    for (const std::uint32_t flags :
         {0u, flag::command, flag::control | flag::option, controlOptionCommandFlags}) {
        SCOPED_TRACE(flags);
        startRecording();
        // The old shortcut is released while recording, so pressing it reaches the editor as a key
        // and does not black out the screens.
        EXPECT_FALSE(shortcutHeld(BlackoutShortcut::standard()));
        key(SimKeyboard::press(SimKeyboard::escape, flags));
        EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
        EXPECT_EQ(model->blackoutShortcut().get(), BlackoutShortcut::standard());
        EXPECT_TRUE(shortcutHeld(BlackoutShortcut::standard()));
        EXPECT_FALSE(shows("Saved"));
    }
}

TEST_F(Editor, PlainTabCancelsAndMovesTheFocusWhileControlTabIsRecorded)
{
    startRecording();
    // Plain Tab and Shift-Tab keep their usual meaning, forwards and backwards, so a keyboard user
    // is not trapped in the recorder.
    EXPECT_EQ(key(SimKeyboard::press(SimKeyboard::tab)), view::FocusMove::next);
    EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
    startRecording();
    EXPECT_EQ(key(SimKeyboard::press(SimKeyboard::tab, flag::shift)), view::FocusMove::previous);
    EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
    EXPECT_EQ(model->blackoutShortcut().get(), BlackoutShortcut::standard());

    startRecording();
    // With Control held, Tab is an ordinary key to record: the focus stays and the shortcut is
    // stored.
    EXPECT_EQ(key(SimKeyboard::press(SimKeyboard::tab, flag::control)), view::FocusMove::none);
    EXPECT_EQ(model->blackoutShortcut().get(), BlackoutShortcut(48, 0x1000, "Tab"));
}

TEST_F(Editor, AHeldKeyIsRecordedOnce)
{
    startRecording();
    // This tree is kept on purpose after the first press has ended the recording, so that the
    // repeats arrive at a capture element that is out of date.
    const auto root = tree();
    const auto* capture = q::findKeyCapture(root);
    ASSERT_NE(capture, nullptr);
    static_cast<void>(capture->keyDown(SimKeyboard::press("k", controlOptionCommandFlags)));
    // Drops the calls of the first press, so that whatever is seen below comes from the repeats.
    sim.hotKeyEventManager().clearCalls();
    const auto writes = sim.userDefaults().data(AppModel::blackoutShortcutKey);
    // The repeats reach the same element before the renderer has the next tree.
    static_cast<void>(capture->keyDown(SimKeyboard::press("k", controlOptionCommandFlags, true)));
    static_cast<void>(capture->keyDown(SimKeyboard::press("k", controlOptionCommandFlags, true)));
    EXPECT_THAT(sim.hotKeyEventManager().calls(), ::testing::IsEmpty());
    EXPECT_EQ(sim.userDefaults().data(AppModel::blackoutShortcutKey), writes);
}

TEST_F(Editor, HeldModifiersShowOnTheButtonUntilReleased)
{
    startRecording();
    const auto root = tree();
    const auto* capture = q::findKeyCapture(root);
    ASSERT_NE(capture, nullptr);
    // The extra bit must add no symbol, and the order on the button is again the fixed one.
    capture->onModifiers(flag::option | flag::control | (1u << 16));
    EXPECT_EQ(buttonText(), "⌃⌥");
    capture->onModifiers(0);
    EXPECT_EQ(buttonText(), "Press keys…");
}

TEST_F(Editor, SavedShowsForTwoSecondsAfterTheLastStore)
{
    startRecording();
    key(SimKeyboard::press("k", controlOptionCommandFlags));
    // 1.5 of the first confirmation's 2 seconds are used up here, which leaves its end still to
    // come during the second one.
    sim.mainLoop().advance(std::chrono::milliseconds(1500));
    EXPECT_TRUE(shows("Saved"));

    startRecording();
    // A new recording takes the confirmation down at once, without waiting for its time to run
    // out.
    EXPECT_FALSE(shows("Saved"));
    key(SimKeyboard::press("j", controlOptionCommandFlags));
    EXPECT_TRUE(shows("Saved"));
    // Past the first store's two seconds: only the last store counts.
    sim.mainLoop().advance(std::chrono::milliseconds(1999));
    // The second store came at 1500 ms, so its confirmation ends at 3500. The clock now reads
    // 3499, well past the first one's end at 2000, so a timer left over from the first store would
    // already have removed the text.
    EXPECT_TRUE(shows("Saved"));
    sim.mainLoop().advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(shows("Saved"));
    EXPECT_FALSE(popover->shortcutEditor().saved());
    // With a custom shortcut stored, Reset takes the accessory's place.
    EXPECT_TRUE(q::hasButton(tree(), "Reset"));
}

TEST_F(Editor, ClosingThePopoverEndsARecordingAndDropsTheConfirmation)
{
    startRecording();
    key(SimKeyboard::press("k", controlOptionCommandFlags));
    // Now a confirmation is still pending and a second recording is running, so closing has both
    // to deal with.
    startRecording();
    // What the menu bar controller does when the popup closes.
    model->cancelRecordingBlackoutShortcut();
    popover->popoverDidClose();
    EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
    EXPECT_FALSE(popover->shortcutEditor().saved());
    // No timer may outlive the popup, or it would fire for a confirmation nobody can see.
    EXPECT_EQ(sim.mainLoop().timerCount(), 0U);
    // Key code 40 is the K recorded above. It was released for the second recording, and
    // cancelling must have registered it again for this press to black out anything.
    sim.hotKeyEventManager().press(40, controlOptionCommand);
    EXPECT_FALSE(model->session().get().blackedOutDisplays().empty());
}

TEST_F(Editor, ResetGoesBackToTheStandardShortcut)
{
    EXPECT_FALSE(q::hasButton(tree(), "Reset"));
    // The model returns an error message only on refusal, so no value means accepted. Going past
    // the editor also shows no "Saved", which would stand in the place of the Reset button.
    ASSERT_FALSE(model->setBlackoutShortcut(BlackoutShortcut(40, 0x1900, "K")).has_value());
    const auto root = tree();
    const auto& reset = q::findButton(root, "Reset");
    EXPECT_EQ(reset.modifiers().help, "Restore ⌃⌥⌘B");
    ASSERT_TRUE(q::press(root, "Reset"));
    EXPECT_EQ(model->blackoutShortcut().get(), BlackoutShortcut::standard());
    // Going back to the standard shortcut counts as a store too, so it is confirmed like a
    // recorded one.
    EXPECT_TRUE(shows("Saved"));
}

TEST_F(Editor, TheShortcutButtonCancelsARunningRecording)
{
    startRecording();
    ASSERT_TRUE(q::press(tree(), "Cancel shortcut recording"));
    EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
    startRecording();
    // The separate Cancel button beside the shortcut button has to end the recording in the same
    // way.
    ASSERT_TRUE(q::press(tree(), "Cancel"));
    EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
    EXPECT_TRUE(shortcutHeld(BlackoutShortcut::standard()));
}

TEST_F(PopoverTest, EditorStatesFollowTheModelsShortcutFlags)
{
    // Blocked: the backup restore shortcut is taken.
    connectTwo();
    // Taken before `open()`, so the model starts without its backup restore key.
    sim.hotKeyEventManager().holdElsewhere(keycode::n, controlOptionCommand);
    open();
    auto root = tree();
    EXPECT_TRUE(q::containsText(root, "Blackout is paused until its restore shortcut is available."));
    EXPECT_FALSE(q::isEnabled(root, q::findByAccessibilityLabel(root, "Change blackout shortcut")));
    // The press is refused and no recording begins: a new blackout shortcut would be of no use
    // while blackouts are not allowed.
    EXPECT_FALSE(q::press(root, "Change blackout shortcut"));
    EXPECT_FALSE(model->isRecordingBlackoutShortcut().get());
}

TEST_F(PopoverTest, EditorSaysWhenTheBlackoutShortcutIsTaken)
{
    connectTwo();
    // Here only the blackout shortcut itself is taken. The button stays enabled, unlike in the
    // blocked state, because choosing another combination is the way out.
    sim.hotKeyEventManager().holdElsewhere(BlackoutShortcut::standard().keyCode(),
                                           BlackoutShortcut::standard().modifiers());
    open();
    const auto root = tree();
    EXPECT_TRUE(q::containsText(root, "Shortcut unavailable. Choose another combination."));
    EXPECT_TRUE(q::isEnabled(root, q::findByAccessibilityLabel(root, "Change blackout shortcut")));
}

} // namespace
} // namespace lumerest::testing
