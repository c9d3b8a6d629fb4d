// The key-capture element: Qt key events become the key events the shortcut code reads (virtual
// key code from the X key code, modifier flags, unmodified characters of the layout, repeat),
// Tab gives the focus away, modifier changes are reported, and no shortcut fires meanwhile.

#include "platform/qt/KeyCaptureWidget.h"
#include "platform/xkb/XkbKeyboardLayout.h"
#include "platform/qt/ViewTreeWidget.h"
#include "tests/support/RendererFixture.h"

#include <QAction>
#include <QKeyEvent>
#include <QShortcutEvent>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lumerest::testing {
namespace {

using namespace lumerest::view;
using xkb::XkbKeyboardLayout;
using qt::KeyCaptureWidget;
namespace keyflag = platform::keyflag;

// X key codes of a PC keyboard (evdev + 8).
constexpr quint32 xK = 45;
// The evdev code of the 2 key is 3, and 3 + 8 = 11.
constexpr quint32 x2 = 11;
constexpr quint32 xY = 29;
constexpr quint32 xLeft = 113;
constexpr quint32 xReturn = 36;
constexpr quint32 xTab = 23;
constexpr quint32 xF5 = 71;
constexpr quint32 xShiftL = 50;
constexpr quint32 xSuperL = 133;
// The XKB group of an X event state: bits 13 and 14.
constexpr quint32 secondLayout = 1U << 13;

// Builds the event as X would deliver it: the key code travels as the native scan code and the
// group bits as the native modifiers. The text is left empty, so any characters in a translated
// event must come from the layout.
QKeyEvent keyPress(int key, Qt::KeyboardModifiers modifiers, quint32 xKeycode, quint32 state = 0,
                   bool repeat = false, QEvent::Type type = QEvent::KeyPress)
{
    return QKeyEvent(type, key, modifiers, xKeycode, 0, state, QString(), repeat);
}

TEST(KeyTranslation, QtKeyEventsBecomeTheKeyEventsTheShortcutCodeReads)
{
    qtApp();
    const auto us = XkbKeyboardLayout::fromNames("us");
    // Two layouts in one keymap: the first group is US, the second German, and the event's state
    // picks between them.
    const auto usDe = XkbKeyboardLayout::fromNames("us,de");
    ASSERT_NE(us, nullptr);
    ASSERT_NE(usDe, nullptr);
    struct Case {
        const char* what;
        QKeyEvent event;
        const XkbKeyboardLayout* layout;
        // In order: key code, modifier flags, unmodified characters, repeat.
        platform::KeyEvent expected;
    };
    // The key code follows the physical key and the characters follow the layout. X key 29 gives
    // 16 in both layout rows, but "y" in the first group and "z" in the second. Qt's keypad
    // modifier on the arrow key leaves no flag behind, and without a layout the key code is still
    // known while the characters are not.
    const Case cases[] = {
        {"Ctrl+Alt+Super+K", keyPress(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier, xK),
         us.get(), {40, keyflag::control | keyflag::option | keyflag::command, "k", false}},
        // The unmodified character, not the shifted one.
        {"Shift+Super+2", keyPress(Qt::Key_At, Qt::ShiftModifier | Qt::MetaModifier, x2), us.get(),
         {19, keyflag::shift | keyflag::command, "2", false}},
        {"Super+Left: no characters", keyPress(Qt::Key_Left, Qt::MetaModifier | Qt::KeypadModifier, xLeft), us.get(),
         {123, keyflag::command, std::nullopt, false}},
        {"Ctrl+Return", keyPress(Qt::Key_Return, Qt::ControlModifier, xReturn), us.get(),
         {36, keyflag::control, "\r", false}},
        {"F5", keyPress(Qt::Key_F5, Qt::NoModifier, xF5), us.get(), {96, 0, std::nullopt, false}},
        {"a repeat", keyPress(Qt::Key_K, Qt::ControlModifier, xK, 0, true), us.get(),
         {40, keyflag::control, "k", true}},
        // The active layout comes from the event's group: the same key is Z on a German layout.
        {"second layout", keyPress(Qt::Key_Z, Qt::ControlModifier, xY, secondLayout), usDe.get(),
         {16, keyflag::control, "z", false}},
        {"first layout", keyPress(Qt::Key_Y, Qt::ControlModifier, xY, 0), usDe.get(),
         {16, keyflag::control, "y", false}},
        {"no layout", keyPress(Qt::Key_K, Qt::ControlModifier, xK), nullptr, {40, keyflag::control, std::nullopt, false}},
        {"a key without a code", keyPress(Qt::Key_unknown, Qt::NoModifier, 250), us.get(),
         {KeyCaptureWidget::unknownKeyCode, 0, std::nullopt, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyCaptureWidget::translate(c.event, c.layout), c.expected) << c.what;
    }
}

class Capture : public ::testing::Test {
protected:
    // The callbacks only record what they receive. A test that needs different ones replaces them
    // before show(), which hands capture to the tree.
    Capture()
    {
        qtApp();
        capture.onKey = [this](const platform::KeyEvent& e) { keys.push_back(e); };
        capture.onModifiers = [this](std::uint32_t flags) { modifiers.push_back(flags); };
        capture.onCancel = [this] { ++cancels; };
    }

    // Puts the element between two buttons, so that the focus has somewhere to go in both
    // directions. It can be called again to rebuild the same tree.
    void show()
    {
        widget.setRoot(vstack(HorizontalAlignment::leading, 4,
                              {button(Button{ButtonStyle::automatic, ControlSize::small, std::nullopt, [] {}},
                                      {text("Before")}),
                               keyCapture(capture).frame(Frame().withHeight(1)).accessibilityLabel("Record keys"),
                               button(Button{ButtonStyle::automatic, ControlSize::small, std::nullopt, [] {}},
                                      {text("After")})})
                           .frame(Frame().withWidth(200)));
        widget.show();
        // Qt reports a focus widget only for the active window, and the events that activate it
        // are handled in spin().
        widget.activateWindow();
        spin();
        target = widget.findChild<KeyCaptureWidget*>();
    }

    // Delivers the event directly and returns when it has been handled, so results can be checked
    // on the next line.
    void send(QKeyEvent event)
    {
        ASSERT_NE(target, nullptr);
        QCoreApplication::sendEvent(target, &event);
    }

    // This and the recording lists come before widget, so they outlive it and its callbacks never
    // reach destroyed members.
    KeyCapture capture;
    std::vector<platform::KeyEvent> keys;
    std::vector<std::uint32_t> modifiers;
    int cancels = 0;
    qt::ViewTreeWidget widget;
    // Null until show() has run. The tree owns the object.
    KeyCaptureWidget* target = nullptr;
};

TEST_F(Capture, TakesTheFocusWhenItAppearsAndKeepsItAcrossRebuilds)
{
    show();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), target);
    // A second tree of the same shape must reuse the existing element; a new one in its place
    // would lose the focus in the middle of a recording.
    show();
    EXPECT_EQ(widget.findChild<KeyCaptureWidget*>(), target);
    EXPECT_EQ(QApplication::focusWidget(), target);
}

TEST_F(Capture, KeysReachTheRoutineRepeatsDoNotAndTabGivesTheFocusAway)
{
    show();
    send(keyPress(Qt::Key_K, Qt::ControlModifier | Qt::MetaModifier, xK));
    // translate keeps the repeat flag, but a held key must not reach onKey a second time.
    send(keyPress(Qt::Key_K, Qt::ControlModifier | Qt::MetaModifier, xK, 0, true));
    ASSERT_EQ(keys.size(), 1U);
    EXPECT_EQ(keys[0].keyCode, 40);
    EXPECT_EQ(keys[0].modifierFlags, keyflag::control | keyflag::command);
    EXPECT_EQ(keys[0].charactersIgnoringModifiers, "k");

    // Control-Tab is a key like any other.
    send(keyPress(Qt::Key_Tab, Qt::ControlModifier, xTab));
    EXPECT_EQ(keys.size(), 2U);
    EXPECT_EQ(cancels, 0);

    // A plain Tab cancels and moves the focus on; Shift-Tab moves it back.
    send(keyPress(Qt::Key_Tab, Qt::NoModifier, xTab));
    EXPECT_EQ(cancels, 1);
    ASSERT_NE(QApplication::focusWidget(), target);
    // The plain Tab moved the focus away, so it has to return before Shift-Tab can be tried.
    target->setFocus();
    // Qt reports Shift-Tab as a key of its own, Key_Backtab, although the X key code is that of
    // Tab.
    send(keyPress(Qt::Key_Backtab, Qt::ShiftModifier, xTab));
    EXPECT_EQ(cancels, 2);
    EXPECT_NE(QApplication::focusWidget(), target);
    // Still the K and the Control-Tab; neither way of leaving was recorded as a key.
    EXPECT_EQ(keys.size(), 2U);
}

TEST_F(Capture, ModifierChangesAreReportedWithTheKeysOwnFlag)
{
    show();
    // X reports the state from before the key; a press adds the key's flag, a release removes it.
    send(keyPress(Qt::Key_Shift, Qt::NoModifier, xShiftL));
    send(keyPress(Qt::Key_Super_L, Qt::ShiftModifier, xSuperL));
    send(keyPress(Qt::Key_Shift, Qt::ShiftModifier | Qt::MetaModifier, xShiftL, 0, false, QEvent::KeyRelease));
    send(keyPress(Qt::Key_Super_L, Qt::MetaModifier, xSuperL, 0, false, QEvent::KeyRelease));
    // Traced: Shift goes down with no state and gives shift; Super goes down with Shift held and
    // gives both; Shift comes up from both and leaves command; Super comes up and leaves 0.
    EXPECT_EQ(modifiers, (std::vector<std::uint32_t>{keyflag::shift, keyflag::shift | keyflag::command,
                                                     keyflag::command, 0}));
    EXPECT_TRUE(keys.empty());
}

TEST_F(Capture, ClaimsEveryKeySoNoShortcutFires)
{
    int quits = 0;
    QAction quit(&widget);
    quit.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(&quit, &QAction::triggered, [&] { ++quits; });
    widget.addAction(&quit);
    show();
    // Qt sends this event before it looks for a matching shortcut. Accepting it makes the key
    // arrive as an ordinary key press, so Ctrl+Q can be recorded instead of triggering the action.
    QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_Q, Qt::ControlModifier, 24, 0, 0);
    QCoreApplication::sendEvent(target, &override);
    EXPECT_TRUE(override.isAccepted());
    EXPECT_EQ(quits, 0);
}

TEST_F(Capture, LeavingTheTreeWhileHandlingItsOwnKeyIsSafe)
{
    // Replaces the whole tree from inside the element's own key handler, as saving a recorded
    // shortcut would. Set before show() so that the tree gets this routine. It borrows cancels to
    // count its calls.
    capture.onKey = [this](const platform::KeyEvent&) {
        widget.setRoot(text("Saved"));
        ++cancels;
    };
    show();
    send(keyPress(Qt::Key_K, Qt::ControlModifier, xK));
    // Goes to the element already taken out of the tree. The loop has not run since, so the object
    // must still exist at this point.
    send(keyPress(Qt::Key_Tab, Qt::NoModifier, xTab));
    spin();
    // One call of onKey and nothing more: the Tab sent after the removal did not reach onCancel,
    // which raises the same counter.
    EXPECT_EQ(cancels, 1);
    // By now the loop has run and the old element is no longer among the widget's children.
    EXPECT_EQ(widget.findChild<KeyCaptureWidget*>(), nullptr);
}

} // namespace
} // namespace lumerest::testing
