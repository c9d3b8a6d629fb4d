/*
 * Paints a cover view black, hides the pointer over it and absorbs button presses and scrolling,
 * while other events go on to the base class.
 */
#include "Lumerest/BlackoutView.h"

namespace lumerest {

using platform::EventDisposition;
using platform::EventType;

BlackoutView::BlackoutView(const platform::Rect& frame) : View(frame)
{
}

void BlackoutView::drawRect(const platform::Rect& dirty, platform::Graphics& graphics)
{
    graphics.setFill(platform::Color::black);
    // Paints only the area asked for, using source-over when the context names no compositing
    // operation.
    graphics.fillRect(
        dirty, graphics.currentCompositingOperation().value_or(platform::CompositingOperation::sourceOver));
}

void BlackoutView::resetCursorRects(platform::CursorRects& rects)
{
    rects.addCursorRect(bounds(), invisibleCursor_);
}

EventDisposition BlackoutView::handleEvent(EventType type)
{
    switch (type) {
    // Swallowed so that no click or scroll does anything while the display rests.
    case EventType::leftMouseDown:
    case EventType::rightMouseDown:
    case EventType::otherMouseDown:
    case EventType::scrollWheel:
        return EventDisposition::handled;
    // Listed one by one without a default label, so a compiler that checks switches can point out
    // an EventType added later.
    case EventType::leftMouseUp:
    case EventType::leftMouseDragged:
    case EventType::rightMouseUp:
    case EventType::rightMouseDragged:
    case EventType::otherMouseUp:
    case EventType::otherMouseDragged:
    case EventType::mouseMoved:
    case EventType::keyDown:
    case EventType::keyUp:
        break;
    }
    return View::handleEvent(type);
}

} // namespace lumerest
