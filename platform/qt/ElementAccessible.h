#pragma once

#include <QAccessible>
#include <QAccessibleWidget>

class QWidget;

namespace lumerest::qt {

// How assistive technologies (AT-SPI on this desktop) see the rendered tree. Widgets of the
// renderer carry their role as a property; this interface gives them their value text, hides
// children marked hidden from accessibility (with their whole subtree), makes a button a
// single pressable element whose label widgets are not listed separately, and lets a
// screen reader press buttons and open menu buttons.
class ElementAccessible final : public QAccessibleWidget {
public:
    ElementAccessible(QWidget* widget, QAccessible::Role role);

    [[nodiscard]] QString text(QAccessible::Text t) const override;
    [[nodiscard]] int childCount() const override;
    [[nodiscard]] QAccessibleInterface* child(int index) const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override;
    [[nodiscard]] QAccessible::State state() const override;
    [[nodiscard]] QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    // Marks a widget for this interface, with its role; call before it is first queried.
    static void assign(QWidget* widget, QAccessible::Role role);
    // Hides a widget (and everything in it) from assistive technologies, or shows it again.
    static void setHidden(QWidget* widget, bool hidden);
    [[nodiscard]] static bool isHidden(const QWidget* widget);
    // The value text read out after the name ("Listening for keys"); empty: none.
    static void setValueText(QWidget* widget, const QString& value);

    // Registers the factory once per process.
    static void installFactory();

private:
    [[nodiscard]] bool isLeaf() const;
    [[nodiscard]] QList<QWidget*> shownChildren() const;
};

} // namespace lumerest::qt
