/*
 * Returns a factory whose every call builds a ViewTreeWidget and a closure holding its bare
 * pointer, so the closure must not run once the widget is gone.
 */
#include "platform/qt/PopupContent.h"

#include "platform/qt/ViewTreeWidget.h"

#include <utility>

namespace lumerest::qt {

PopupContentViewFactory viewTreeContent(KeyboardLayoutSource keyboardLayout)
{
    return [keyboardLayout = std::move(keyboardLayout)](QWidget* parent) {
        auto* view = new ViewTreeWidget(parent, keyboardLayout);
        return PopupContentView{view, [view](view::Element root) { view->setRoot(std::move(root)); }};
    };
}

} // namespace lumerest::qt
