/*
 * Describes widgets to assistive technology from a role, a value text and a hidden mark, all kept
 * as dynamic properties on the widgets. assign marks a widget, and the installed factory then
 * answers Qt's request for its interface with an ElementAccessible. Child count, lookup and index
 * all go through shownChildren, so they agree with each other, and the names that actionNames adds
 * are the ones doAction handles itself.
 */
#include "platform/qt/ElementAccessible.h"

#include "platform/qt/MenuButton.h"

#include <QAbstractButton>
#include <QMenu>
#include <QVariant>
#include <QWidget>

namespace lumerest::qt {
namespace {

constexpr const char* roleProperty = "lumerestAccessibleRole";
// CardFrame sets this property on its hairline by the literal name, so the two strings must stay
// the same.
constexpr const char* hiddenProperty = "lumerestAccessibilityHidden";
constexpr const char* valueProperty = "lumerestAccessibilityValue";

QAccessibleInterface* factory(const QString& /*className*/, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr) {
        return nullptr;
    }
    const QVariant role = widget->property(roleProperty);
    // A widget that was never given a role has no such property; returning null leaves it to other
    // factories and Qt's default.
    if (!role.isValid()) {
        return nullptr;
    }
    return new ElementAccessible(widget, static_cast<QAccessible::Role>(role.toInt()));
}

} // namespace

ElementAccessible::ElementAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role)
{
}

// Call this before Qt first asks for the widget's interface: the factory reads the role at that
// moment, and Qt keeps the interface it got.
void ElementAccessible::assign(QWidget* widget, QAccessible::Role role)
{
    widget->setProperty(roleProperty, static_cast<int>(role));
}

void ElementAccessible::setHidden(QWidget* widget, bool hidden)
{
    // A property never set reads as false, so unhiding a widget that was never hidden writes
    // nothing.
    if (isHidden(widget) != hidden) {
        widget->setProperty(hiddenProperty, hidden);
    }
}

bool ElementAccessible::isHidden(const QWidget* widget)
{
    return widget->property(hiddenProperty).toBool();
}

void ElementAccessible::setValueText(QWidget* widget, const QString& value)
{
    if (widget->property(valueProperty).toString() != value) {
        widget->setProperty(valueProperty, value);
        if (QAccessible::isActive()) {
            // Announced as a description change because text hands the value out as the
            // description. An unchanged value does not get here, so it raises no event.
            QAccessibleEvent changed(widget, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&changed);
        }
    }
}

void ElementAccessible::installFactory()
{
    // The static's initialiser runs once, so repeated calls still install a single factory.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

bool ElementAccessible::isLeaf() const
{
    // A button is read and pressed as one element; its label is its name.
    return qobject_cast<QAbstractButton*>(widget()) != nullptr;
}

QString ElementAccessible::text(QAccessible::Text t) const
{
    QString value = widget()->property(valueProperty).toString();
    switch (t) {
    case QAccessible::Value:
        return value;
    case QAccessible::Description:
        // AT-SPI has no text value, so the value is the description when there is one.
        if (!value.isEmpty()) {
            return value;
        }
        return QAccessibleWidget::text(t);
    default:
        return QAccessibleWidget::text(t);
    }
}

QList<QWidget*> ElementAccessible::shownChildren() const
{
    QList<QWidget*> shown;
    // An open menu is a popup window, which Qt leaves out of the application's windows; it is
    // listed under its button so that it can be found by walking the tree.
    if (auto* menuButton = qobject_cast<MenuButton*>(widget())) {
        if (menuButton->popupMenu()->isVisible()) {
            shown.push_back(menuButton->popupMenu());
        }
        // A menu button lists nothing but its open menu; while the menu is closed it has no
        // children.
        return shown;
    }
    if (isLeaf()) {
        return shown;
    }
    for (QObject* object : widget()->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // QWidget's isHidden is true for a widget that is itself hidden, not for one whose parent
        // is not shown yet, so the tree is complete before the window appears. The second isHidden
        // is the property set by setHidden.
        if (child != nullptr && !child->isWindow() && !child->isHidden() && !isHidden(child)) {
            shown.push_back(child);
        }
    }
    return shown;
}

int ElementAccessible::childCount() const
{
    return static_cast<int>(shownChildren().size());
}

QAccessibleInterface* ElementAccessible::child(int index) const
{
    const QList<QWidget*> shown = shownChildren();
    if (index < 0 || index >= shown.size()) {
        return nullptr;
    }
    return QAccessible::queryAccessibleInterface(shown[index]);
}

int ElementAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (child == nullptr) {
        return -1;
    }
    // An object that is not a widget casts to null, which the list never holds, so the answer is
    // -1, as for a widget that is left out.
    return static_cast<int>(shownChildren().indexOf(qobject_cast<QWidget*>(child->object())));
}

QAccessible::State ElementAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
        s.pressed = button->isDown();
        if (button->isCheckable()) {
            s.checkable = true;
            s.checked = button->isChecked();
        }
        if (qobject_cast<MenuButton*>(button) != nullptr) {
            s.hasPopup = true;
        }
    }
    return s;
}

QStringList ElementAccessible::actionNames() const
{
    QStringList names = QAccessibleWidget::actionNames();
    if (qobject_cast<MenuButton*>(widget()) != nullptr) {
        names.prepend(showMenuAction());
        names.prepend(pressAction());
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget())) {
        // A switch toggles, and pressing it (a screen reader's default action) does the same.
        if (button->isCheckable()) {
            names.prepend(toggleAction());
        }
        // Prepended last so that press leads: a checkable button offers press, toggle, then the
        // widget's own actions.
        names.prepend(pressAction());
    }
    return names;
}

void ElementAccessible::doAction(const QString& actionName)
{
    // A disabled widget ignores every action, including those the base class would carry out.
    if (!widget()->isEnabled()) {
        return;
    }
    if (auto* menuButton = qobject_cast<MenuButton*>(widget());
        menuButton != nullptr && (actionName == pressAction() || actionName == showMenuAction())) {
        // Tested ahead of the general button branch, so pressing opens the menu instead of sending
        // a click.
        menuButton->openMenu();
        return;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget());
        button != nullptr && (actionName == pressAction() || (button->isCheckable() && actionName == toggleAction()))) {
        // click() also flips a checkable button, which is why press and toggle can share it.
        button->click();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

} // namespace lumerest::qt
