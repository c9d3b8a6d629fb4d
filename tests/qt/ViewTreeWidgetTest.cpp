// The Qt renderer of the view tree on Qt's offscreen platform: reconciliation keeps widgets,
// focus and scroll positions; controls run the tree's actions; heights are reported after
// layout; accessibility sees names, values and roles; colours follow light and dark palettes.

#include "platform/qt/ViewTreeWidget.h"
#include "platform/ViewTreeQuery.h"
#include "platform/qt/CardFrame.h"
#include "platform/qt/ElementButton.h"
#include "platform/qt/KeyCaptureWidget.h"
#include "platform/qt/MenuButton.h"
#include "platform/qt/RoundedShape.h"
#include "platform/qt/SemanticPalette.h"
#include "platform/qt/SymbolView.h"
#include "platform/qt/TextLabel.h"
#include "platform/qt/ToggleSwitch.h"
#include "tests/support/RendererFixture.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumerest::testing {
namespace {

using namespace lumerest::view;
using qt::ElementButton;
using qt::TextLabel;
using qt::ToggleSwitch;
using qt::ViewTreeWidget;

// Brackets the whole run: GoogleTest calls SetUp once before the first test and TearDown once
// after the last, so a single Qt application outlives every widget that the tests create.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { qtApp(); }
    void TearDown() override { endQtApp(); }
};
// Registered while globals are initialised, which is before the tests run. GoogleTest takes
// ownership of the environment and deletes it itself, so this pointer must never be deleted; the
// constant only gives the call a place to run.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// ---- Accessibility ----

// The first element named `name` (with `role`, unless NoRole), depth first, as a screen reader
// walks the tree.
QAccessibleInterface* findAccessible(QAccessibleInterface* root, const QString& name,
                                     QAccessible::Role role = QAccessible::NoRole, int depth = 0)
{
    // The depth limit bounds the recursion should an interface list an ancestor among its
    // children. The root is depth 0, so an element nested more than 40 levels down counts as
    // absent.
    if (root == nullptr || depth > 40) {
        return nullptr;
    }
    // The name must match exactly and the root itself is a candidate. A name match with the wrong
    // role is not the end: the search goes on into that element's children, so a label and a
    // control sharing a name can be told apart by role.
    if (root->text(QAccessible::Name) == name && (role == QAccessible::NoRole || root->role() == role)) {
        return root;
    }
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface* found = findAccessible(root->child(i), name, role, depth + 1)) {
            return found;
        }
    }
    return nullptr;
}

// Counts the elements with the given role in the whole subtree, the root included. It has the same
// depth limit as findAccessible, and a null root counts as 0.
int countRole(QAccessibleInterface* root, QAccessible::Role role, int depth = 0)
{
    if (root == nullptr || depth > 40) {
        return 0;
    }
    int count = root->role() == role ? 1 : 0;
    for (int i = 0; i < root->childCount(); ++i) {
        count += countRole(root->child(i), role, depth + 1);
    }
    return count;
}

// Fixture for trees written by hand in the test. Each test gets a fresh widget, and every call of
// show() after the first is a rebuild on that same widget, which is what the reconciliation tests
// compare.
class Renderer : public ::testing::Test {
protected:
    // The window is shown before it has a tree: Qt gives the focus only to widgets in a visible
    // window, and isVisible() is false for every child of a hidden one.
    Renderer() { widget.show(); }

    // Hands over a tree and brings the window to the state a user would see. The order matters:
    // the size hint depends on the new root, and the events handled by spin() must come after the
    // resize, so that geometry read by a test belongs to the new tree.
    void show(Element root)
    {
        widget.setRoot(std::move(root));
        widget.resize(widget.sizeHint());
        spin();
    }

    // Collects the widgets of one class at any depth, leaving out those that are hidden.
    // isVisibleTo() asks whether a widget would show if the renderer's widget did, so the result
    // doesn't depend on the state of the window itself.
    template <class W> std::vector<W*> all() const
    {
        auto found = widget.findChildren<W*>();
        std::vector<W*> shown;
        for (W* w : found) {
            if (w->isVisibleTo(&widget)) {
                shown.push_back(w);
            }
        }
        return shown;
    }

    // Finds a label by its whole text, not by what is drawn, since a one-line label may show a
    // shortened form. Returns the first match, or null, which tests also use to prove that a text
    // has gone.
    TextLabel* label(const QString& text) const
    {
        for (TextLabel* l : all<TextLabel>()) {
            if (l->fullText() == text) {
                return l;
            }
        }
        return nullptr;
    }

    // Holds the tree under test. Widget pointers taken from it stay comparable across calls of
    // show(), because the renderer itself is never replaced within a test.
    ViewTreeWidget widget;
};

// A settings-like card: a title, a subtitle that changes, a switch and a button.
Element card(const std::string& subtitle, bool on, std::function<void(bool)> onChange, std::function<void()> press)
{
    // The fixed width of 300 keeps a longer subtitle from changing the width of the card between
    // two rebuilds. Both callbacks are moved into the tree, so whatever they capture by reference
    // must outlive the tree that holds them.
    return vstack(HorizontalAlignment::leading, 8,
                  {text("Keep awake"), text(subtitle),
                   toggle(Switch{on, std::move(onChange), "Keep awake", ControlSize::small, Color::systemGreen}),
                   button(Button{ButtonStyle::automatic, ControlSize::small, std::nullopt, std::move(press)},
                          {text("Refresh")})})
        .frame(Frame().withWidth(300));
}

// Reconciliation is proved by identity: the pointers taken before the rebuild must equal those
// found after it. Comparing texts alone would also pass if every widget were destroyed and built
// again.
TEST_F(Renderer, ATextOnlyRebuildKeepsEveryWidgetAndTheFocus)
{
    show(card("Keep working", false, [](bool) {}, [] {}));
    auto* toggleBefore = all<ToggleSwitch>().at(0);
    auto* subtitle = label("Keep working");
    ASSERT_NE(subtitle, nullptr);
    // The focus is the state most easily lost in a rebuild, as Qt takes it away from a widget that
    // is deleted or hidden. The assertion below makes sure it was there to lose.
    toggleBefore->setFocus();
    ASSERT_TRUE(toggleBefore->hasFocus() || QApplication::focusWidget() == toggleBefore);

    show(card("Your computer stays awake", false, [](bool) {}, [] {}));

    EXPECT_EQ(all<ToggleSwitch>().at(0), toggleBefore);
    EXPECT_EQ(label("Your computer stays awake"), subtitle);
    EXPECT_EQ(QApplication::focusWidget(), toggleBefore);
    // The three labels are the title, the subtitle and the button's face. The switch's own "Keep
    // awake" is its name for accessibility and adds no label; a fourth here would mean that a
    // widget of the old tree was left behind.
    EXPECT_EQ(all<TextLabel>().size(), 3U);
}

// The second child turns from a text into a symbol, so its widget can't be reused, while the
// unchanged first child must keep its widget. One remaining label shows that the old "B" is
// neither kept nor merely renamed.
TEST_F(Renderer, AKindChangeReplacesOnlyThatElement)
{
    show(vstack(HorizontalAlignment::leading, 4, {text("A"), text("B")}));
    TextLabel* first = label("A");
    show(vstack(HorizontalAlignment::leading, 4, {text("A"), symbol("checkmark")}));

    EXPECT_EQ(label("A"), first);
    EXPECT_EQ(label("B"), nullptr);
    EXPECT_EQ(all<TextLabel>().size(), 1U);
}

// Matching by position would fail here: "three" moves from index 2 to index 0 and "one"
// disappears. With identities the widgets must travel with their names.
TEST_F(Renderer, IdentitiesFollowTheirElementsWhenSiblingsComeAndGo)
{
    auto rows = [](const std::vector<std::string>& names) {
        std::vector<Element> children;
        children.reserve(names.size());
        for (const auto& name : names) {
            // The name serves as text and as identity, so the names in one list must differ for
            // the match to be unambiguous.
            children.push_back(text(name).identity(name));
        }
        return vstack(HorizontalAlignment::leading, 0, std::move(children));
    };
    show(rows({"one", "two", "three"}));
    TextLabel* two = label("two");
    TextLabel* three = label("three");

    show(rows({"three", "two"}));

    EXPECT_EQ(label("two"), two);
    EXPECT_EQ(label("three"), three);
    EXPECT_EQ(label("one"), nullptr);
    // Keeping the widgets isn't enough, they must also be laid out in the new order. Both
    // positions are mapped to the renderer's coordinates, so the comparison holds whatever widgets
    // lie between.
    EXPECT_LT(three->mapTo(&widget, QPoint()).y(), two->mapTo(&widget, QPoint()).y());
}

// A scroll position lives in the scroll bar and not in the tree, so it survives a rebuild only if
// the scroll area is kept and its range never shrinks below the value on the way.
TEST_F(Renderer, ARebuildKeepsTheScrollPosition)
{
    // Builds 41 lines of which only the last differs between calls, so the second tree is a real
    // change while the content's height stays the same.
    auto list = [](const std::string& last) {
        std::vector<Element> lines;
        lines.reserve(41);
        for (int i = 0; i < 40; ++i) {
            lines.push_back(text("Line " + std::to_string(i)));
        }
        lines.push_back(text(last));
        return scrollView(ScrollView{120, true, true}, vstack(HorizontalAlignment::leading, 4, std::move(lines)))
            .frame(Frame().withWidth(200));
    };
    show(list("end"));
    auto* scroll = widget.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->height(), 120);
    // A scroll bar clamps its value to its maximum, which is the content's height less the visible
    // 120. Without at least 200 to scroll, setValue(200) would store less and the check after the
    // rebuild would compare the wrong number. The gaps alone give 40 × 4 = 160 of the height.
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 200);
    scroll->verticalScrollBar()->setValue(200);

    show(list("the end"));

    EXPECT_EQ(widget.findChild<QScrollArea*>(), scroll);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 200);
}

// The switch is a controlled one: the tree owns its state, a click only reports the wish. The
// handler here records the value without rebuilding, which makes the two states distinguishable.
TEST_F(Renderer, ASwitchFlippedByTheUserReportsTheNewValueAndShowsWhatTheTreeSays)
{
    std::vector<bool> changes;
    show(card("x", false, [&](bool value) { changes.push_back(value); }, [] {}));
    ToggleSwitch* sw = all<ToggleSwitch>().at(0);

    sw->click();
    // The handler receives the value asked for, the opposite of what the tree says: off in the
    // tree, so true is reported.
    EXPECT_EQ(changes, std::vector<bool>{true});
    // Nothing rebuilt: the tree still says off.
    EXPECT_FALSE(sw->isChecked());

    // Now the tree itself says on, as a model that accepted the change would. Only this turns the
    // switch.
    show(card("x", true, [&](bool value) { changes.push_back(value); }, [] {}));
    EXPECT_TRUE(sw->isChecked());
    // The keyboard flips it too.
    sw->setFocus();
    // Qt's buttons press on the key's press and click on its release, so both events are needed.
    // The tree says on by now, hence the second reported value is false.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(sw, &space);
    QCoreApplication::sendEvent(sw, &spaceUp);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// The action destroys its own tree while it is still running. The renderer must keep the running
// function alive until it returns, and must keep the button, since the second click goes through
// the same pointer.
TEST_F(Renderer, AButtonRunsItsActionAndARebuildInsideTheActionIsSafe)
{
    int presses = 0;
    // A named std::function and not auto, because the lambda refers to itself. It captures itself
    // by reference and hands a copy to each new card, so the variable must live as long as the
    // presses do.
    std::function<void()> press = [&] {
        ++presses;
        // The action rebuilds the tree, replacing the button's own action while it runs.
        show(card("pressed " + std::to_string(presses), false, [](bool) {}, press));
    };
    show(card("x", false, [](bool) {}, press));
    auto* refresh = all<ElementButton>().at(0);

    refresh->click();
    refresh->click();

    // Two clicks must give exactly two presses: one would mean that the rebuild dropped the
    // action, more that an old action was still connected. The label then shows that the second
    // rebuild reached the screen.
    EXPECT_EQ(presses, 2);
    EXPECT_NE(label("pressed 2"), nullptr);
}

// The stack is disabled, not the button, so the state has to reach it through its ancestor. Qt's
// click() does nothing on a disabled button, which is why the count stays at 0.
TEST_F(Renderer, DisabledElementsDisableTheirSubtree)
{
    int presses = 0;
    show(vstack(HorizontalAlignment::leading, 4,
                {button(Button{ButtonStyle::bordered, ControlSize::small, std::nullopt, [&] { ++presses; }},
                        {text("Go")})})
             .enabled(false));
    auto* go = all<ElementButton>().at(0);
    EXPECT_FALSE(go->isEnabled());
    go->click();
    EXPECT_EQ(presses, 0);
}

// The full text and the drawn text are separate here: the label is found by the full one, and the
// checks below read the drawn one.
TEST_F(Renderer, OneLineTextIsCutInTheMiddleAndKeepsItsFullNameForAccessibility)
{
    const std::string name = "DELL U2720Q with a very long name that cannot fit in the row";
    show(hstack(VerticalAlignment::center, 0, {text(Text{name, 1, Truncation::middle, false})})
             .frame(Frame().withWidth(160)));
    TextLabel* title = label(QString::fromStdString(name));
    ASSERT_NE(title, nullptr);
    // What is drawn must keep both ends of the name, with an ellipsis (U+2026) between them, and
    // the label must not be wider than the row's 160.
    const QString shown = title->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("DELL"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("row"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(title->width(), 160);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(title);
    ASSERT_NE(iface, nullptr);
    // A screen reader must get the whole name; reading the drawn text would speak the ellipsis in
    // place of the missing words.
    EXPECT_EQ(iface->text(QAccessible::Name).toStdString(), name);
}

// The message starts with a tag on purpose. A QLabel left to detect the format could take it for
// rich text and swallow the tag, so the format must be plain and the characters must arrive
// unchanged.
TEST_F(Renderer, TextIsShownAsPlainTextAndWrapsInsteadOfBeingCut)
{
    const std::string message = "<b>Could not</b> restore the brightness of DELL U2720Q because the monitor did not answer.";
    show(vstack(HorizontalAlignment::leading, 0, {text(message)}).frame(Frame().withWidth(200)));
    TextLabel* line = label(QString::fromStdString(message));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_EQ(line->text().toStdString(), message);
    // Wrapped onto several lines, all of them shown.
    EXPECT_GE(line->height(), 3 * line->fontMetrics().lineSpacing());
    // heightForWidth() gives the height that the wrapped text needs at the width it really got. A
    // smaller height would cut off the last lines.
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
}

// The reported height covers the padding, as the report is attached outside it: 3 lines of 20 plus
// 10 above and 10 below give 80, and 5 lines give 120.
TEST_F(Renderer, HeightReportsFollowTheLayoutAndComeAgainOnlyWhenTheHeightChanges)
{
    std::vector<double> reports;
    auto tree = [&](int lines) {
        std::vector<Element> children;
        children.reserve(static_cast<std::size_t>(lines));
        for (int i = 0; i < lines; ++i) {
            // Fixed line heights make the expected numbers independent of the font installed on
            // the machine.
            children.push_back(text("Line").frame(Frame().withHeight(20)));
        }
        return vstack(HorizontalAlignment::leading, 0, std::move(children))
            .padding(EdgeInsets::all(10))
            .onHeight([&](double h) { reports.push_back(h); });
    };
    show(tree(3));
    // The report arrives from the event loop after layout, not from within setRoot(), so the test
    // waits for it instead of reading it at once.
    ASSERT_TRUE(spinUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports.back(), 80);

    // The same tree again brings a new callback but the same 80. Events are handled once more
    // before counting, so that a late second report would be noticed.
    show(tree(3));
    spin();
    EXPECT_EQ(reports.size(), 1U);

    show(tree(5));
    // Waiting for exactly two reports also fails if passing through intermediate heights had
    // produced extra ones before the condition was looked at.
    ASSERT_TRUE(spinUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports.back(), 120);
}

// The hairline lies above the content in the stacking order, so it would swallow the clicks at the
// card's edge unless it lets the mouse through.
TEST_F(Renderer, ABorderedCardDrawsItsHairlineOverTheContentAndLetsClicksThrough)
{
    int presses = 0;
    show(card(Card{CardStyle::bordered, Color::controlBackground, 12, true, 0, Color::separator, 0.5},
              button(Button{ButtonStyle::borderless, ControlSize::regular, std::nullopt, [&] { ++presses; }},
                     {text("Inside").frame(Frame().withWidth(120).withHeight(40))})));
    auto* frame = widget.findChild<qt::CardFrame*>();
    ASSERT_NE(frame, nullptr);
    EXPECT_DOUBLE_EQ(frame->borderWidth(), 0.5);
    // A stroke is centred on its path, so the path is moved inwards by half the line's width: 0.5
    // / 2 = 0.25 on each side, which leaves 99.5 × 49.5 of 100 × 50. The line then lies wholly
    // inside the card.
    EXPECT_EQ(qt::CardFrame::borderRect(QSizeF(100, 50), 0.5), QRectF(0.25, 0.25, 99.5, 49.5));

    // What takes a click at the card's edge is the button, not the hairline on top of it.
    auto* inside = all<ElementButton>().at(0);
    // Two pixels from the left edge, half-way down, is close to the hairline. childAt() passes
    // over widgets that are transparent for the mouse, so it finds what a real click would reach.
    QWidget* hit = frame->childAt(QPoint(2, frame->height() / 2));
    ASSERT_NE(hit, nullptr);
    // The hit may be the button, a widget inside it or a holder around it, depending on how the
    // content is nested; each of these leads to the button and none is the overlay.
    EXPECT_TRUE(hit == inside || inside->isAncestorOf(hit) || hit->isAncestorOf(inside));
    EXPECT_FALSE(hit->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Follows one menu through closed, open and rebuilt while open. The actions fetched at the start
// are used again at the end, so the rebuild must update those objects and not replace them.
TEST_F(Renderer, TheMenuShowsInformationLinesSeparatorsAndKeysAndUpdatesWhileOpen)
{
    int quits = 0;
    // Only the first line's text varies. The count is captured by reference, so every rebuilt
    // "Quit" action adds to the same number.
    auto menu = [&](const std::string& first) {
        return popUpMenu(PopUpMenu{{{MenuItem::Kind::information, first, {}, std::nullopt},
                                    {MenuItem::Kind::separator, "", {}, std::nullopt},
                                    {MenuItem::Kind::action, "Quit Lumerest", [&] { ++quits; },
                                     KeyEquivalent{"q", platform::keyflag::command}}},
                                   false,
                                   false},
                         {symbol("gearshape")})
            .accessibilityLabel("Settings");
    };
    show(menu("Blackout: ⌃⌥⌘B"));
    auto* button = widget.findChild<qt::MenuButton*>();
    ASSERT_NE(button, nullptr);
    QList<QAction*> actions = button->popupMenu()->actions();
    ASSERT_EQ(actions.size(), 3);
    // Information lines are plain text in the menu: disabled, so they can't be chosen.
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text().toStdString(), "Quit Lumerest");
    EXPECT_EQ(actions[2]->shortcut(), QKeySequence(Qt::META | Qt::Key_Q));
    // Qt draws what follows a tab in an action's text in the shortcut column. The button writes
    // the combination itself so that the key bears the name Super.
    EXPECT_EQ(button->shownText(actions[2]).toStdString(), "Quit Lumerest\tSuper+Q") << "Qt alone writes Meta+Q";

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    ASSERT_NE(face, nullptr);
    // A closed menu must not appear as a child, or a screen reader would read out lines that
    // aren't on screen.
    EXPECT_EQ(face->childCount(), 0);
    // popup() returns at once, unlike exec(), so the test can go on and rebuild the tree with the
    // menu open.
    button->popupMenu()->popup(QPoint(0, 0));
    show(menu("Blackout: ⌃⌥⌘K"));
    EXPECT_TRUE(button->popupMenu()->isVisible());
    // The open menu (a popup window, which Qt lists nowhere else) is found under its button,
    // its lines named by their titles alone.
    ASSERT_EQ(face->childCount(), 1);
    QAccessibleInterface* quit = findAccessible(face, QStringLiteral("Quit Lumerest"));
    ASSERT_NE(quit, nullptr);
    ASSERT_NE(quit->actionInterface(), nullptr);
    // Chooses the line the way an assistive tool does. The events are handled before counting
    // because the action need not run inside this call.
    quit->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    spin();
    EXPECT_EQ(quits, 1);
    // Back to 0, so that the count below covers only the trigger of the kept action and shows that
    // it still runs after the rebuild.
    quits = 0;
    button->popupMenu()->popup(QPoint(0, 0));
    // The same object with a new text: the line was updated in place while the menu was open.
    EXPECT_EQ(button->popupMenu()->actions()[0], actions[0]);
    EXPECT_EQ(actions[0]->text().toStdString(), "Blackout: ⌃⌥⌘K");
    actions[2]->trigger();
    EXPECT_EQ(quits, 1);
    button->popupMenu()->hide();
}

// The open menu grabs the keyboard, so its lines' combinations must work from inside it:
// Super+Q quits with the settings menu open.
TEST_F(Renderer, AnOpenMenuTakesTheKeyCombinationsOfItsLines)
{
    // The handler only counts, so the test can quit repeatedly without ending the process.
    int quits = 0;
    show(popUpMenu(PopUpMenu{{{MenuItem::Kind::information, "Blackout: Ctrl+Alt+Super+B", {}, std::nullopt},
                              {MenuItem::Kind::action, "Quit Lumerest", [&] { ++quits; },
                               KeyEquivalent{"q", platform::keyflag::command}}},
                             false,
                             false},
                   {symbol("gearshape")})
             .accessibilityLabel("Settings"));
    auto* button = widget.findChild<qt::MenuButton*>();
    ASSERT_NE(button, nullptr);
    QMenu* menu = button->popupMenu();
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(menu->isVisible());
    // The event goes straight to the menu, where an open popup's keys arrive. Without the modifier
    // the letter must not trigger the line, although it is the same key.
    QKeyEvent plainQ(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
    QCoreApplication::sendEvent(menu, &plainQ);
    EXPECT_EQ(quits, 0) << "Q alone is not the combination";
    QKeyEvent superQ(QEvent::KeyPress, Qt::Key_Q, Qt::MetaModifier, QStringLiteral("q"));
    QCoreApplication::sendEvent(menu, &superQ);
    spin();
    EXPECT_EQ(quits, 1);
    // A combination taken from inside the menu must also close it, as a click on the line would.
    EXPECT_FALSE(menu->isVisible());
}

// A click leaves no focus ring on the control clicked; the keyboard's focus shows one.
TEST_F(Renderer, OnlyTheKeyboardsFocusDrawsAFocusRing)
{
    int presses = 0;
    show(vstack(HorizontalAlignment::leading, 4,
                {button(Button{ButtonStyle::bordered, ControlSize::small, std::nullopt, [&] { ++presses; }},
                        {text("First")}),
                 toggle(Switch{false, [](bool) {}, "Second", ControlSize::small, std::nullopt})}));
    // A focus change takes effect only in the active window; otherwise Qt just remembers the
    // widget for later and the checks below would say nothing about rings.
    widget.activateWindow();
    spin();
    auto* first = all<ElementButton>().front();
    auto* second = all<ToggleSwitch>().front();
    const QPoint centre = first->rect().center();
    // Real mouse events and not click(), which would run the action without going through the
    // mouse handling under test. The buttons argument is the state after the event: left held for
    // the press, none for the release.
    QMouseEvent press(QEvent::MouseButtonPress, centre, first->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, first->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(first, &press);
    QCoreApplication::sendEvent(first, &release);
    spin();
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(first->showsFocusRing());

    // A window's first focus is no keyboard move either.
    second->setFocus(Qt::ActiveWindowFocusReason);
    EXPECT_FALSE(second->showsFocusRing());
    // The reason passed with the focus decides about the ring: Tab and Backtab are keyboard moves
    // and show it. The ring moves with the focus, so the first control must lose its own when the
    // second gets one.
    first->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(first->showsFocusRing());
    second->setFocus(Qt::BacktabFocusReason);
    EXPECT_FALSE(first->showsFocusRing());
    EXPECT_TRUE(second->showsFocusRing());
}

// Fixture for the real popover, built from a model with two displays. The test acts on the widgets
// or the tree, then settles the scene so that the model's change reaches the screen before
// anything is checked.
class PopoverRendering : public ::testing::Test {
protected:
    PopoverRendering() : scene(2)
    {
        scene.widget.show();
        scene.settle();
    }

    // Searches from the root on every call instead of keeping interfaces, because a rebuild can
    // rename an element or replace it. Returns null if nothing matches.
    QAccessibleInterface* accessible(const char* name, QAccessible::Role role = QAccessible::NoRole)
    {
        return findAccessible(QAccessible::queryAccessibleInterface(&scene.widget), QString::fromUtf8(name), role);
    }

    PopoverScene scene;
};

TEST_F(PopoverRendering, ScreenReadersSeeTheControlsWithTheirRolesNamesAndValues)
{
    struct Case {
        const char* name;
        QAccessible::Role role;
        const char* value; // nullptr: not checked
    };
    // Switches appear as check boxes, since that role carries a checked state. The shortcut button
    // and the help button have a value besides their name: the current combination and whether the
    // section is open.
    const std::vector<Case> cases = {
        {"Blackout all screens", QAccessible::Button, nullptr},
        {"Settings", QAccessible::ButtonMenu, nullptr},
        {"Blackout Built-in display", QAccessible::CheckBox, nullptr},
        {"Blackout Dell U2720Q 1", QAccessible::CheckBox, nullptr},
        {"Keep Mac awake", QAccessible::CheckBox, nullptr},
        {"Open at login", QAccessible::CheckBox, nullptr},
        {"Change blackout shortcut", QAccessible::Button, "⌃⌥⌘B"},
        {"How Lumerest works", QAccessible::Button, "Collapsed"},
        {"All screens visible. Blackout keeps your Mac awake.", QAccessible::StaticText, nullptr},
    };
    for (const Case& c : cases) {
        QAccessibleInterface* element = accessible(c.name, c.role);
        ASSERT_NE(element, nullptr) << c.name;
        EXPECT_EQ(element->role(), c.role) << c.name;
        if (c.value != nullptr) {
            EXPECT_EQ(element->text(QAccessible::Value).toStdString(), c.value) << c.name;
            // The value is offered as the description too, so a reader that asks for only one of
            // the two still gets it.
            EXPECT_EQ(element->text(QAccessible::Description).toStdString(), c.value) << c.name;
        }
    }
}

// Two symbols and two texts, one of each hidden. Hiding a stack must take its children along,
// hence the search for the text inside it and not for the stack.
TEST_F(Renderer, ElementsHiddenFromAccessibilityAreLeftOutWithTheirSubtree)
{
    show(vstack(HorizontalAlignment::leading, 4,
                {symbol("display").accessibilityHidden(),
                 hstack(VerticalAlignment::center, 4, {text("Inside hidden")}).accessibilityHidden(),
                 text("Shown"), symbol("moon.fill").accessibilityLabel("Resting")}));
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&widget);
    EXPECT_EQ(findAccessible(root, QStringLiteral("Inside hidden")), nullptr);
    EXPECT_NE(findAccessible(root, QStringLiteral("Shown"), QAccessible::StaticText), nullptr);
    EXPECT_NE(findAccessible(root, QStringLiteral("Resting"), QAccessible::Graphic), nullptr);
    // Counting catches what the name search can't: the hidden symbol has no name here, so it would
    // only show as a second graphic.
    EXPECT_EQ(countRole(root, QAccessible::Graphic), 1);
    // Still on screen: hidden from accessibility only.
    EXPECT_NE(label("Inside hidden"), nullptr);
}

// Goes the whole way round: the accessible action runs the tree's action, this changes the
// session, the session rebuilds the tree, and the new tree shows in the switches and in the
// button's name.
TEST_F(PopoverRendering, PressingTheBulkButtonThroughAccessibilityBlacksOutAndSwitchesShowIt)
{
    QAccessibleInterface* bulk = accessible("Blackout all screens");
    ASSERT_NE(bulk, nullptr);
    QAccessibleActionInterface* actions = bulk->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    scene.settle();

    EXPECT_EQ(scene.model->session().get().blackedOutDisplays().size(), 2U);
    // Looked up after the rebuild, so the state read is that of the current tree. The bulk button
    // now has to be sought by its new name.
    QAccessibleInterface* sw = accessible("Blackout Built-in display");
    ASSERT_NE(sw, nullptr);
    EXPECT_TRUE(sw->state().checked);
    EXPECT_NE(accessible("Restore all screens"), nullptr);
}

TEST_F(PopoverRendering, FlippingADisplaySwitchBlacksOutThatDisplay)
{
    ToggleSwitch* target = nullptr;
    // The switch is found by its accessible name, as nothing drawn on it tells which display it
    // belongs to.
    for (ToggleSwitch* sw : scene.widget.findChildren<ToggleSwitch*>()) {
        if (sw->accessibleName() == QStringLiteral("Blackout Dell U2720Q 1")) {
            target = sw;
        }
    }
    ASSERT_NE(target, nullptr);
    target->click();
    scene.settle();
    // Display 2 is the one this switch stands for. The session is checked as well as the widget,
    // because a switch could look right without anything having been blacked out.
    EXPECT_TRUE(scene.model->session().get().blackedOutDisplays().contains(2));
    EXPECT_TRUE(target->isChecked());
}

TEST_F(PopoverRendering, ASwitchPressedOrToggledThroughAccessibilityFlipsItsDisplay)
{
    // The second action starts from the state that the first one left, so the display is flipped
    // and then flipped back. Expectations are therefore relative to the state read before each
    // action.
    for (const QString& action : {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction()}) {
        QAccessibleInterface* sw = accessible("Blackout Dell U2720Q 1", QAccessible::CheckBox);
        ASSERT_NE(sw, nullptr);
        ASSERT_NE(sw->actionInterface(), nullptr);
        ASSERT_TRUE(sw->actionInterface()->actionNames().contains(action)) << action.toStdString();
        const bool before = scene.model->session().get().blackedOutDisplays().contains(2);
        // Both sides are read before acting: the accessible state must already agree with the
        // session, or a later difference would prove nothing.
        EXPECT_EQ(sw->state().checked, before);
        sw->actionInterface()->doAction(action);
        scene.settle();
        EXPECT_NE(scene.model->session().get().blackedOutDisplays().contains(2), before) << action.toStdString();
        EXPECT_NE(sw->state().checked, before) << action.toStdString();
    }
}

// A plain Tab during a recording ends it and moves the focus to the next control a user can
// reach, never to a scroll view, which shows no focus.
TEST_F(PopoverRendering, APlainTabDuringARecordingMovesTheFocusToTheNextControl)
{
    // Starts the recording through the tree's own action. The key capture exists only after the
    // scene has settled, and it can hold the focus only once the window is active, so the steps
    // must keep this order.
    ASSERT_TRUE(view::query::press(scene.popover->body(), "Change blackout shortcut"));
    scene.settle();
    scene.widget.activateWindow();
    scene.settle();
    auto* capture = scene.widget.findChild<qt::KeyCaptureWidget*>();
    ASSERT_NE(capture, nullptr);
    ASSERT_EQ(QApplication::focusWidget(), capture);
    // This constructor takes the native scan code, virtual key and modifiers after the Qt ones, as
    // a key event from the platform would carry them.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, 23, 0, 0);
    QCoreApplication::sendEvent(capture, &tab);
    scene.settle();
    EXPECT_FALSE(scene.model->isRecordingBlackoutShortcut().get());
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // A scroll area in the tab order would take the focus without showing it, and the user would
    // lose track of it. On failure the class name tells which widget got the focus.
    EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(focus), nullptr) << focus->metaObject()->className();
    EXPECT_EQ(focus->accessibleName().toStdString(), "How Lumerest works");
    auto* help = qobject_cast<ElementButton*>(focus);
    ASSERT_NE(help, nullptr);
    // The move came from the keyboard, so the control that receives the focus has to show its
    // ring.
    EXPECT_TRUE(help->showsFocusRing());
}

// A recording that ends with a stored shortcut takes the key capture, which held the focus, out
// of the tree: no control gets a focus ring for it.
TEST_F(PopoverRendering, ARecordingEndedByAStoreLeavesNoFocusRingBehind)
{
    // The recording is started as a user would start it, and the capture is checked to be there,
    // since the rest tests what happens when it goes away.
    ASSERT_TRUE(view::query::press(scene.popover->body(), "Change blackout shortcut"));
    scene.settle();
    scene.widget.activateWindow();
    scene.settle();
    ASSERT_NE(scene.widget.findChild<qt::KeyCaptureWidget*>(), nullptr);
    // The tree outlives the lookup, and the routine is a copy: storing rebuilds the tree.
    const view::Element body = scene.popover->body();
    const view::KeyCapture* found = view::query::findKeyCapture(body);
    ASSERT_NE(found, nullptr);
    const view::KeyCapture capture = *found;
    // Calls the key routine directly with Control and Command held and the letter k. This stores a
    // new combination, which ends the recording; the assertion after settling confirms that it was
    // accepted.
    capture.onKey(platform::KeyEvent{40, platform::keyflag::control | platform::keyflag::command, "k", false});
    scene.settle();
    ASSERT_FALSE(scene.model->isRecordingBlackoutShortcut().get());
    // When a focused widget disappears Qt may pass the focus on to a neighbour. Every kind of
    // control is checked, because which one that would be depends on the order of the tree.
    for (ElementButton* button : scene.widget.findChildren<ElementButton*>()) {
        EXPECT_FALSE(button->showsFocusRing()) << button->accessibleName().toStdString();
    }
    for (ToggleSwitch* sw : scene.widget.findChildren<ToggleSwitch*>()) {
        EXPECT_FALSE(sw->showsFocusRing()) << sw->accessibleName().toStdString();
    }
    for (qt::MenuButton* menu : scene.widget.findChildren<qt::MenuButton*>()) {
        EXPECT_FALSE(menu->showsFocusRing());
    }
}

// With five displays the list scrolls; its indicator floats over the list, so the display
// switches stay in line with the keep-awake switch below and the column header above.
TEST(PopoverLayout, ScrollingDisplayListKeepsItsSwitchesInLineWithTheCards)
{
    // Runs once with a list short enough to show whole and once with one that scrolls, so the same
    // alignment must hold with and without the indicator.
    for (int displays : {2, 5}) {
        PopoverScene scene(displays);
        scene.widget.show();
        scene.settle();
        // The size hint is known only after the first layout, and the resize needs another
        // settling before positions can be read.
        scene.widget.resize(scene.widget.sizeHint());
        scene.settle();
        std::vector<int> rightEdges;
        for (ToggleSwitch* sw : scene.widget.findChildren<ToggleSwitch*>()) {
            if (sw->isVisibleTo(&scene.widget)) {
                // The right edge is mapped to the renderer's coordinates. Switches in the list and
                // in the cards have different parents, so their own x positions can't be compared.
                rightEdges.push_back(sw->mapTo(&scene.widget, QPoint(sw->width(), 0)).x());
            }
        }
        // One switch for each display plus two outside the list: 4 with two displays, 7 with five.
        // A missing one would otherwise make the comparison pass too easily.
        ASSERT_EQ(rightEdges.size(), static_cast<std::size_t>(displays + 2)) << displays;
        for (int edge : rightEdges) {
            EXPECT_EQ(edge, rightEdges.back()) << displays << " displays";
        }
        TextLabel* header = nullptr;
        for (TextLabel* label : scene.widget.findChildren<TextLabel*>()) {
            // Several labels may read "Blackout", so the column header is the one that lies above
            // the first switch.
            if (label->fullText() == QStringLiteral("Blackout") && label->isVisibleTo(&scene.widget) &&
                label->mapTo(&scene.widget, QPoint()).y() <
                    scene.widget.findChildren<ToggleSwitch*>().front()->mapTo(&scene.widget, QPoint()).y()) {
                header = label;
            }
        }
        ASSERT_NE(header, nullptr) << displays;
        // The header's text ends where the switches' column ends, the list's indicator or not.
        const int headerEnd = header->mapTo(&scene.widget, QPoint(header->width(), 0)).x();
        // The header need not end on the exact pixel, but a shift by a scroll bar's width added to
        // the normal distance would exceed 12.
        EXPECT_LE(std::abs(headerEnd - rightEdges.front()), 12) << displays << " displays";
        auto scrolls = scene.widget.findChildren<QScrollArea*>();
        for (QScrollArea* scroll : scrolls) {
            // A bar that takes up space narrows the viewport. Equal widths mean that the bar
            // floats over the content.
            EXPECT_EQ(scroll->viewport()->width(), scroll->width()) << "no bar takes the content's width";
        }
    }
}

// The content height reaches the popover after layout and sets the scroll view's height by the
// popover's rule; with five displays the list scrolls at a fixed 256 points.
TEST(PopoverHeight, TheReportedHeightIsTheLaidOutContentAndSizesThePopup)
{
    // The visible height of the screen is the only thing that varies; the five displays, and so
    // the content, stay the same.
    struct Case {
        const char* what;
        double visibleHeight;
    };
    const std::vector<Case> cases = {{"room for all of it", 1400}, {"a short screen", 500}};
    for (const Case& c : cases) {
        PopoverScene scene(5, c.visibleHeight);
        scene.widget.show();
        scene.settle();
        scene.widget.resize(scene.widget.sizeHint());
        scene.settle();

        auto scrolls = scene.widget.findChildren<QScrollArea*>();
        ASSERT_EQ(scrolls.size(), 2) << c.what;
        // The two scroll areas are told apart by nesting, not by the order in which they are
        // found: the outer one contains the list.
        QScrollArea* outer = scrolls[0]->isAncestorOf(scrolls[1]) ? scrolls[0] : scrolls[1];
        QScrollArea* list = outer == scrolls[0] ? scrolls[1] : scrolls[0];
        EXPECT_EQ(list->height(), 256) << c.what;

        // The column's host: the outer scroll view's content.
        QWidget* column = outer->widget()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(column, nullptr);
        const int laidOut = column->height();
        // The column must have exactly the height it needs at a width of 352, neither stretched to
        // fill the scroll area nor squeezed into it.
        EXPECT_EQ(laidOut, column->heightForWidth(352)) << c.what;
        EXPECT_EQ(scene.popover->contentHeight(), laidOut) << c.what;
        // The rule leaves 64 of the screen free but never goes below 240. For 1400 the limit is
        // 1336, for 500 it is 436, so neither case reaches the lower bound.
        const double limit = std::max(c.visibleHeight - 64, 240.0);
        // The popup takes the content's height until that exceeds the limit, from where the outer
        // view scrolls. The result is cut to whole pixels, as widgets have integer sizes.
        EXPECT_EQ(outer->height(), static_cast<int>(std::min<double>(laidOut, limit))) << c.what;
        EXPECT_EQ(scene.widget.sizeHint().height(), outer->height()) << c.what;
        EXPECT_EQ(scene.widget.sizeHint().width(), 352) << c.what;
    }
}

// ---- Colours ----

TEST(Palette, LightAndDarkPalettesGiveTheColoursTheirRoles)
{
    qtApp();
    // Lightness runs from 0 (black) to 255 (white). The thresholds below leave a wide band between
    // dark and light, so the test fixes the roles of the colours and not their exact shades.
    const auto light = qt::SemanticPalette::fromPalette(lightPalette());
    const auto dark = qt::SemanticPalette::fromPalette(darkPalette());

    EXPECT_FALSE(light.dark);
    EXPECT_TRUE(dark.dark);
    // Light: dark labels on light backgrounds; dark: the reverse.
    EXPECT_LT(light.label.lightness(), 100);
    EXPECT_GT(light.windowBackground.lightness(), 200);
    EXPECT_GT(dark.label.lightness(), 200);
    EXPECT_LT(dark.windowBackground.lightness(), 100);
    // The remaining checks measure distances from the window's lightness and not its direction, so
    // one set of bounds serves both palettes.
    for (const auto& colors : {light, dark}) {
        const int label = colors.label.lightness();
        const int window = colors.windowBackground.lightness();
        // Secondary text sits between the label and the window, readable but quieter.
        EXPECT_GT(std::abs(colors.secondaryLabel.lightness() - window), 60);
        // Quieter means nearer to the window than the main label is; the line above keeps it from
        // fading into the window altogether.
        EXPECT_LT(std::abs(colors.secondaryLabel.lightness() - window), std::abs(label - window));
        // The prominent button's text stands out on its label-coloured fill.
        EXPECT_GT(std::abs(colors.textBackground.lightness() - label), 150);
        // Cards differ from the window, hairlines are faint.
        EXPECT_NE(colors.controlBackground, colors.windowBackground);
        EXPECT_LT(std::abs(colors.separator.lightness() - window), 70);
        EXPECT_EQ(colors.color(Color::black), QColor(Qt::black));
        EXPECT_EQ(colors.color(Color::systemGreen), colors.systemGreen);
    }
}

// No new tree is given after the palette changes, so the renderer has to resolve the colours of
// the existing widgets again. The label must stay the same object.
TEST_F(Renderer, APaletteChangeRecoloursWhatIsShown)
{
    widget.setPalette(lightPalette());
    show(text("Hello").foreground(Color::label));
    TextLabel* hello = label("Hello");
    const QColor before = hello->palette().color(QPalette::WindowText);
    EXPECT_LT(before.lightness(), 100);

    widget.setPalette(darkPalette());
    spin();
    EXPECT_EQ(label("Hello"), hello);
    EXPECT_GT(hello->palette().color(QPalette::WindowText).lightness(), 200);
}

TEST(Fonts, RolesSizesWeightsAndDesignMapToQtFonts)
{
    qtApp();
    const QFont body = qt::qtFont(Font{FontRole::system, 13, FontWeight::regular, FontDesign::standard});
    const QFont title = qt::qtFont(Font{FontRole::system, 16, FontWeight::semibold, FontDesign::standard});
    const QFont keys = qt::qtFont(Font{FontRole::system, 11, FontWeight::medium, FontDesign::monospaced});
    // Pixels, like every other measure of the tree.
    EXPECT_EQ(body.pixelSize(), 13);
    // Each weight of the tree must reach its own Qt weight; regular is Normal and semibold is
    // DemiBold.
    EXPECT_EQ(body.weight(), QFont::Normal);
    EXPECT_EQ(title.pixelSize(), 16);
    EXPECT_EQ(keys.pixelSize(), 11);
    EXPECT_EQ(title.weight(), QFont::DemiBold);
    EXPECT_EQ(keys.weight(), QFont::Medium);
    // The monospaced design uses the platform's own fixed font. The expected family is asked from
    // Qt, as it differs between machines.
    EXPECT_EQ(keys.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
}

TEST_F(Renderer, AZStackLaysABadgeOverTheCornerOfItsFirstChild)
{
    // Without the badge the stack has one layer, with it two. The padding of 2 makes the badge's
    // own box larger than its symbol, and it is this box that sits in the corner.
    auto icon = [](bool badged) {
        std::vector<Element> layers{symbol("display").frame(Frame().withWidth(30).withHeight(30))};
        if (badged) {
            layers.push_back(symbol("moon.fill").padding(EdgeInsets::all(2)));
        }
        return hstack(VerticalAlignment::center, 10,
                      {zstack(Alignment{HorizontalAlignment::trailing, VerticalAlignment::bottom}, std::move(layers)),
                       text("Built-in display")});
    };
    // The badge arrives with a rebuild, as when a display is blacked out.
    show(icon(false));
    show(icon(true));
    auto symbols = all<qt::SymbolView>();
    ASSERT_EQ(symbols.size(), 2U);
    // The frame and the padding are applied around the symbols, so the boxes to compare are the
    // symbols' parents.
    QWidget* back = symbols[0]->parentWidget();
    QWidget* badge = symbols[1]->parentWidget();
    const QRect backRect(back->mapTo(&widget, QPoint()), back->size());
    const QRect badgeRect(badge->mapTo(&widget, QPoint()), badge->size());
    EXPECT_EQ(backRect.size(), QSize(30, 30));
    // QRect's bottom right is the last pixel inside, x + 29 for a width of 30. Both sides use the
    // same convention, so equal corners mean that the boxes end on the same pixel.
    EXPECT_EQ(badgeRect.bottomRight(), backRect.bottomRight());
    EXPECT_LT(badgeRect.width(), 30);
    // A widget added to a parent that is already visible stays hidden until it is shown, so the
    // badge that came with the rebuild needs this check of its own.
    EXPECT_TRUE(badge->isVisible());
}

// The popup gets a widget and a function to feed it, without knowing the renderer's type. As a
// child of the popup the widget is deleted with it, so the function must not be called after that.
TEST(ContentView, ThePopupsContentViewShowsTheTreesItIsGiven)
{
    qtApp();
    QWidget popup;
    const qt::PopupContentView view = ViewTreeWidget::contentView(&popup);
    ASSERT_NE(view.widget, nullptr);
    EXPECT_EQ(view.widget->parentWidget(), &popup);
    view.setRoot(text("Lumerest").frame(Frame().withWidth(352).withHeight(40)));
    EXPECT_EQ(view.widget->sizeHint(), QSize(352, 40));
    ASSERT_NE(view.widget->findChild<TextLabel*>(), nullptr);
    EXPECT_EQ(view.widget->findChild<TextLabel*>()->fullText(), QStringLiteral("Lumerest"));
}

// The first point of the outline on the vertical line x, from the top down: where the shape
// starts there.
double topAt(const QPainterPath& shape, double x)
{
    // Steps down in 0.05 units over a range of 50, so the result is at most one step below the
    // true edge. A line that never meets the shape gives 50, far from any expected value.
    for (int step = 0; step < 1000; ++step) {
        const double y = step * 0.05;
        if (shape.contains(QPointF(x, y))) {
            return y;
        }
    }
    return 50;
}

// Corner geometry on a 100 × 60 box with radius 12: the circular corner spans x from 88 to 100, so
// x = 86 still lies on its straight edge, where the continuous curve has already begun to drop.
TEST(RoundedShape, ContinuousCornersEaseInEarlierAndBulgeLikeACircle)
{
    const QRectF rect(0, 0, 100, 60);
    const QPainterPath circular = qt::roundedShape(rect, 12, false);
    const QPainterPath continuous = qt::roundedShape(rect, 12, true);
    // Where a circular corner has not started yet, the continuous one already leaves the edge.
    EXPECT_LT(topAt(circular, 100 - 14), 0.1);
    EXPECT_GT(topAt(continuous, 100 - 14), 0.1);
    // Half-way round the corner both lie equally far from it.
    const double diagonal = 12 * (1 - 1 / std::sqrt(2.0));
    EXPECT_NEAR(topAt(continuous, 100 - diagonal), topAt(circular, 100 - diagonal), 0.6);
    EXPECT_TRUE(continuous.contains(rect.center()));
    // The curve must not bulge over the box, or it would be cut off at the widget's edge.
    EXPECT_TRUE(rect.contains(continuous.boundingRect()));

    // A radius larger than the shape allows is cut to half the shorter side: a capsule.
    const QPainterPath capsule = qt::roundedShape(QRectF(0, 0, 40, 10), 30, true);
    EXPECT_TRUE(capsule.contains(QPointF(20, 5)));
    EXPECT_FALSE(capsule.contains(QPointF(0.5, 0.5)));
    EXPECT_TRUE(qt::roundedShape(QRectF(), 12, true).isEmpty());
}

// Three sources, one box of 46 × 46: a picture that loads, a file that exists but can't be
// decoded, and a path with no file. The last two must both shrink to nothing instead of leaving a
// gap.
TEST_F(Renderer, PicturesFitTheirBoxKeepingTheirShapeAndUnreadableOnesTakeNoRoom)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage wide(200, 100, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    const QString widePath = folder.filePath(QStringLiteral("wide.png"));
    ASSERT_TRUE(wide.save(widePath));
    const QString brokenPath = folder.filePath(QStringLiteral("broken.png"));
    {
        // The inner block closes the file, which writes the buffered bytes to disk before the
        // renderer reads it.
        QFile broken(brokenPath);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
    }
    show(hstack(VerticalAlignment::center, 0,
                {image(widePath.toStdString(), 46, 46).accessibilityLabel("wide"),
                 image(brokenPath.toStdString(), 46, 46).accessibilityLabel("broken"),
                 image(folder.filePath(QStringLiteral("missing.png")).toStdString(), 46, 46).accessibilityLabel("missing")}));
    QSize sizes[3];
    int found = 0;
    for (QLabel* picture : widget.findChildren<QLabel*>()) {
        const QString name = picture->accessibleName();
        // Other labels in the tree get -1 and are passed over. The count afterwards makes sure
        // that the pictures without room are still there as widgets, so that their zero sizes were
        // really read.
        const int index = name == QStringLiteral("wide") ? 0 : name == QStringLiteral("broken") ? 1 : name == QStringLiteral("missing") ? 2 : -1;
        if (index >= 0) {
            sizes[index] = picture->size();
            ++found;
        }
    }
    ASSERT_EQ(found, 3);
    // The longer side decides: 200 shrinks to 46, a factor of 0.23, which makes the height 100 ×
    // 0.23 = 23.
    EXPECT_EQ(sizes[0], QSize(46, 23));
    EXPECT_EQ(sizes[1], QSize(0, 0));
    EXPECT_EQ(sizes[2], QSize(0, 0));
}

} // namespace
} // namespace lumerest::testing

namespace lumerest::testing {
namespace {

// A picture with a vector drawing beside it (the same name, .svg) is drawn from the drawing at
// the size it is shown, so it is sharp at every scale; the raster is only the fallback.
TEST_F(Renderer, APictureIsDrawnFromTheVectorDrawingBesideIt)
{
    // The raster is red and the drawing blue, so the colour on screen tells which of the two was
    // used. The second picture has no drawing beside it and covers the fallback.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QImage raster(4, 4, QImage::Format_ARGB32);
    raster.fill(Qt::red);
    ASSERT_TRUE(raster.save(folder.filePath(QStringLiteral("pic.png"))));
    ASSERT_TRUE(raster.save(folder.filePath(QStringLiteral("alone.png"))));
    {
        // The block closes the drawing before the tree is shown, so the whole file is on disk when
        // it is looked up.
        QFile drawing(folder.filePath(QStringLiteral("pic.svg")));
        ASSERT_TRUE(drawing.open(QIODevice::WriteOnly));
        drawing.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4" viewBox="0 0 4 4">)"
                      R"(<rect width="4" height="4" fill="#0000ff"/></svg>)");
    }
    show(hstack(VerticalAlignment::center, 0,
                {image(folder.filePath(QStringLiteral("pic.png")).toStdString(), 46, 46).accessibilityLabel("pic"),
                 image(folder.filePath(QStringLiteral("alone.png")).toStdString(), 46, 46)
                     .accessibilityLabel("alone")}));
    int found = 0;
    for (QLabel* picture : widget.findChildren<QLabel*>()) {
        const QString name = picture->accessibleName();
        if (name != QStringLiteral("pic") && name != QStringLiteral("alone")) {
            continue;
        }
        ++found;
        const QImage shown = picture->pixmap().toImage();
        // The pixmap is measured in device pixels: 46 × 46 at a ratio of 1, 92 × 92 at 2. Both
        // sources are only 4 × 4 in size, so each has been brought to the shown size.
        ASSERT_EQ(shown.size(), QSize(46, 46) * picture->devicePixelRatioF()) << name.toStdString();
        // A point well inside the picture, away from edges that scaling might blend. Comparing
        // rgb() values leaves out how each colour is stored.
        EXPECT_EQ(shown.pixelColor(20, 20).rgb(), (name == QStringLiteral("pic") ? QColor(Qt::blue) : QColor(Qt::red)).rgb())
            << name.toStdString();
    }
    // Without this count the loop would pass even if neither picture had been found.
    EXPECT_EQ(found, 2);
}

} // namespace
} // namespace lumerest::testing
