// The key-capture element's key routine and the tree queries tests rely on.

#include "platform/ViewTreeQuery.h"
#include "platform/sim/SimKeyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumerest::view {
namespace {

using platform::KeyEvent;
using sim::SimKeyboard;
namespace flag = platform::keyflag;

// Checks two results of keyDown together: the focus move it returns and the callbacks it makes.
// Plain or shifted Tab cancels and moves the focus; with Control, Option or Command it is passed
// on as an ordinary key.
TEST(KeyCaptureRoutine, TabGivesUpTheFocusRepeatsAreDroppedAndTheRestGoesToOnKey)
{
    struct Case {
        const char* name;
        KeyEvent event;
        FocusMove move;
        const char* calls;
    };
    // The order of the checks shows in the repeats: a held Tab still moves the focus, while a held
    // letter reaches no callback. The extra 1u << 16 bit does not stop Tab from moving on.
    const Case cases[] = {
        {"tab", SimKeyboard::press(SimKeyboard::tab), FocusMove::next, "cancel"},
        {"shift tab", SimKeyboard::press(SimKeyboard::tab, flag::shift), FocusMove::previous, "cancel"},
        {"tab with caps lock", SimKeyboard::press(SimKeyboard::tab, 1u << 16), FocusMove::next, "cancel"},
        {"repeated tab", SimKeyboard::press(SimKeyboard::tab, 0, true), FocusMove::next, "cancel"},
        {"control tab", SimKeyboard::press(SimKeyboard::tab, flag::control), FocusMove::none, "key 48"},
        {"option shift tab", SimKeyboard::press(SimKeyboard::tab, flag::option | flag::shift),
         FocusMove::none, "key 48"},
        {"command tab", SimKeyboard::press(SimKeyboard::tab, flag::command), FocusMove::none, "key 48"},
        {"a letter", SimKeyboard::press("k", flag::command), FocusMove::none, "key 40"},
        {"a repeated letter", SimKeyboard::press("k", flag::command, true), FocusMove::none, ""},
        {"escape", SimKeyboard::press(SimKeyboard::escape), FocusMove::none, "key 53"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Callbacks append here, so an empty string proves that none ran, and a doubled call would
        // read "cancelcancel".
        std::string calls;
        KeyCapture capture{[&](const KeyEvent& e) { calls += "key " + std::to_string(e.keyCode); },
                           [&](std::uint32_t) { calls += "modifiers"; }, [&] { calls += "cancel"; }, true};
        EXPECT_EQ(capture.keyDown(c.event), c.move);
        EXPECT_EQ(calls, c.calls);
    }
    // Without callbacks nothing breaks.
    EXPECT_EQ(KeyCapture{}.keyDown(SimKeyboard::press(SimKeyboard::tab)), FocusMove::next);
    EXPECT_EQ(KeyCapture{}.keyDown(SimKeyboard::press("k")), FocusMove::none);
}

// Only the inner stack is disabled and restyled, so "Stop" has to get its state from an ancestor
// while "Go" keeps the root's.
TEST(ViewTreeQuery, DisabledAncestorsDisableAndInheritedStyleApplies)
{
    // Shared by both buttons: a final count of 1 means that the refused press did not run the
    // action of "Stop" either.
    int presses = 0;
    const Font big{FontRole::system, 20, FontWeight::bold, FontDesign::standard};
    const Element root =
        vstack(HorizontalAlignment::leading, 4,
               {button(Button{ButtonStyle::bordered, ControlSize::small, std::nullopt, [&] { ++presses; }},
                       {text("Go")}),
                hstack(VerticalAlignment::center, std::nullopt,
                       {button(Button{ButtonStyle::bordered, ControlSize::small, std::nullopt,
                                      [&] { ++presses; }},
                               {text("Stop")})})
                    .enabled(false)
                    .font(big)
                    .foreground(Color::secondaryLabel)})
            .foreground(Color::label);

    EXPECT_TRUE(query::press(root, "Go"));
    EXPECT_FALSE(query::press(root, "Stop"));
    EXPECT_EQ(presses, 1);
    // The text sets no font, colour or enabled state of its own, so the answers below come from
    // the elements around it.
    const Element& stop = query::findText(root, "Stop");
    EXPECT_FALSE(query::isEnabled(root, stop));
    EXPECT_EQ(query::effectiveFont(root, stop), big);
    // The nearest ancestor wins: the inner stack's secondaryLabel hides the root's label colour.
    EXPECT_EQ(query::effectiveForeground(root, stop), Color::secondaryLabel);
    EXPECT_EQ(query::effectiveForeground(root, query::findText(root, "Go")), Color::label);
    EXPECT_EQ(query::textOf(root), "Go Stop");
    // A failed lookup throws instead of returning an empty result; the cast marks the unused
    // return value as intended.
    EXPECT_THROW(static_cast<void>(query::findButton(root, "Missing")), std::runtime_error);
}

} // namespace
} // namespace lumerest::view
