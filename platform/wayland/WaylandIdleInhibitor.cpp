/*
 * Keeps the display from idling by attaching one Wayland idle inhibitor to a suitable surface for
 * as long as at least one hold is counted. The first hold and each change of covers go through
 * place(), which picks a cover if there is one and otherwise builds a one-pixel layer surface.
 * That surface is shown in two steps: createOwnSurface() commits it without a buffer, and
 * ownConfigured() attaches the pixel once the compositor answers. inhibitedSurface_ records where
 * the inhibitor sits, and both moving and teardown decide by it.
 */
#include "platform/wayland/WaylandIdleInhibitor.h"

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "platform/wayland/LayerShell.h"

#include <wayland-client.h>

#include <algorithm>

namespace lumerest::wayland {

namespace {

// The data pointer is the inhibitor object itself, which stays valid because its destructor
// destroys the layer surface. The configured width and height are ignored, as the buffer is 1 by 1
// in any case.
const zwlr_layer_surface_v1_listener ownListener{
    [](void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t, std::uint32_t) {
        static_cast<WaylandIdleInhibitor*>(data)->ownConfigured(serial);
    },
    [](void* data, zwlr_layer_surface_v1*) { static_cast<WaylandIdleInhibitor*>(data)->ownClosed(); },
};

} // namespace

WaylandIdleInhibitor::WaylandIdleInhibitor(WaylandConnection& wayland,
                                           std::function<std::vector<wl_surface*>()> coverSurfaces)
    : wayland_(wayland), coverSurfaces_(std::move(coverSurfaces))
{
}

// Tears down whatever the hold count is. The flush sends the destroy requests, which would
// otherwise wait in the client's buffer.
WaylandIdleInhibitor::~WaylandIdleInhibitor()
{
    stopInhibiting();
    destroyOwnSurface();
    wayland_.flush();
}

// A hold that returns false is not counted and must not be paired with release(), which would end
// someone else's hold.
bool WaylandIdleInhibitor::hold()
{
    if (wayland_.idleInhibitManager() == nullptr || wayland_.compositor() == nullptr || wayland_.isLost()) {
        return false;
    }
    ++holds_;
    if (holds_ == 1) {
        place();
    }
    return true;
}

std::string WaylandIdleInhibitor::unavailableReason() const
{
    if (wayland_.isLost()) {
        return "the connection to the compositor broke";
    }
    if (wayland_.idleInhibitManager() == nullptr) {
        return "the compositor offers no idle inhibitor (zwp_idle_inhibit_manager_v1)";
    }
    return {};
}

// Two holds and one release go 2 to 1 and leave the inhibitor in place; the next release reaches 0
// and removes it. A release at 0 is ignored, so the count never goes negative.
void WaylandIdleInhibitor::release()
{
    if (holds_ == 0) {
        return;
    }
    --holds_;
    if (holds_ == 0) {
        stopInhibiting();
        destroyOwnSurface();
        wayland_.flush();
    }
}

void WaylandIdleInhibitor::coversChanged()
{
    if (holds_ > 0) {
        place();
    }
}

void WaylandIdleInhibitor::place()
{
    const std::vector<wl_surface*> covers = coverSurfaces_ ? coverSurfaces_() : std::vector<wl_surface*>{};
    if (!covers.empty()) {
        // If the inhibitor already sits on a cover that is still up, it stays there, even when
        // that is not the oldest one.
        if (std::find(covers.begin(), covers.end(), inhibitedSurface_) == covers.end()) {
            // The new inhibitor first, so idle is never let go in between.
            zwp_idle_inhibitor_v1* old = inhibitor_;
            inhibitor_ = nullptr;
            inhibit(covers.front());
            if (old != nullptr) {
                zwp_idle_inhibitor_v1_destroy(old);
            }
        }
        // Has to follow the move: destroyOwnSurface() stops the inhibitor if it is still on our
        // own surface, which would leave a gap.
        destroyOwnSurface();
    } else if (inhibitedSurface_ == nullptr || inhibitedSurface_ != ownSurface_) {
        // The null test in the condition is needed because before the first placement both
        // pointers are null and would compare equal.
        createOwnSurface();
        zwp_idle_inhibitor_v1* old = inhibitor_;
        inhibitor_ = nullptr;
        inhibit(ownSurface_);
        if (old != nullptr) {
            zwp_idle_inhibitor_v1_destroy(old);
        }
    }
    wayland_.flush();
}

// Overwrites inhibitor_ without destroying it, so the caller must have set the old one aside
// first, as place() does.
void WaylandIdleInhibitor::inhibit(wl_surface* surface)
{
    inhibitedSurface_ = surface;
    if (surface != nullptr) {
        inhibitor_ = zwp_idle_inhibit_manager_v1_create_inhibitor(wayland_.idleInhibitManager(), surface);
    }
}

void WaylandIdleInhibitor::stopInhibiting()
{
    if (inhibitor_ != nullptr) {
        zwp_idle_inhibitor_v1_destroy(inhibitor_);
        inhibitor_ = nullptr;
    }
    inhibitedSurface_ = nullptr;
}

void WaylandIdleInhibitor::createOwnSurface()
{
    if (ownSurface_ != nullptr) {
        return;
    }
    ownSurface_ = wl_compositor_create_surface(wayland_.compositor());
    wl_region* empty = wl_compositor_create_region(wayland_.compositor());
    // A surface accepts input everywhere by default, and the empty region turns that off. The
    // compositor copies the region, so it can be destroyed at once.
    wl_surface_set_input_region(ownSurface_, empty);
    wl_region_destroy(empty);
    if (wayland_.layerShell() == nullptr) {
        // A surface without a role is never shown; some compositors still honour it.
        return;
    }
    // The null output leaves the choice of screen to the compositor.
    ownLayer_ =
        zwlr_layer_shell_v1_get_layer_surface(wayland_.layerShell(), ownSurface_, nullptr,
                                              ZWLR_LAYER_SHELL_V1_LAYER_BACKGROUND, "lumerest-keep-awake");
    zwlr_layer_surface_v1_add_listener(ownLayer_, &ownListener, this);
    zwlr_layer_surface_v1_set_size(ownLayer_, 1, 1);
    zwlr_layer_surface_v1_set_anchor(ownLayer_,
                                     ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // With -1 the surface reserves no space and is not pushed aside by panels that do.
    zwlr_layer_surface_v1_set_exclusive_zone(ownLayer_, -1);
    // The layer shell protocol wants this first commit without a buffer. The compositor answers
    // with a configure event, and the pixel may be attached after that.
    wl_surface_commit(ownSurface_);
}

void WaylandIdleInhibitor::ownConfigured(std::uint32_t serial)
{
    if (ownLayer_ == nullptr) {
        return;
    }
    // The acknowledgement must come before the commit below that it applies to. Later configure
    // events reuse the same buffer.
    zwlr_layer_surface_v1_ack_configure(ownLayer_, serial);
    if (!ownBuffer_) {
        // One transparent pixel: shown, so the inhibitor counts, and seen by nobody.
        ownBuffer_ = ShmBuffer::create(wayland_.shm(), 1, 1, ShmBuffer::Format::argb8888);
    }
    if (ownBuffer_) {
        wl_surface_attach(ownSurface_, ownBuffer_->buffer(), 0, 0);
        wl_surface_damage_buffer(ownSurface_, 0, 0, 1, 1);
        ownShown_ = true;
    }
    wl_surface_commit(ownSurface_);
    wayland_.flush();
}

void WaylandIdleInhibitor::ownClosed()
{
    // Its output went away: a new one lands on another. One closed before it was ever shown
    // (no output at all) waits for the next change of covers, so the two never loop.
    const bool wasShown = ownShown_;
    // This clears ownShown_, hence the copy taken above. It also clears inhibitedSurface_ if the
    // inhibitor was here, so place() sees that a new surface is needed.
    destroyOwnSurface();
    if (holds_ > 0 && wasShown) {
        place();
    }
    wayland_.flush();
}

// Goes from dependent to base: the inhibitor, the layer role, the surface, then its buffer. An
// inhibitor that sits on a cover is left alone, and parts that were never created are skipped.
void WaylandIdleInhibitor::destroyOwnSurface()
{
    if (ownSurface_ != nullptr && inhibitedSurface_ == ownSurface_) {
        stopInhibiting();
    }
    if (ownLayer_ != nullptr) {
        zwlr_layer_surface_v1_destroy(ownLayer_);
        ownLayer_ = nullptr;
    }
    if (ownSurface_ != nullptr) {
        wl_surface_destroy(ownSurface_);
        ownSurface_ = nullptr;
    }
    ownBuffer_.reset();
    ownShown_ = false;
}

} // namespace lumerest::wayland
