#pragma once

#include "LumerestCore/NapSession.h"
#include "platform/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::platform {

// ---- Screens -------------------------------------------------------------------------------

// One connected screen as the window server reports it right now.
struct Screen {
    // The display's stable number; empty when the window server gives the screen none.
    std::optional<DisplayID> identifier;
    // The name the system shows for the display, unchanged.
    std::string localizedName;
    // The whole screen in global coordinates.
    Rect frame;

    friend bool operator==(const Screen&, const Screen&) = default;
};

// ---- Panel settings, with the window server's own values -----------------------------------

// Window style bits.
enum class StyleMask : std::uint32_t {
    borderless = 0,               // no title bar, border or controls
    nonactivatingPanel = 1u << 7, // clicks do not activate the application
};

enum class BackingStore : std::uint32_t { buffered = 2 };

// What happens visually when the window appears or goes away.
enum class AnimationBehavior : std::int32_t { standard = 0, none = 2 };

// Stacking levels: a window is above every window of a lower level.
enum class WindowLevel : std::int32_t { normal = 0, screenSaver = 1000 };

// How the window takes part in Spaces, window cycling and full-screen mode; bits combine.
enum class CollectionBehavior : std::uint32_t {
    standard = 0,
    canJoinAllSpaces = 1u << 0,    // shown on every Space
    stationary = 1u << 4,          // stays put when windows are spread out
    ignoresCycle = 1u << 6,        // left out of window cycling
    fullScreenAuxiliary = 1u << 8, // may appear beside a full-screen window
};

[[nodiscard]] constexpr CollectionBehavior operator|(CollectionBehavior a, CollectionBehavior b)
{
    return static_cast<CollectionBehavior>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}

// Whether every bit of `bits` is set in `behavior`.
[[nodiscard]] constexpr bool includes(CollectionBehavior behavior, CollectionBehavior bits)
{
    return (static_cast<std::uint32_t>(behavior) & static_cast<std::uint32_t>(bits)) ==
           static_cast<std::uint32_t>(bits);
}

// Named system colours.
enum class Color { black, windowBackground };

// How a fill combines with what is already there.
enum class CompositingOperation : std::uint32_t { clear = 0, copy = 1, sourceOver = 2 };

// Everything a panel is created with. The defaults are a plain window's.
struct PanelSettings {
    Rect contentRect;
    StyleMask styleMask = StyleMask::borderless;
    BackingStore backing = BackingStore::buffered;
    bool defer = true;
    Color backgroundColor = Color::windowBackground;
    bool opaque = true;
    bool hasShadow = true;
    // True: closing also destroys the window. The owner of the Panel object then must not
    // touch it again.
    bool releasedWhenClosed = true;
    bool hidesOnDeactivate = true;
    AnimationBehavior animationBehavior = AnimationBehavior::standard;
    WindowLevel level = WindowLevel::normal;
    CollectionBehavior collectionBehavior = CollectionBehavior::standard;
    // True lets mouse events fall through to whatever is below the panel.
    bool ignoresMouseEvents = false;
    // What assistive technologies announce for the panel.
    std::string accessibilityLabel;

    friend bool operator==(const PanelSettings&, const PanelSettings&) = default;
};

// ---- Content views -------------------------------------------------------------------------

// A new image of `size` that nothing has been drawn into, so it is fully transparent.
struct Image {
    Size size;

    friend bool operator==(const Image&, const Image&) = default;
};

// A pointer image with its hot spot in image coordinates.
struct Cursor {
    Image image;
    Point hotSpot;

    friend bool operator==(const Cursor&, const Cursor&) = default;
};

// What a view draws with while the window server has it draw.
class Graphics {
public:
    Graphics() = default;
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;
    virtual ~Graphics() = default;

    // Makes `color` the colour of later fills.
    virtual void setFill(Color color) = 0;
    // Fills `rect` (view coordinates) with the fill colour, combined by `operation`.
    virtual void fillRect(const Rect& rect, CompositingOperation operation) = 0;
    // The compositing operation of the current graphics context; empty when there is none.
    [[nodiscard]] virtual std::optional<CompositingOperation> currentCompositingOperation() const = 0;
};

// Where a view registers which cursor shows over which part of it.
class CursorRects {
public:
    CursorRects() = default;
    CursorRects(const CursorRects&) = delete;
    CursorRects& operator=(const CursorRects&) = delete;
    virtual ~CursorRects() = default;

    // While the pointer is over `rect` (view coordinates), `cursor` is shown.
    virtual void addCursorRect(const Rect& rect, const Cursor& cursor) = 0;
};

// Input that arrives over a view.
enum class EventType {
    leftMouseDown,
    leftMouseUp,
    leftMouseDragged,
    rightMouseDown,
    rightMouseUp,
    rightMouseDragged,
    otherMouseDown,
    otherMouseUp,
    otherMouseDragged,
    mouseMoved,
    scrollWheel,
    keyDown,
    keyUp,
};

// handled: the event stops at the view. passedOn: it goes to the next responder, which is what
// happens to every event a view does not take.
enum class EventDisposition { handled, passedOn };

// The content of a window. The window keeps it sized to its content area and asks it to draw,
// to register its cursors and to take events. The defaults are those of a plain view.
class View {
public:
    explicit View(const Rect& frame) : frame_(frame) {}
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    virtual ~View() = default;

    // Position and size in the window's content area.
    [[nodiscard]] const Rect& frame() const { return frame_; }
    // The view's own area: its size, at origin (0, 0).
    [[nodiscard]] Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }
    // Called by the window when its content area changes.
    void setFrame(const Rect& frame) { frame_ = frame; }

    // True when drawing covers every point of the bounds opaquely.
    [[nodiscard]] virtual bool isOpaque() const { return false; }
    // True when the view may take keyboard focus.
    [[nodiscard]] virtual bool acceptsFirstResponder() const { return false; }
    // Paints `dirty` (view coordinates); nothing outside it needs painting.
    virtual void drawRect(const Rect& /*dirty*/, Graphics& /*graphics*/) {}
    // Registers the cursor areas afresh; earlier ones are gone when this is called.
    virtual void resetCursorRects(CursorRects& /*rects*/) {}
    // Takes one event that arrived over the view.
    [[nodiscard]] virtual EventDisposition handleEvent(EventType /*type*/)
    {
        return EventDisposition::passedOn;
    }

private:
    Rect frame_;
};

// ---- Panels and the server -----------------------------------------------------------------

// One borderless window. Destroying the object destroys the window (and its content view).
class Panel {
public:
    Panel() = default;
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
    virtual ~Panel() = default;

    // Moves and resizes the window to `frame` (global coordinates), content view included;
    // `display` redraws it at once.
    virtual void setFrame(const Rect& frame, bool display) = 0;
    // Puts it on screen in front of every window of its level, without activating the
    // application and without making it key.
    virtual void orderFrontRegardless() = 0;
    // Takes it off screen. Unless it was created releasedWhenClosed, the window still exists.
    virtual void close() = 0;
};

// The screens and the windows of the desktop session. Main thread only.
class WindowServer {
public:
    WindowServer() = default;
    WindowServer(const WindowServer&) = delete;
    WindowServer& operator=(const WindowServer&) = delete;
    virtual ~WindowServer() = default;

    // The connected screens in the system's order (the first carries the menu bar); may be empty.
    [[nodiscard]] virtual std::vector<Screen> screens() const = 0;
    // True when `display` is the machine's built-in panel; false for unknown identifiers.
    [[nodiscard]] virtual bool isBuiltIn(DisplayID display) const = 0;
    // The main screen's frame without menu bar and dock; empty when there is no screen.
    [[nodiscard]] virtual std::optional<Rect> mainScreenVisibleFrame() const = 0;
    // A new window with `settings` showing `contentView` (null: nothing), not yet on screen.
    // Never null.
    [[nodiscard]] virtual std::unique_ptr<Panel> createPanel(const PanelSettings& settings,
                                                             std::unique_ptr<View> contentView) = 0;
    // The panels ordered front since the last call are on screen when this returns. A server
    // that may gather them (one request for several covers) waits for this; one that shows
    // each panel at once has nothing left to do. Closing a panel never waits for it.
    virtual void commitPanels() {}
};

} // namespace lumerest::platform
