#include "platform/x11/X11CoverPanel.h"

#include <xcb/shape.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace lumerest::x11 {

using platform::Rect;

namespace {

struct XRect {
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 1;
    std::uint16_t height = 1;
};

std::int16_t toCoordinate(double value)
{
    const double clamped = std::clamp(std::round(value), double{std::numeric_limits<std::int16_t>::min()},
                                      double{std::numeric_limits<std::int16_t>::max()});
    return static_cast<std::int16_t>(clamped);
}

// X windows and fills need at least one pixel each way.
std::uint16_t toLength(double value)
{
    const double clamped = std::clamp(std::round(value), 1.0, double{std::numeric_limits<std::uint16_t>::max()});
    return static_cast<std::uint16_t>(clamped);
}

XRect toX(const Rect& rect)
{
    return {toCoordinate(rect.x), toCoordinate(rect.y), toLength(rect.width), toLength(rect.height)};
}

std::uint32_t pixelOf(const xcb_screen_t& screen, platform::Color color)
{
    switch (color) {
    case platform::Color::black: return screen.black_pixel;
    case platform::Color::windowBackground: break;
    }
    // A light grey on true-colour screens, white elsewhere.
    return screen.root_depth >= 24 ? 0xECECECu : screen.white_pixel;
}

// Draws into the window with the core protocol. Every colour is opaque, so source-over and
// copy paint the same; clear puts the window's background back.
//
// For an Expose, the server has just painted the exposed area with the window's background.
// Until something else is drawn, a fill of that area with the background (or a clear) would
// paint the same pixels again, a whole screen's worth for a new cover, so it is left out.
class XcbGraphics final : public platform::Graphics {
public:
    struct Exposed {
        Rect area;
        std::uint32_t background;
    };

    XcbGraphics(XcbConnection& x, xcb_window_t window, xcb_gcontext_t gc, std::optional<Exposed> exposed)
        : x_(x), window_(window), gc_(gc), exposed_(exposed)
    {
    }

    void setFill(platform::Color color) override
    {
        const std::uint32_t pixel = pixelOf(x_.screen(), color);
        xcb_change_gc(x_.get(), gc_, XCB_GC_FOREGROUND, &pixel);
        fill_ = pixel;
    }

    void fillRect(const Rect& rect, platform::CompositingOperation operation) override
    {
        if (rect.isEmpty()) {
            return;
        }
        const bool clear = operation == platform::CompositingOperation::clear;
        if (exposed_ && contains(exposed_->area, rect) && (clear || fill_ == exposed_->background)) {
            return;
        }
        // Something else is on the window now: every later fill must be drawn.
        exposed_.reset();
        const XRect r = toX(rect);
        if (clear) {
            xcb_clear_area(x_.get(), 0, window_, r.x, r.y, r.width, r.height);
            return;
        }
        const xcb_rectangle_t area{r.x, r.y, r.width, r.height};
        xcb_poly_fill_rectangle(x_.get(), window_, gc_, 1, &area);
    }

    [[nodiscard]] std::optional<platform::CompositingOperation> currentCompositingOperation() const override
    {
        return platform::CompositingOperation::sourceOver;
    }

private:
    [[nodiscard]] static bool contains(const Rect& outer, const Rect& inner)
    {
        return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
               inner.y + inner.height <= outer.y + outer.height;
    }

    XcbConnection& x_;
    xcb_window_t window_;
    xcb_gcontext_t gc_;
    std::optional<Exposed> exposed_;
    // Unknown until set: a new context's foreground need not be any colour of ours.
    std::optional<std::uint32_t> fill_;
};

class CollectedCursorRects final : public platform::CursorRects {
public:
    void addCursorRect(const Rect& rect, const platform::Cursor& cursor) override
    {
        areas.push_back({rect, cursor});
    }

    struct Area {
        Rect rect;
        platform::Cursor cursor;
    };
    std::vector<Area> areas;
};

// A cursor showing `cursor`'s image: one that nothing was drawn into, so every pixel is
// transparent. The caller frees it once a window uses it.
xcb_cursor_t createCursor(XcbConnection& x, const platform::Cursor& cursor)
{
    const std::uint16_t width = toLength(cursor.image.size.width);
    const std::uint16_t height = toLength(cursor.image.size.height);
    xcb_connection_t* c = x.get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, 1, pixmap, x.root(), width, height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t zero = 0;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &zero);
    const xcb_rectangle_t all{0, 0, width, height};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    xcb_free_gc(c, gc);
    const xcb_cursor_t id = xcb_generate_id(c);
    const auto hotX = static_cast<std::uint16_t>(std::clamp(std::lround(cursor.hotSpot.x), 0L, long{width - 1}));
    const auto hotY = static_cast<std::uint16_t>(std::clamp(std::lround(cursor.hotSpot.y), 0L, long{height - 1}));
    xcb_create_cursor(c, id, pixmap, pixmap, 0, 0, 0, 0, 0, 0, hotX, hotY);
    xcb_free_pixmap(c, pixmap);
    return id;
}

void setText(XcbConnection& x, xcb_window_t window, const char* property, const std::string& text)
{
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    const auto length = static_cast<std::uint32_t>(text.size());
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, x.atom(property),
                        ascii ? xcb_atom_t{XCB_ATOM_STRING} : x.atom("UTF8_STRING"), 8, length, text.data());
}

} // namespace

X11CoverPanel::X11CoverPanel(std::weak_ptr<CoverContext> context, const platform::PanelSettings& settings,
                                 std::unique_ptr<platform::View> contentView)
    : context_(std::move(context)), settings_(settings), content_(std::move(contentView)),
      frame_(settings.contentRect)
{
    const auto shared = live();
    if (!shared) {
        return;
    }
    XcbConnection& x = shared->x;
    xcb_connection_t* c = x.get();
    const xcb_screen_t& screen = x.screen();
    window_ = xcb_generate_id(c);
    const XRect r = toX(frame_);
    std::uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (!settings_.ignoresMouseEvents) {
        events |= XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
    }
    // In the order of their mask bits: background pixel, override-redirect, event mask.
    const std::uint32_t values[] = {pixelOf(screen, settings_.backgroundColor),
                                    settings_.level > platform::WindowLevel::normal ? 1u : 0u, events};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen.root, r.x, r.y, r.width, r.height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    gc_ = xcb_generate_id(c);
    xcb_create_gc(c, gc_, window_, 0, nullptr);

    setText(x, window_, "_NET_WM_NAME", settings_.accessibilityLabel);
    setText(x, window_, "WM_NAME", settings_.accessibilityLabel);
    static constexpr char wmClass[] = "lumerest\0Lumerest";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof(wmClass), wmClass);
    // Input hint false: the window never takes the keyboard focus.
    const std::uint32_t hints[9] = {1u, 0u, 0, 0, 0, 0, 0, 0, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    // The type the window-manager conventions give override-redirect windows that show
    // something on their own; compositors leave such windows alone.
    const xcb_atom_t type = x.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &type);
    if (settings_.ignoresMouseEvents) {
        // An empty input region: clicks fall through to whatever is below.
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, window_, 0, 0, 0,
                             nullptr);
    }
    if (content_) {
        content_->setFrame({0, 0, frame_.width, frame_.height});
        resetCursorAreas(*shared);
    }
    shared->panels.emplace(window_, this);
    x.flush();
}

X11CoverPanel::~X11CoverPanel()
{
    destroyWindow();
}

std::shared_ptr<CoverContext> X11CoverPanel::live() const
{
    return context_.lock();
}

void X11CoverPanel::destroyWindow()
{
    deferredRaise_.release();
    const bool wasShown = shown_;
    shown_ = false;
    if (window_ == XCB_WINDOW_NONE) {
        return;
    }
    if (const auto shared = live()) {
        shared->panels.erase(window_);
        xcb_free_gc(shared->x.get(), gc_);
        // Its input-only children go with it.
        xcb_destroy_window(shared->x.get(), window_);
        if (wasShown) {
            hidden(*shared);
        }
        shared->x.flush();
    }
    window_ = XCB_WINDOW_NONE;
    cursorWindows_.clear();
    content_.reset();
}

void X11CoverPanel::setFrame(const Rect& frame, bool display)
{
    const auto shared = live();
    if (!shared || window_ == XCB_WINDOW_NONE) {
        return;
    }
    const bool resized = frame.size() != frame_.size();
    frame_ = frame;
    const XRect r = toX(frame);
    const std::uint32_t values[] = {static_cast<std::uint32_t>(static_cast<std::int32_t>(r.x)),
                                    static_cast<std::uint32_t>(static_cast<std::int32_t>(r.y)), r.width, r.height};
    xcb_configure_window(shared->x.get(), window_,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    if (content_ && resized) {
        content_->setFrame({0, 0, frame.width, frame.height});
        resetCursorAreas(*shared);
    }
    if (content_ && display && shown_) {
        draw(*shared, content_->bounds());
    }
    shared->x.flush();
}

void X11CoverPanel::orderFrontRegardless()
{
    const auto shared = live();
    if (!shared || window_ == XCB_WINDOW_NONE) {
        return;
    }
    // Raised before it is mapped, so it appears on top at once.
    raise(*shared);
    if (!shown_) {
        if (shared->shown++ == 0) {
            shared->focus.remember();
        }
        xcb_map_window(shared->x.get(), window_);
        shown_ = true;
    }
    shared->x.flush();
}

void X11CoverPanel::hidden(CoverContext& context)
{
    // After the unmap, so a window manager that focuses what is under the pointer has done so
    // before the request to activate the remembered window arrives.
    if (context.shown > 0 && --context.shown == 0) {
        context.focus.giveBack();
    }
}

void X11CoverPanel::close()
{
    const auto shared = live();
    if (!shared || window_ == XCB_WINDOW_NONE) {
        return;
    }
    deferredRaise_.release();
    if (shown_) {
        xcb_unmap_window(shared->x.get(), window_);
        shown_ = false;
        hidden(*shared);
    }
    if (settings_.releasedWhenClosed) {
        destroyWindow();
    }
    shared->x.flush();
}

void X11CoverPanel::handleEvent(const xcb_generic_event_t& event)
{
    const auto shared = live();
    if (!shared || !content_) {
        return;
    }
    switch (event.response_type & 0x7f) {
    case XCB_EXPOSE: {
        const auto& expose = reinterpret_cast<const xcb_expose_event_t&>(event);
        const Rect area{static_cast<double>(expose.x), static_cast<double>(expose.y),
                        static_cast<double>(expose.width), static_cast<double>(expose.height)};
        draw(*shared, area, true);
        shared->x.flush();
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        const auto& button = reinterpret_cast<const xcb_button_press_event_t&>(event);
        const bool press = (event.response_type & 0x7f) == XCB_BUTTON_PRESS;
        using platform::EventType;
        EventType type = EventType::otherMouseDown;
        if (button.detail >= 4 && button.detail <= 7) {
            // Wheel and tilt: each step is a press and a release; the press is the scroll.
            if (!press) {
                return;
            }
            type = EventType::scrollWheel;
        } else if (button.detail == 1) {
            type = press ? EventType::leftMouseDown : EventType::leftMouseUp;
        } else if (button.detail == 3) {
            type = press ? EventType::rightMouseDown : EventType::rightMouseUp;
        } else {
            type = press ? EventType::otherMouseDown : EventType::otherMouseUp;
        }
        // Delivered to our window, so nothing below sees it whatever the view answers.
        static_cast<void>(content_->handleEvent(type));
        break;
    }
    default: break;
    }
}

void X11CoverPanel::otherWindowRestacked()
{
    if (!shown_ || !keepsOnTop() || deferredRaise_.isActive()) {
        return;
    }
    const auto shared = live();
    if (!shared) {
        return;
    }
    const auto elapsed = std::chrono::steady_clock::now() - lastRaise_;
    if (elapsed >= minimumRaiseInterval) {
        raiseIfCovered();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(minimumRaiseInterval - elapsed);
    deferredRaise_ = shared->mainLoop.postAfter(wait, [this] {
        deferredRaise_ = platform::Subscription();
        raiseIfCovered();
    });
}

bool X11CoverPanel::keepsOnTop() const
{
    return settings_.level > platform::WindowLevel::normal;
}

void X11CoverPanel::raiseIfCovered()
{
    const auto shared = live();
    if (!shared || !shown_ || window_ == XCB_WINDOW_NONE) {
        return;
    }
    xcb_connection_t* c = shared->x.get();
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, shared->x.root()), nullptr);
    if (tree == nullptr) {
        return;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const auto count = static_cast<std::size_t>(xcb_query_tree_children_length(tree));
    // Children come bottom to top; look at those above this window that are not ours.
    std::vector<xcb_get_window_attributes_cookie_t> above;
    bool seenSelf = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (children[i] == window_) {
            seenSelf = true;
        } else if (seenSelf && !shared->panels.contains(children[i])) {
            above.push_back(xcb_get_window_attributes(c, children[i]));
        }
    }
    std::free(tree);
    bool covered = false;
    for (const auto cookie : above) {
        if (auto* attributes = xcb_get_window_attributes_reply(c, cookie, nullptr)) {
            covered = covered || attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
        }
    }
    if (covered) {
        raise(*shared);
        shared->x.flush();
    }
}

void X11CoverPanel::raise(CoverContext& context)
{
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(context.x.get(), window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    lastRaise_ = std::chrono::steady_clock::now();
    ++raises_;
}

void X11CoverPanel::resetCursorAreas(CoverContext& context)
{
    xcb_connection_t* c = context.x.get();
    for (const xcb_window_t child : cursorWindows_) {
        xcb_destroy_window(c, child);
    }
    cursorWindows_.clear();
    CollectedCursorRects rects;
    content_->resetCursorRects(rects);
    for (const auto& area : rects.areas) {
        if (area.rect.isEmpty()) {
            continue;
        }
        // An input-only child shows the cursor over its rectangle and takes no events of its
        // own, so presses still reach this window.
        const xcb_cursor_t cursor = createCursor(context.x, area.cursor);
        const xcb_window_t child = xcb_generate_id(c);
        const XRect r = toX(area.rect);
        xcb_create_window(c, 0, child, window_, r.x, r.y, r.width, r.height, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_CURSOR, &cursor);
        xcb_free_cursor(c, cursor);
        xcb_map_window(c, child);
        cursorWindows_.push_back(child);
    }
}

void X11CoverPanel::draw(CoverContext& context, const Rect& dirty, bool exposed)
{
    std::optional<XcbGraphics::Exposed> painted;
    if (exposed) {
        painted = XcbGraphics::Exposed{dirty, pixelOf(context.x.screen(), settings_.backgroundColor)};
    }
    XcbGraphics graphics(context.x, window_, gc_, painted);
    content_->drawRect(dirty, graphics);
}

} // namespace lumerest::x11
