#include "platform/linux/PopupContent.h"

#include "platform/linux/ViewTreeWidget.h"

namespace lumerest::linuxdesktop {

PopupContentViewFactory viewTreeContent()
{
    return &ViewTreeWidget::contentView;
}

} // namespace lumerest::linuxdesktop
