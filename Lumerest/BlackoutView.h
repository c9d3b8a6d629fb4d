#pragma once

#include "platform/WindowServer.h"

namespace lumerest {

// The content of every cover panel: opaque black, no pointer over it, no keyboard focus, and
// mouse-button presses and scrolling stop here instead of reaching anything else.
class BlackoutView final : public platform::View {
public:
    explicit BlackoutView(const platform::Rect& frame);

    [[nodiscard]] bool isOpaque() const override { return true; }
    [[nodiscard]] bool acceptsFirstResponder() const override { return false; }
    void drawRect(const platform::Rect& dirty, platform::Graphics& graphics) override;
    void resetCursorRects(platform::CursorRects& rects) override;
    [[nodiscard]] platform::EventDisposition handleEvent(platform::EventType type) override;

    [[nodiscard]] const platform::Cursor& invisibleCursor() const { return invisibleCursor_; }

private:
    // An empty 16 x 16 image: the pointer vanishes wherever this cursor is shown.
    const platform::Cursor invisibleCursor_{platform::Image{{16, 16}}, {0, 0}};
};

} // namespace lumerest
