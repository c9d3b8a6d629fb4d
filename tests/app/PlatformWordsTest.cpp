/*
 * Checks the words and key texts that differ between a Mac and a Linux desktop. A table pairs each
 * way of building a text with the result expected on either side, and one loop runs the same
 * builder against both sets of words. A separate test covers sentence starts that have no letter
 * to raise.
 */
#include "platform/PlatformWords.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lumerest::platform {
namespace {

// One text and its two expected results. The builder takes the words as an argument, so it cannot
// depend on the desktop the test runs on.
struct WordCase {
    // Only labels a failure; it is not compared with anything.
    const char* what;
    std::function<std::string(const PlatformWords&)> build;
    std::string mac;
    std::string linux;
};

// Every word and key form a text is built with, on both desktops. The Mac column is what the
// texts were written with; the Linux column is what users of a Linux desktop read instead.
TEST(PlatformWords, EachDesktopSaysWhatIsTrueThere)
{
    // The modifier masks can be read off the expected texts: 0x1800 gives Control and Option,
    // 0x300 gives Shift and Command, and together they make 0x1B00, all four. The extra 0x400 must
    // leave the text as it is.
    const std::vector<WordCase> cases = {
        {"machine", [](const PlatformWords& w) { return w.machine; }, "Mac", "computer"},
        {"machine at a sentence start", [](const PlatformWords& w) { return sentenceStart(w.machine); }, "Mac",
         "Computer"},
        {"built-in screen", [](const PlatformWords& w) { return w.builtInScreen; }, "MacBook", "built-in screen"},
        {"built-in screen at a sentence start",
         [](const PlatformWords& w) { return sentenceStart(w.builtInScreen); }, "MacBook", "Built-in screen"},
        {"system rules", [](const PlatformWords& w) { return w.systemRules; }, "macOS rules",
         "your desktop’s rules"},
        {"settings app", [](const PlatformWords& w) { return w.settingsApp; }, "System Settings",
         "your desktop’s settings"},
        {"restore written", [](const PlatformWords& w) { return w.restoreKeys(); }, "⌘Esc", "Super+Esc"},
        {"restore spoken", [](const PlatformWords& w) { return w.restoreKeysSpoken(); }, "Command Escape",
         "Super Escape"},
        {"restore spelled", [](const PlatformWords& w) { return w.restoreKeysSpelled(); }, "Command + Escape",
         "Super + Escape"},
        {"backup written", [](const PlatformWords& w) { return w.backupKeys(); }, "⌃⌥⌘N", "Ctrl+Alt+Super+N"},
        {"backup spoken", [](const PlatformWords& w) { return w.backupKeysSpoken(); }, "Control Option Command N",
         "Ctrl Alt Super N"},
        {"backup spelled", [](const PlatformWords& w) { return w.backupKeysSpelled(); },
         "Control + Option + Command + N", "Ctrl + Alt + Super + N"},
        // Fixed order ⌃ ⌥ ⇧ ⌘ whatever the bit order, and bits outside the four add nothing.
        {"all four with a stray bit", [](const PlatformWords& w) { return w.keys(0x1B00 | 0x400, "K"); }, "⌃⌥⇧⌘K",
         "Ctrl+Alt+Shift+Super+K"},
        {"shift and command", [](const PlatformWords& w) { return w.keys(0x300, "K"); }, "⇧⌘K", "Shift+Super+K"},
        {"held modifiers alone", [](const PlatformWords& w) { return w.modifierPrefix(0x1800); }, "⌃⌥",
         "Ctrl+Alt+"},
        {"no modifier", [](const PlatformWords& w) { return w.keys(0, "A"); }, "A", "A"},
        {"command alone in a sentence", [](const PlatformWords& w) { return w.command.alone; }, "⌘", "Super"},
        {"control alone in a sentence", [](const PlatformWords& w) { return w.control.alone; }, "⌃", "Ctrl"},
    };
    for (const WordCase& c : cases) {
        // Failures do not stop the loop, so one run reports every text that differs, each with its
        // label.
        EXPECT_EQ(c.build(PlatformWords::mac()), c.mac) << c.what;
        EXPECT_EQ(c.build(PlatformWords::linuxDesktop()), c.linux) << c.what;
    }
}

TEST(PlatformWords, SentenceStartLeavesNonLettersAlone)
{
    // An empty text has no first character to look at and comes back empty.
    EXPECT_EQ(sentenceStart(""), "");
    // In UTF-8 this symbol takes several bytes, so changing the first byte alone would damage it.
    EXPECT_EQ(sentenceStart("⌘Esc"), "⌘Esc");
    EXPECT_EQ(sentenceStart("1 of 3"), "1 of 3");
}

} // namespace
} // namespace lumerest::platform
