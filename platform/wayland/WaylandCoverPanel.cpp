/*
 * Covers outputs with layer-shell surfaces and paints a view into each one's shared-memory buffer.
 * Panels list themselves in CoverContext, whose updateKeyboard() decides from the whole list
 * whether they may take the keyboard. Painting is driven by the compositor: createSurface()
 * commits an empty surface, and the answer reaches configured(), which makes the buffer, draws and
 * commits it. shown_ holds what the caller asked for and surface_ what exists, so a shown panel
 * can lack a surface until setFrame() finds it an output. Pointer events arrive through
 * WaylandConnection and go on to the view.
 */
#include "platform/wayland/WaylandCoverPanel.h"

#include "platform/wayland/LayerShell.h"

#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace lumerest::wayland {

using platform::Rect;

namespace {

constexpr std::uint32_t buttonLeft = 0x110;
constexpr std::uint32_t buttonRight = 0x111;

std::uint32_t pixelOf(platform::Color color)
{
    switch (color) {
    case platform::Color::black:
        return 0xFF000000u;
    case platform::Color::windowBackground:
        break;
    }
    return 0xFFECECECu;
}

// Shared area of two rectangles, 0 when they merely touch. Two 1920x1080 frames at x 0 and x 1910
// share min(1920, 3830) - 1910 = 10 columns, so 10 * 1080 = 10800.
double overlap(const Rect& a, const Rect& b)
{
    const double width = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double height = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? width * height : 0;
}

// Draws into the shm buffer, in buffer pixels (view points times the scale). Every colour is
// opaque, so source-over and copy paint the same; clear puts the panel colour back.
//
// A fresh buffer already holds the panel colour everywhere; fills of that colour over it are
// left out until something else is drawn, so a new cover touches none of its pages.
class ShmGraphics final : public platform::Graphics {
public:
    ShmGraphics(ShmBuffer& buffer, std::int32_t scale, std::uint32_t background, bool fresh)
        : buffer_(buffer), scale_(scale), background_(background), fresh_(fresh)
    {
    }

    void setFill(platform::Color color) override { fill_ = pixelOf(color); }

    void fillRect(const Rect& rect, platform::CompositingOperation operation) override
    {
        if (rect.isEmpty()) {
            return;
        }
        const std::uint32_t pixel = operation == platform::CompositingOperation::clear ? background_ : fill_;
        if (fresh_ && pixel == background_) {
            return;
        }
        fresh_ = false;
        // Edges round outwards so that a partly covered pixel is painted whole. At scale 2, x
        // 10.25 and width 5.5 span 20.5 to 31.5, which becomes 20 to 32: 12 pixels.
        const auto x = static_cast<std::int32_t>(std::floor(rect.x * scale_));
        const auto y = static_cast<std::int32_t>(std::floor(rect.y * scale_));
        const auto right = static_cast<std::int32_t>(std::ceil((rect.x + rect.width) * scale_));
        const auto bottom = static_cast<std::int32_t>(std::ceil((rect.y + rect.height) * scale_));
        buffer_.fill(x, y, right - x, bottom - y, pixel);
    }

    [[nodiscard]] std::optional<platform::CompositingOperation> currentCompositingOperation() const override
    {
        return platform::CompositingOperation::sourceOver;
    }

private:
    ShmBuffer& buffer_;
    std::int32_t scale_;
    std::uint32_t background_;
    bool fresh_;
    // Unknown until set, like a new graphics context's: black.
    std::uint32_t fill_ = 0xFF000000u;
};

class CollectedCursorRects final : public platform::CursorRects {
public:
    void addCursorRect(const Rect& rect, const platform::Cursor& /*cursor*/) override
    {
        // Every cursor image is empty by contract: each area hides the pointer.
        if (!rect.isEmpty()) {
            areas.push_back(rect);
        }
    }
    std::vector<Rect> areas;
};

WaylandCoverPanel& panelOf(void* data)
{
    return *static_cast<WaylandCoverPanel*>(data);
}

const zwlr_layer_surface_v1_listener layerListener{
    [](void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t width, std::uint32_t height) {
        panelOf(data).configured(serial, width, height);
    },
    [](void* data, zwlr_layer_surface_v1*) { panelOf(data).closedByCompositor(); },
};

} // namespace

std::vector<wl_surface*> CoverContext::shownSurfaces() const
{
    std::vector<wl_surface*> surfaces;
    surfaces.reserve(panels.size());
    for (const WaylandCoverPanel* panel : panels) {
        // A panel can be shown and still have no surface, for instance after its output went away.
        if (panel->isShown() && panel->surface() != nullptr) {
            surfaces.push_back(panel->surface());
        }
    }
    return surfaces;
}

// The covers take the keyboard only when each known output has one. With outputs 40 and 41 and a
// cover on 40 alone, the panels are set to no keyboard, so the user can still type on the open
// screen.
void CoverContext::updateKeyboard()
{
    const auto places = outputs ? outputs() : std::vector<OutputPlace>{};
    std::set<std::uint32_t> covered;
    for (const WaylandCoverPanel* panel : panels) {
        if (panel->isShown() && panel->surface() != nullptr && panel->outputName()) {
            covered.insert(*panel->outputName());
        }
    }
    const bool all =
        !places.empty() && std::all_of(places.begin(), places.end(), [&](const OutputPlace& place) {
            return covered.contains(place.globalName);
        });
    // Copied: the list must not be walked while it could change.
    const std::vector<WaylandCoverPanel*> snapshot = panels;
    for (WaylandCoverPanel* panel : snapshot) {
        panel->setKeyboard(all && panel->isShown());
    }
}

// Registers the panel but creates no surface; that waits for orderFrontRegardless(). The context
// is held weakly, and once it is gone the public methods no longer touch the compositor.
WaylandCoverPanel::WaylandCoverPanel(std::weak_ptr<CoverContext> context,
                                     const platform::PanelSettings& settings,
                                     std::unique_ptr<platform::View> contentView)
    : context_(std::move(context)), settings_(settings), content_(std::move(contentView)),
      frame_(settings.contentRect)
{
    if (content_) {
        content_->setFrame({0, 0, frame_.width, frame_.height});
        resetCursorAreas();
    }
    if (const auto shared = context_.lock()) {
        shared->panels.push_back(this);
    }
}

// The panel leaves the list before updateKeyboard() runs, so the remaining covers give up the
// keyboard if this one's output is now open.
WaylandCoverPanel::~WaylandCoverPanel()
{
    const bool wasShown = shown_;
    destroySurface();
    shown_ = false;
    if (const auto shared = context_.lock()) {
        std::erase(shared->panels, this);
        if (wasShown) {
            shared->updateKeyboard();
            if (shared->coversChanged) {
                shared->coversChanged();
            }
        }
        shared->wayland.flush();
    }
}

// An exact frame match wins at once; otherwise the output with the largest overlap is taken, the
// earlier one on a tie. A frame that touches no output gives nothing.
std::optional<OutputPlace> WaylandCoverPanel::placeFor(const Rect& frame) const
{
    const auto shared = context_.lock();
    if (!shared || !shared->outputs) {
        return std::nullopt;
    }
    std::optional<OutputPlace> best;
    double bestArea = 0;
    for (const OutputPlace& place : shared->outputs()) {
        if (place.frame == frame) {
            return place;
        }
        const double area = overlap(place.frame, frame);
        if (area > bestArea) {
            bestArea = area;
            best = place;
        }
    }
    return best;
}

void WaylandCoverPanel::setFrame(const Rect& frame, bool display)
{
    const bool resized = frame.size() != frame_.size();
    // Stored even while hidden, because orderFrontRegardless() picks the output from it later.
    frame_ = frame;
    if (content_ && resized) {
        content_->setFrame({0, 0, frame.width, frame.height});
        resetCursorAreas();
    }
    const auto shared = context_.lock();
    if (!shared || !shown_) {
        return;
    }
    const auto place = placeFor(frame);
    if (!place) {
        // No output fits, so the surface goes but shown_ stays true: a later setFrame() that finds
        // an output creates it anew.
        destroySurface();
    } else if (!outputName_ || *outputName_ != place->globalName) {
        // A layer surface stays on the output it was made for.
        destroySurface();
        createSurface(*shared, *place);
    } else if (display && buffer_ != nullptr && content_) {
        // The buffer already has content, so this is not a fresh draw and fills of the background
        // colour must really be painted.
        draw(content_->bounds(), false);
        wl_surface_attach(surface_, buffer_->buffer(), 0, 0);
        wl_surface_damage_buffer(surface_, 0, 0, buffer_->width(), buffer_->height());
        wl_surface_commit(surface_);
    }
    shared->updateKeyboard();
    shared->wayland.flush();
}

void WaylandCoverPanel::orderFrontRegardless()
{
    const auto shared = context_.lock();
    if (!shared) {
        return;
    }
    // A shown layer surface is already in front within its layer as far as the protocol says.
    if (!shown_) {
        // Set before the output is looked up: without a matching output the panel still counts as
        // shown and gets its surface from a later setFrame().
        shown_ = true;
        if (const auto place = placeFor(frame_)) {
            createSurface(*shared, *place);
        }
        shared->updateKeyboard();
        if (shared->coversChanged) {
            shared->coversChanged();
        }
    }
    shared->wayland.flush();
}

void WaylandCoverPanel::close()
{
    const auto shared = context_.lock();
    if (!shared || !shown_) {
        return;
    }
    shown_ = false;
    destroySurface();
    // After this the panel can still be shown again, but draw() has no view and just the
    // background appears.
    if (settings_.releasedWhenClosed) {
        content_.reset();
    }
    shared->updateKeyboard();
    if (shared->coversChanged) {
        shared->coversChanged();
    }
    shared->wayland.flush();
}

void WaylandCoverPanel::createSurface(CoverContext& context, const OutputPlace& place)
{
    WaylandConnection& wayland = context.wayland;
    if (wayland.compositor() == nullptr || wayland.layerShell() == nullptr) {
        return;
    }
    outputName_ = place.globalName;
    scale_ = place.scale;
    keyboard_ = false;
    surface_ = wl_compositor_create_surface(wayland.compositor());
    const auto layer = settings_.level > platform::WindowLevel::normal ? ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY
                                                                       : ZWLR_LAYER_SHELL_V1_LAYER_TOP;
    // Made on a queue of its own, so its first configure can be waited for below.
    wl_event_queue* queue = wayland.privateQueue();
    // The new object inherits its queue from the proxy that creates it. Going through a wrapper
    // puts the layer surface on the private queue from birth and leaves the shared shell on its
    // own queue.
    auto* shell = static_cast<zwlr_layer_shell_v1*>(wl_proxy_create_wrapper(wayland.layerShell()));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(shell), queue);
    layerSurface_ = zwlr_layer_shell_v1_get_layer_surface(shell, surface_, place.output, layer,
                                                          settings_.accessibilityLabel.c_str());
    wl_proxy_wrapper_destroy(shell);
    zwlr_layer_surface_v1_add_listener(layerSurface_, &layerListener, this);
    // No size is ever requested, which the protocol allows only when opposite edges are anchored;
    // the compositor then chooses it.
    zwlr_layer_surface_v1_set_anchor(
        layerSurface_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                           ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // -1 stretches the surface over space that bars and the like have reserved.
    zwlr_layer_surface_v1_set_exclusive_zone(layerSurface_, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(layerSurface_,
                                                     ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    if (scale_ > 1) {
        wl_surface_set_buffer_scale(surface_, scale_);
    }
    if (settings_.ignoresMouseEvents) {
        // An empty input region lets the pointer through to whatever lies below. The surface
        // copies the region, so it can be destroyed at once.
        wl_region* empty = wl_compositor_create_region(wayland.compositor());
        wl_surface_set_input_region(surface_, empty);
        wl_region_destroy(empty);
    }
    wayland.setSurfaceInput(surface_, this);
    // The first commit carries no buffer; the compositor answers with the size. That answer is
    // waited for, and the black buffer committed, before this returns: whatever the caller does
    // next (slow DDC transfers), the screen is black already.
    wl_surface_commit(surface_);
    wayland.roundtrip(queue);
    // A closed event during the roundtrip runs destroySurface() and leaves this null. Otherwise
    // the object moves to the default queue, or later configure and closed events would wait on a
    // queue the main loop does not dispatch.
    if (layerSurface_ != nullptr) {
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(layerSurface_), nullptr);
    }
}

// Input is unregistered first, and the layer surface goes before the wl_surface it gives a role
// to. May be called with nothing to destroy. shown_ is left alone, since callers differ in whether
// the panel still counts as shown.
void WaylandCoverPanel::destroySurface()
{
    const auto shared = context_.lock();
    if (shared && surface_ != nullptr) {
        shared->wayland.clearSurfaceInput(surface_);
    }
    if (layerSurface_ != nullptr) {
        zwlr_layer_surface_v1_destroy(layerSurface_);
        layerSurface_ = nullptr;
    }
    if (surface_ != nullptr) {
        wl_surface_destroy(surface_);
        surface_ = nullptr;
    }
    buffer_.reset();
    outputName_.reset();
    keyboard_ = false;
    pointer_ = nullptr;
    cursorHidden_ = false;
}

// Interactivity is pending state that takes effect with the commit. Nothing is flushed here; the
// callers of updateKeyboard() do that after the whole round.
void WaylandCoverPanel::setKeyboard(bool exclusive)
{
    if (layerSurface_ == nullptr || exclusive == keyboard_) {
        return;
    }
    keyboard_ = exclusive;
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        layerSurface_, exclusive ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE
                                 : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    wl_surface_commit(surface_);
}

void WaylandCoverPanel::configured(std::uint32_t serial, std::uint32_t width, std::uint32_t height)
{
    const auto shared = context_.lock();
    if (!shared || layerSurface_ == nullptr) {
        return;
    }
    // Must come before the commit that answers this configure.
    zwlr_layer_surface_v1_ack_configure(layerSurface_, serial);
    // Anchored to all edges, so the compositor always gives the size; the frame is a fallback.
    const auto logicalWidth =
        static_cast<std::int32_t>(width != 0 ? width : static_cast<std::uint32_t>(frame_.width));
    const auto logicalHeight =
        static_cast<std::int32_t>(height != 0 ? height : static_cast<std::uint32_t>(frame_.height));
    // The compositor speaks in logical units: 1920x1080 at scale 2 needs a 3840x2160 buffer. If
    // the size is unchanged, the buffer is attached again without redrawing.
    const std::int32_t pixelWidth = logicalWidth * scale_;
    const std::int32_t pixelHeight = logicalHeight * scale_;
    if (!buffer_ || buffer_->width() != pixelWidth || buffer_->height() != pixelHeight) {
        buffer_ =
            ShmBuffer::create(shared->wayland.shm(), pixelWidth, pixelHeight, ShmBuffer::Format::xrgb8888);
        // Without memory the acknowledgement is still committed, and the next configure tries
        // again because buffer_ is null.
        if (!buffer_) {
            wl_surface_commit(surface_);
            return;
        }
        const std::uint32_t background = pixelOf(settings_.backgroundColor);
        // Zero pages are already black.
        if (background != 0xFF000000u) {
            buffer_->fill(0, 0, pixelWidth, pixelHeight, background);
        }
        if (content_) {
            // The buffer holds the background everywhere by now, which is what lets the draw count
            // as fresh.
            draw(content_->bounds(), true);
        }
    }
    wl_surface_attach(surface_, buffer_->buffer(), 0, 0);
    wl_surface_damage_buffer(surface_, 0, 0, pixelWidth, pixelHeight);
    wl_surface_commit(surface_);
    shared->wayland.flush();
}

void WaylandCoverPanel::closedByCompositor()
{
    // Its output went away; the model's next apply closes or replaces the panel.
    const auto shared = context_.lock();
    // shown_ stays true, so a later setFrame() with a matching output brings the surface back.
    destroySurface();
    if (shared) {
        shared->updateKeyboard();
        if (shared->coversChanged) {
            shared->coversChanged();
        }
        shared->wayland.flush();
    }
}

void WaylandCoverPanel::draw(const Rect& dirty, bool fresh)
{
    if (!buffer_ || !content_) {
        return;
    }
    ShmGraphics graphics(*buffer_, scale_, pixelOf(settings_.backgroundColor), fresh);
    content_->drawRect(dirty, graphics);
}

// Needs a view; both callers check for one. The areas depend on the view's size, so they are
// collected again after each resize.
void WaylandCoverPanel::resetCursorAreas()
{
    CollectedCursorRects rects;
    content_->resetCursorRects(rects);
    hiddenCursorAreas_ = std::move(rects.areas);
}

void WaylandCoverPanel::updateCursor(double x, double y)
{
    const bool hide =
        std::any_of(hiddenCursorAreas_.begin(), hiddenCursorAreas_.end(), [x, y](const Rect& area) {
            return area.contains({x, y});
        });
    // Outside the areas the compositor's cursor stays as it was: Wayland has no default to ask for.
    if (hide && !cursorHidden_ && pointer_ != nullptr) {
        // A null surface hides the cursor, and the serial must be that of the latest enter.
        // cursorHidden_ limits this to one request per enter; leaving an area does not bring the
        // cursor back.
        wl_pointer_set_cursor(pointer_, enterSerial_, nullptr, 0, 0);
        cursorHidden_ = true;
        if (const auto shared = context_.lock()) {
            shared->wayland.flush();
        }
    }
}

void WaylandCoverPanel::pointerEntered(wl_pointer* pointer, std::uint32_t serial, double x, double y)
{
    pointer_ = pointer;
    enterSerial_ = serial;
    // Each enter needs the cursor set anew, so what was hidden on the last visit no longer counts.
    cursorHidden_ = false;
    updateCursor(x, y);
}

void WaylandCoverPanel::pointerMoved(double x, double y)
{
    updateCursor(x, y);
}

void WaylandCoverPanel::pointerButton(std::uint32_t button, bool pressed)
{
    if (!content_) {
        return;
    }
    using platform::EventType;
    // Buttons other than left and right share one type: 0x112 pressed becomes otherMouseDown.
    EventType type = pressed ? EventType::otherMouseDown : EventType::otherMouseUp;
    if (button == buttonLeft) {
        type = pressed ? EventType::leftMouseDown : EventType::leftMouseUp;
    } else if (button == buttonRight) {
        type = pressed ? EventType::rightMouseDown : EventType::rightMouseUp;
    }
    // Delivered to our surface, so nothing below sees it whatever the view answers.
    static_cast<void>(content_->handleEvent(type));
}

void WaylandCoverPanel::pointerScrolled()
{
    if (content_) {
        static_cast<void>(content_->handleEvent(platform::EventType::scrollWheel));
    }
}

} // namespace lumerest::wayland
