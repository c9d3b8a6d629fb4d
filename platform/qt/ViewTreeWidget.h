#pragma once

#include "platform/ViewTree.h"
#include "platform/qt/KeyCaptureWidget.h"
#include "platform/qt/TrayPopover.h"

#include <QWidget>

#include <memory>

namespace lumerest::qt {

// Shows a view tree as Qt widgets. Each new tree is reconciled against what is shown: an
// element keeps its widget when it has the same kind and identity (its identity key, else its
// position among its siblings), so focus, scroll positions, an open menu and a running key
// capture survive a rebuild, and only what changed is updated. Elements that report their
// height get it after layout, whenever it changes. Colours follow the widget's palette (light
// or dark) and are applied again when it changes.
class ViewTreeWidget final : public QWidget {
    Q_OBJECT
public:
    // Key captures read what keys type from `keyboardLayout` (xkbcommon's defaults when empty).
    explicit ViewTreeWidget(QWidget* parent = nullptr, KeyboardLayoutSource keyboardLayout = {});
    ~ViewTreeWidget() override;
    ViewTreeWidget(const ViewTreeWidget&) = delete;
    ViewTreeWidget& operator=(const ViewTreeWidget&) = delete;

    // Shows `root`, reusing the widgets of the tree shown before where the identities match.
    // Safe to call from inside any of the tree's own actions.
    void setRoot(view::Element root);

    // A renderer as the popup's content view: LinuxShell::Options::makeContentView.
    [[nodiscard]] static PopupContentView contentView(QWidget* parent, KeyboardLayoutSource keyboardLayout = {});

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    class Renderer;
    std::unique_ptr<Renderer> renderer_;
};

} // namespace lumerest::qt
