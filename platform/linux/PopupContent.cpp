/*
 * Makes a factory that pairs a new view-tree widget, created under the given parent, with a setter
 * replacing its root.
 */
#include "platform/linux/PopupContent.h"

#include "platform/linux/ViewTreeWidget.h"

#include <utility>

namespace lumerest::linuxdesktop {

PopupContentViewFactory viewTreeContent()
{
    return [](QWidget* parent) {
        auto* view = new ViewTreeWidget(parent);
        return PopupContentView{view, [view](view::Element root) { view->setRoot(std::move(root)); }};
    };
}

} // namespace lumerest::linuxdesktop
