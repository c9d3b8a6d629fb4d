#pragma once

#include "platform/StatusBar.h"
#include "platform/ViewTree.h"

#include <cstdint>
#include <functional>

namespace lumerest::platform {

// Who closes a popover besides the application itself.
enum class PopoverBehavior : std::int32_t {
    applicationDefined = 0, // only the application closes it
    transient = 1,          // also a click anywhere outside it
};

// The side of a rectangle a popover opens from; minY is below a status item.
enum class RectEdge : std::uint32_t { minX = 0, minY = 1, maxX = 2, maxY = 3 };

// A window of content that opens from a status item and closes again.
class Popover {
public:
    Popover() = default;
    Popover(const Popover&) = delete;
    Popover& operator=(const Popover&) = delete;
    virtual ~Popover() = default;

    virtual void setBehavior(PopoverBehavior behavior) = 0;
    virtual void setAnimates(bool animates) = 0;
    // Runs after every close, whatever caused it; never while a close is still going on.
    virtual void setDidClose(std::function<void()> didClose) = 0;

    // What the popover shows: `body` builds the view tree. The popover's size follows the
    // tree's size.
    virtual void setContent(std::function<view::Element()> body) = 0;
    // The content's inputs changed: builds the tree again (now or when next shown).
    virtual void contentDidChange() = 0;

    // Opens next to `button`'s bounds on `edge`, on top of other windows and with the focus.
    virtual void show(StatusItemButton& button, RectEdge edge) = 0;
    // Closes as a user's close would: didClose follows. Does nothing when not shown.
    virtual void performClose() = 0;
    // Closes at once; didClose follows too. Does nothing when not shown.
    virtual void close() = 0;
    [[nodiscard]] virtual bool isShown() const = 0;
};

} // namespace lumerest::platform
