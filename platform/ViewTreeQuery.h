#pragma once

#include "platform/ViewTree.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Reading and driving a view tree without a renderer, for tests and for renderers that want
// the tree's effective values. Lookups that find nothing throw std::runtime_error naming what
// was looked for, so that a test fails with a clear message.
namespace lumerest::view::query {

// One element with what it inherits from its ancestors.
struct Visit {
    const Element& element;
    // Outermost first, the parent last; the root has none.
    const std::vector<const Element*>& ancestors;
    // False when the element or any ancestor is disabled.
    bool enabled;
    // Font and foreground in effect (set here or inherited); absent: the renderer's default.
    std::optional<Font> font;
    std::optional<Color> foreground;
};

// The kind of `element` as `K`; throws when it is another.
template <class K> [[nodiscard]] const K& as(const Element& element)
{
    const K* kind = element.as<K>();
    if (kind == nullptr) {
        throw std::runtime_error("the element is of another kind");
    }
    return *kind;
}

// Calls `visitor` for `root` and every descendant, depth first, parents before children.
void walk(const Element& root, const std::function<void(const Visit&)>& visitor);

// Every element (depth first) for which `match` is true.
[[nodiscard]] std::vector<const Element*> findAll(const Element& root,
                                                  const std::function<bool(const Element&)>& match);

// The texts of `element`'s subtree in reading order: Text strings, and the titles of menu items.
[[nodiscard]] std::vector<std::string> texts(const Element& element);
// texts() joined with single spaces.
[[nodiscard]] std::string textOf(const Element& element);
// Whether any Text in the tree says exactly `string`.
[[nodiscard]] bool containsText(const Element& root, std::string_view string);

// The first Text element that says exactly `string`.
[[nodiscard]] const Element& findText(const Element& root, std::string_view string);
// The first element whose accessibility label is `label`.
[[nodiscard]] const Element& findByAccessibilityLabel(const Element& root, std::string_view label);
// The first element whose identity key is `identity`.
[[nodiscard]] const Element& findByIdentity(const Element& root, std::string_view identity);
[[nodiscard]] bool hasIdentity(const Element& root, std::string_view identity);
// The first Button whose accessibility label is `title`, or whose label has a Text `title`.
[[nodiscard]] const Element& findButton(const Element& root, std::string_view title);
[[nodiscard]] bool hasButton(const Element& root, std::string_view title);
// The first Switch whose accessibility label, or else Switch::label, is `label`.
[[nodiscard]] const Element& findSwitch(const Element& root, std::string_view label);
// The first PopUpMenu in the tree.
[[nodiscard]] const Element& findMenu(const Element& root);
// The first KeyCapture in the tree, or null.
[[nodiscard]] const KeyCapture* findKeyCapture(const Element& root);

// Whether `target` (an element of `root`) and all its ancestors are enabled.
[[nodiscard]] bool isEnabled(const Element& root, const Element& target);
// The font and foreground in effect at `target`.
[[nodiscard]] std::optional<Font> effectiveFont(const Element& root, const Element& target);
[[nodiscard]] std::optional<Color> effectiveForeground(const Element& root, const Element& target);

// What a click does: runs the button's action when it is enabled. False when it is disabled.
bool press(const Element& root, std::string_view title);
// What flipping a switch to `on` does: calls onChange(on) when it is enabled, whatever it shows
// now (a renderer never sends an unchanged value, but the application must cope). False when
// it is disabled.
bool setSwitch(const Element& root, std::string_view label, bool on);
// Runs the action of the menu item titled `title` (only action items can be chosen).
bool chooseMenuItem(const Element& root, std::string_view title);
// The switch's current reading.
[[nodiscard]] bool isOn(const Element& root, std::string_view label);

} // namespace lumerest::view::query
