#pragma once

#include "platform/WindowServer.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumerest::sim {

// A screen as a test connects it.
struct SimScreen {
    std::optional<DisplayID> identifier;
    std::string localizedName;
    platform::Rect frame;
    bool builtIn = false;
    // Empty: the whole frame is visible.
    std::optional<platform::Rect> visibleFrame;
};

// An in-memory window server: screens that tests plug, unplug and move, and panels that are
// recorded for inspection from creation until long after they are gone. Misuse of the control
// surface (an unknown screen or panel) throws std::invalid_argument.
class SimWindowServer final : public platform::WindowServer {
public:
    // Names a connected screen in the control surface; never reused.
    using ScreenKey = std::size_t;
    // 1 for the first panel created, 2 for the next, and so on.
    using PanelSerial = std::size_t;

    struct Fill {
        platform::Rect rect;
        platform::Color color = platform::Color::black;
        platform::CompositingOperation operation = platform::CompositingOperation::sourceOver;

        friend bool operator==(const Fill&, const Fill&) = default;
    };

    struct CursorArea {
        platform::Rect rect; // view coordinates
        platform::Cursor cursor;

        friend bool operator==(const CursorArea&, const CursorArea&) = default;
    };

    // Everything known about one panel, kept after the panel is closed and destroyed.
    struct PanelRecord {
        PanelSerial serial = 0;
        platform::PanelSettings settings;
        platform::Rect frame;
        bool onScreen = false;
        // The Panel object (or, when releasedWhenClosed, its close) destroyed the window.
        bool released = false;
        std::size_t closeCalls = 0;
        std::size_t raiseCount = 0;
        std::size_t setFrameCalls = 0;
        // Calls made through the Panel after the window was destroyed by its own close.
        std::size_t callsAfterRelease = 0;
        // The fills of the latest full redraw (with a source-over context); empty before any.
        std::vector<Fill> lastDisplay;
        // Full redraws so far: one per display of a re-frame, or per showing while one is due.
        std::size_t redraws = 0;
        // A redraw is due: the next display, or the next time the panel is shown.
        bool needsDisplay = true;
        // What the content view registered at its latest cursor reset.
        std::vector<CursorArea> cursorAreas;
        // Events that the content view passed on to the next responder, in order.
        std::vector<platform::EventType> passedOn;
        // The content view; null once the window is destroyed.
        const platform::View* content = nullptr;
    };

    SimWindowServer();
    SimWindowServer(const SimWindowServer&) = delete;
    SimWindowServer& operator=(const SimWindowServer&) = delete;
    ~SimWindowServer() override;

    // --- platform::WindowServer ---

    [[nodiscard]] std::vector<platform::Screen> screens() const override;
    [[nodiscard]] bool isBuiltIn(DisplayID display) const override;
    // The visible frame of the main screen: the one chosen with setMainScreen, else the first.
    [[nodiscard]] std::optional<platform::Rect> mainScreenVisibleFrame() const override;
    [[nodiscard]] std::unique_ptr<platform::Panel>
    createPanel(const platform::PanelSettings& settings,
                std::unique_ptr<platform::View> contentView) override;

    // --- control surface: screens (each change then calls the change observer) ---

    // Appends the screen to the screen order.
    ScreenKey connectScreen(SimScreen screen);
    void disconnectScreen(ScreenKey key);
    // `order` must name every connected screen exactly once.
    void arrangeScreens(const std::vector<ScreenKey>& order);
    void setScreenFrame(ScreenKey key, const platform::Rect& frame);
    void setVisibleFrame(ScreenKey key, std::optional<platform::Rect> visibleFrame);
    // Empty, or the screen disconnected: the first screen is the main one.
    void setMainScreen(std::optional<ScreenKey> key);
    [[nodiscard]] const SimScreen& screen(ScreenKey key) const;
    [[nodiscard]] std::vector<ScreenKey> screenOrder() const;
    // Called after every change above; an empty function removes the observer.
    void setChangeObserver(std::function<void()> observer);

    // --- control surface: panels ---

    [[nodiscard]] const PanelRecord& panel(PanelSerial serial) const;
    [[nodiscard]] std::size_t panelsCreated() const { return records_.size(); }
    // Panels that were sent close at least once.
    [[nodiscard]] std::size_t panelsClosed() const;
    [[nodiscard]] std::size_t panelsReleased() const;
    // The panels on screen, back to front (by level, then by when they were raised).
    [[nodiscard]] const std::vector<PanelSerial>& covers() const { return stack_; }
    // The frontmost panel on screen at `point` (global coordinates).
    [[nodiscard]] std::optional<PanelSerial> panelAt(platform::Point point) const;
    // The cursor shown at `point`: the frontmost panel's cursor area there. Empty where no
    // panel is, or where the panel registered no area (the standard pointer shows).
    [[nodiscard]] std::optional<platform::Cursor> cursorAt(platform::Point point) const;
    // Has the content view of a panel that is on screen draw `dirty`, with a graphics context
    // whose compositing operation is `contextOperation` (empty: no current context).
    [[nodiscard]] std::vector<Fill>
    drawContent(PanelSerial serial, const platform::Rect& dirty,
                std::optional<platform::CompositingOperation> contextOperation);
    // Delivers an event to the content view of a panel that is on screen.
    platform::EventDisposition deliverEvent(PanelSerial serial, platform::EventType type);

private:
    class SimPanel;
    friend class SimPanel;

    // What SimPanel calls.
    void panelSetFrame(PanelSerial serial, const platform::Rect& frame, bool display);
    void panelOrderFront(PanelSerial serial);
    void panelClose(PanelSerial serial);
    void panelReleased(PanelSerial serial) noexcept;

    PanelRecord& record(PanelSerial serial);
    PanelRecord& onScreenRecord(PanelSerial serial);
    void display(PanelRecord& record, platform::View& content);
    void resetCursorRects(PanelRecord& record, platform::View& content);
    void takeOffScreen(PanelSerial serial) noexcept;
    [[nodiscard]] std::size_t indexOf(ScreenKey key) const;
    void changed();

    std::vector<std::pair<ScreenKey, SimScreen>> screens_;
    ScreenKey nextKey_ = 1;
    std::optional<ScreenKey> mainScreen_;
    std::function<void()> changeObserver_;

    std::vector<PanelRecord> records_;
    // Panels on screen, back to front.
    std::vector<PanelSerial> stack_;
    // The content view of each panel, by serial - 1; null once the window is destroyed.
    std::vector<platform::View*> views_;
    // Panels hold this weakly, so one outliving the server does nothing instead of crashing.
    std::shared_ptr<SimWindowServer*> self_;
};

} // namespace lumerest::sim
