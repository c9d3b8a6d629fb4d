#include "platform/linux/PopupContent.h"

namespace lumerest::linuxdesktop {

PopupContentViewFactory viewTreeContent()
{
    // Until the renderer is here the popup shows an empty frame of its width.
    return {};
}

} // namespace lumerest::linuxdesktop
