#pragma once

#include "platform/MainLoop.h"
#include "platform/WindowServer.h"
#include "platform/x11/FocusKeeper.h"
#include "platform/x11/XcbConnection.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace lumerest::x11 {

class X11CoverPanel;

// What the window server shares with its panels. Panels hold it weakly: one that outlives the
// server does nothing.
struct CoverContext {
    CoverContext(XcbConnection& x11, platform::MainLoop& loop) : x(x11), mainLoop(loop), focus(x11) {}

    XcbConnection& x;
    platform::MainLoop& mainLoop;
    // Every live panel by its window.
    std::map<xcb_window_t, X11CoverPanel*> panels;
    // The focus before the first shown cover, given back when the last one goes.
    FocusKeeper focus;
    std::size_t shown = 0;
};

// A panel as an X window of its own: override-redirect above the normal level (no window
// manager frames, moves or focuses it), with the background pixel of its colour so the server
// paints it before any redraw, the content view's cursor areas as input-only children with
// their cursors, and button presses and scrolls delivered to the content view. While shown
// above the normal level it raises itself again whenever another window is mapped or restacked
// above it, at most ten times a second. Every call flushes, so the server has the window's
// state before the call returns.
class X11CoverPanel final : public platform::Panel {
public:
    // The shortest time between two raises that another window's restacking causes.
    static constexpr std::chrono::milliseconds minimumRaiseInterval{100};

    X11CoverPanel(std::weak_ptr<CoverContext> context, const platform::PanelSettings& settings,
                    std::unique_ptr<platform::View> contentView);
    X11CoverPanel(const X11CoverPanel&) = delete;
    X11CoverPanel& operator=(const X11CoverPanel&) = delete;
    ~X11CoverPanel() override;

    void setFrame(const platform::Rect& frame, bool display) override;
    void orderFrontRegardless() override;
    void close() override;

    // The X window; XCB_WINDOW_NONE once destroyed.
    [[nodiscard]] xcb_window_t window() const { return window_; }
    [[nodiscard]] bool isShown() const { return shown_; }
    // Raises so far, asked for or caused by other windows.
    [[nodiscard]] std::size_t raiseCount() const { return raises_; }

    // --- what the window server calls ---

    // An event for this window.
    void handleEvent(const xcb_generic_event_t& event);
    // Some other window was mapped or restacked.
    void otherWindowRestacked();

private:
    [[nodiscard]] std::shared_ptr<CoverContext> live() const;
    void destroyWindow();
    void resetCursorAreas(CoverContext& context);
    // `exposed`: the server has just painted `dirty` with the window's background.
    void draw(CoverContext& context, const platform::Rect& dirty, bool exposed = false);
    void raise(CoverContext& context);
    // This panel was unmapped or destroyed while shown.
    void hidden(CoverContext& context);
    void raiseIfCovered();
    [[nodiscard]] bool keepsOnTop() const;

    std::weak_ptr<CoverContext> context_;
    platform::PanelSettings settings_;
    std::unique_ptr<platform::View> content_;
    platform::Rect frame_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_gcontext_t gc_ = 0;
    std::vector<xcb_window_t> cursorWindows_;
    bool shown_ = false;
    std::size_t raises_ = 0;
    std::chrono::steady_clock::time_point lastRaise_{};
    platform::Subscription deferredRaise_;
};

} // namespace lumerest::x11
