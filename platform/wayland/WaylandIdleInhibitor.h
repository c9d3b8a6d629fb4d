#pragma once

#include "platform/DisplayIdleInhibitor.h"
#include "platform/wayland/ShmBuffer.h"
#include "platform/wayland/WaylandConnection.h"

#include <functional>
#include <memory>
#include <vector>

struct wl_surface;
struct zwlr_layer_surface_v1;
struct zwp_idle_inhibitor_v1;

namespace lumerest::wayland {

// Holds idle off with a zwp_idle_inhibitor_v1. The protocol lets a compositor honour an
// inhibitor only while its surface is visible, so it sits on a cover while one is up;
// otherwise on a surface of our own that is shown: one transparent pixel in the background
// layer of the compositor's choice of output, which takes no input. Holds nest; the inhibitor
// moves when the covers change.
class WaylandIdleInhibitor final : public platform::DisplayIdleInhibitor {
public:
    // `coverSurfaces` gives the covers on screen now, oldest first. `wayland` must outlive it.
    WaylandIdleInhibitor(WaylandConnection& wayland, std::function<std::vector<wl_surface*>()> coverSurfaces);
    WaylandIdleInhibitor(const WaylandIdleInhibitor&) = delete;
    WaylandIdleInhibitor& operator=(const WaylandIdleInhibitor&) = delete;
    ~WaylandIdleInhibitor() override;

    // False when the compositor offers no idle inhibition or the connection is gone.
    [[nodiscard]] bool hold() override;
    void release() override;
    [[nodiscard]] std::string unavailableReason() const override;

    // Call after covers went on or off screen.
    void coversChanged();

    [[nodiscard]] int holds() const { return holds_; }
    // The surface the inhibitor is on now; null while nothing is held.
    [[nodiscard]] wl_surface* inhibitedSurface() const { return inhibitedSurface_; }
    // Whether our own small surface exists now, and which it is.
    [[nodiscard]] bool hasOwnSurface() const { return ownSurface_ != nullptr; }
    [[nodiscard]] wl_surface* ownSurface() const { return ownSurface_; }

    // --- what the listener calls ---
    void ownConfigured(std::uint32_t serial);
    void ownClosed();

private:
    void place();
    void createOwnSurface();
    void destroyOwnSurface();
    void inhibit(wl_surface* surface);
    void stopInhibiting();

    WaylandConnection& wayland_;
    std::function<std::vector<wl_surface*>()> coverSurfaces_;
    int holds_ = 0;
    zwp_idle_inhibitor_v1* inhibitor_ = nullptr;
    wl_surface* inhibitedSurface_ = nullptr;
    wl_surface* ownSurface_ = nullptr;
    zwlr_layer_surface_v1* ownLayer_ = nullptr;
    std::unique_ptr<ShmBuffer> ownBuffer_;
    bool ownShown_ = false;
};

} // namespace lumerest::wayland
