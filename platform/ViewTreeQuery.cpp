/*
 * Searches a view tree, works out the values in effect at an element, and runs the callbacks that
 * user input would trigger. It all rests on one recursive walk that hands a visitor each element
 * with what it inherits. The find functions collect matches through findAll, and most of them go
 * on through first(), which throws when there are none. press, setSwitch and chooseMenuItem first
 * find their element, then check isEnabled from the same root, and only then run the callback
 * stored in it.
 */
#include "platform/ViewTreeQuery.h"

#include <stdexcept>

namespace lumerest::view::query {

namespace {

// `enabled`, `font` and `foreground` are taken by value, so what one child sets never reaches its
// siblings. `ancestors` is one vector shared by the whole recursion, so the push and pop around
// the children must stay paired.
void walkFrom(const Element& element, std::vector<const Element*>& ancestors, bool enabled,
              std::optional<Font> font, std::optional<Color> foreground,
              const std::function<void(const Visit&)>& visitor)
{
    const Modifiers& modifiers = element.modifiers();
    // Once false it stays false: a child marked enabled under a disabled parent is still reported
    // as disabled.
    enabled = enabled && modifiers.enabled;
    if (modifiers.font) {
        font = modifiers.font;
    }
    if (modifiers.foreground) {
        foreground = modifiers.foreground;
    }
    // Runs before the element is pushed, so `ancestors` ends with its parent. The vector changes
    // as the walk goes on; a visitor that needs the path later has to copy it.
    visitor(Visit{element, ancestors, enabled, font, foreground});
    ancestors.push_back(&element);
    for (const Element& child : element.children()) {
        walkFrom(child, ancestors, enabled, font, foreground, visitor);
    }
    ancestors.pop_back();
}

const Element& first(const Element& root, const std::function<bool(const Element&)>& match,
                     std::string_view what)
{
    // Parents come before children in this list, so an outer match wins over one nested inside it.
    // The result points into the tree, which must outlive it.
    const auto found = findAll(root, match);
    if (found.empty()) {
        throw std::runtime_error("no " + std::string(what) + " in the view tree");
    }
    return *found.front();
}

bool labelIs(const Element& element, std::string_view label)
{
    return element.modifiers().accessibilityLabel && *element.modifiers().accessibilityLabel == label;
}

// `fallback` only gives `result` a starting value: a target that is not found throws instead of
// returning it. The target is recognised by address, so an equal copy of the element does not
// count.
template <class T> T atTarget(const Element& root, const Element& target, T Visit::*field, T fallback)
{
    T result = fallback;
    bool found = false;
    walk(root, [&](const Visit& visit) {
        if (!found && &visit.element == &target) {
            result = visit.*field;
            found = true;
        }
    });
    if (!found) {
        throw std::runtime_error("element is not part of this view tree");
    }
    return result;
}

} // namespace

void walk(const Element& root, const std::function<void(const Visit&)>& visitor)
{
    std::vector<const Element*> ancestors;
    // The walk starts as if nothing lay above `root`. With a subtree as root, a disabled or styled
    // parent outside it has no effect on the result.
    walkFrom(root, ancestors, true, std::nullopt, std::nullopt, visitor);
}

std::vector<const Element*> findAll(const Element& root, const std::function<bool(const Element&)>& match)
{
    std::vector<const Element*> found;
    walk(root, [&](const Visit& visit) {
        if (match(visit.element)) {
            found.push_back(&visit.element);
        }
    });
    return found;
}

std::vector<std::string> texts(const Element& element)
{
    std::vector<std::string> result;
    walk(element, [&](const Visit& visit) {
        if (const auto* text = visit.element.as<Text>()) {
            result.push_back(text->string);
        } else if (const auto* menu = visit.element.as<PopUpMenu>()) {
            for (const MenuItem& item : menu->items) {
                // A Text "Size" and then a menu of "Small", a separator and "Large" give Size,
                // Small, Large.
                if (item.kind != MenuItem::Kind::separator) {
                    result.push_back(item.title);
                }
            }
        }
    });
    return result;
}

std::string textOf(const Element& element)
{
    std::string joined;
    for (const std::string& part : texts(element)) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += part;
    }
    return joined;
}

bool containsText(const Element& root, std::string_view string)
{
    // Menu item titles do not count here, unlike in texts().
    return !findAll(root, [&](const Element& e) {
                const auto* text = e.as<Text>();
                return text != nullptr && text->string == string;
            }).empty();
}

const Element& findText(const Element& root, std::string_view string)
{
    return first(
        root,
        [&](const Element& e) {
            const auto* text = e.as<Text>();
            return text != nullptr && text->string == string;
        },
        "text \"" + std::string(string) + "\"");
}

const Element& findByAccessibilityLabel(const Element& root, std::string_view label)
{
    return first(
        root, [&](const Element& e) { return labelIs(e, label); },
        "element labelled \"" + std::string(label) + "\"");
}

const Element& findByIdentity(const Element& root, std::string_view identity)
{
    return first(
        root, [&](const Element& e) { return e.modifiers().identity == identity; },
        "element with identity \"" + std::string(identity) + "\"");
}

bool hasIdentity(const Element& root, std::string_view identity)
{
    return !findAll(root, [&](const Element& e) { return e.modifiers().identity == identity; }).empty();
}

namespace {
bool isButtonTitled(const Element& e, std::string_view title)
{
    if (!e.is<Button>()) {
        return false;
    }
    if (labelIs(e, title)) {
        return true;
    }
    // A single text has to equal the title: a button holding the texts "Save" and "As" matches
    // either one, but not "Save As".
    for (const std::string& part : texts(e)) {
        if (part == title) {
            return true;
        }
    }
    return false;
}
} // namespace

const Element& findButton(const Element& root, std::string_view title)
{
    return first(
        root, [&](const Element& e) { return isButtonTitled(e, title); },
        "button \"" + std::string(title) + "\"");
}

bool hasButton(const Element& root, std::string_view title)
{
    return !findAll(root, [&](const Element& e) { return isButtonTitled(e, title); }).empty();
}

const Element& findSwitch(const Element& root, std::string_view label)
{
    return first(
        root,
        [&](const Element& e) {
            const auto* value = e.as<Switch>();
            if (value == nullptr) {
                return false;
            }
            // An accessibility label replaces the switch's own: one labelled "Sound" with the
            // accessibility label "Audio" is found only as "Audio".
            return e.modifiers().accessibilityLabel ? *e.modifiers().accessibilityLabel == label
                                                    : value->label == label;
        },
        "switch \"" + std::string(label) + "\"");
}

const Element& findMenu(const Element& root)
{
    return first(
        root, [](const Element& e) { return e.is<PopUpMenu>(); }, "pop-up menu");
}

const KeyCapture* findKeyCapture(const Element& root)
{
    const auto found = findAll(root, [](const Element& e) { return e.is<KeyCapture>(); });
    if (found.empty() || found.front() == nullptr) {
        return nullptr;
    }
    return found.front()->as<KeyCapture>();
}

bool isEnabled(const Element& root, const Element& target)
{
    return atTarget(root, target, &Visit::enabled, false);
}

std::optional<Font> effectiveFont(const Element& root, const Element& target)
{
    // The type is spelled out because std::nullopt has a type of its own, which would conflict
    // with the one deduced from the field.
    return atTarget<std::optional<Font>>(root, target, &Visit::font, std::nullopt);
}

std::optional<Color> effectiveForeground(const Element& root, const Element& target)
{
    return atTarget<std::optional<Color>>(root, target, &Visit::foreground, std::nullopt);
}

bool press(const Element& root, std::string_view title)
{
    const Element& found = findButton(root, title);
    // A missing button has already thrown in findButton, so false means found but disabled. A
    // button without an action still gives true.
    if (!isEnabled(root, found)) {
        return false;
    }
    const auto* value = found.as<Button>();
    if (value != nullptr && value->action) {
        value->action();
    }
    return true;
}

bool setSwitch(const Element& root, std::string_view label, bool on)
{
    const Element& found = findSwitch(root, label);
    if (!isEnabled(root, found)) {
        return false;
    }
    const auto* value = found.as<Switch>();
    // The new value goes only to the callback; this function does not write it into the tree.
    if (value != nullptr && value->onChange) {
        value->onChange(on);
    }
    return true;
}

bool chooseMenuItem(const Element& root, std::string_view title)
{
    const Element& menu = findMenu(root);
    // Checked before the title is looked up, so a disabled menu gives false even for a title it
    // does not have.
    if (!isEnabled(root, menu)) {
        return false;
    }
    const auto* value = menu.as<PopUpMenu>();
    if (value == nullptr) {
        return false;
    }
    for (const MenuItem& item : value->items) {
        // An item of another kind with the same title is passed over.
        if (item.kind == MenuItem::Kind::action && item.title == title) {
            if (item.action) {
                item.action();
            }
            return true;
        }
    }
    throw std::runtime_error("no menu item \"" + std::string(title) + "\"");
}

bool isOn(const Element& root, std::string_view label)
{
    const auto* value = findSwitch(root, label).as<Switch>();
    return value != nullptr && value->isOn;
}

} // namespace lumerest::view::query
