#pragma once

#include "platform/WindowServer.h"
#include "platform/wayland/ShmBuffer.h"
#include "platform/wayland/WaylandConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct wl_surface;
struct wl_pointer;
struct zwlr_layer_surface_v1;

namespace lumerest::wayland {

class WaylandCoverPanel;

// One output as the window server knows it, for the panels.
struct OutputPlace {
    std::uint32_t globalName = 0;
    wl_output* output = nullptr;
    platform::Rect frame;
    std::int32_t scale = 1;
};

// What the window server shares with its panels; panels hold it weakly, so one that outlives
// the server does nothing.
struct CoverContext {
    explicit CoverContext(WaylandConnection& connection) : wayland(connection) {}

    WaylandConnection& wayland;
    // The outputs that can be covered now.
    std::function<std::vector<OutputPlace>()> outputs;
    // Every live panel, oldest first.
    std::vector<WaylandCoverPanel*> panels;
    // Runs after a panel went on or off screen.
    std::function<void()> coversChanged;

    // The surfaces of the covers on screen now, oldest first.
    [[nodiscard]] std::vector<wl_surface*> shownSurfaces() const;
    // Gives every shown cover the keyboard when all outputs are covered, none otherwise.
    void updateKeyboard();
};

// A panel as a layer surface of its output: in the overlay layer when above the normal level
// (else the top layer), anchored to all four edges with exclusive zone -1, named by its
// accessibility label. The compositor's first configure, waited for when the panel is ordered
// front, gets a full-size wl_shm buffer in the panel colour that the content view then draws
// into, so the first frame is complete and committed before orderFrontRegardless returns. The
// content view's cursor areas hide the pointer (every cursor image is empty) the moment it
// enters; buttons and scrolls go to the view and never further. Every call flushes.
class WaylandCoverPanel final : public platform::Panel, private SurfaceInput {
public:
    WaylandCoverPanel(std::weak_ptr<CoverContext> context, const platform::PanelSettings& settings,
                      std::unique_ptr<platform::View> contentView);
    WaylandCoverPanel(const WaylandCoverPanel&) = delete;
    WaylandCoverPanel& operator=(const WaylandCoverPanel&) = delete;
    ~WaylandCoverPanel() override;

    void setFrame(const platform::Rect& frame, bool display) override;
    void orderFrontRegardless() override;
    void close() override;

    [[nodiscard]] bool isShown() const { return shown_; }
    [[nodiscard]] wl_surface* surface() const { return surface_; }
    // The output the panel is on; empty while none matches its frame.
    [[nodiscard]] std::optional<std::uint32_t> outputName() const { return outputName_; }
    // True once a buffer has been committed for the current configure.
    [[nodiscard]] bool hasContent() const { return buffer_ != nullptr; }
    [[nodiscard]] bool hasKeyboard() const { return keyboard_; }

    // --- what the context and the listeners call ---
    void setKeyboard(bool exclusive);
    void configured(std::uint32_t serial, std::uint32_t width, std::uint32_t height);
    void closedByCompositor();

private:
    void pointerEntered(wl_pointer* pointer, std::uint32_t serial, double x, double y) override;
    void pointerMoved(double x, double y) override;
    void pointerButton(std::uint32_t button, bool pressed) override;
    void pointerScrolled() override;

    [[nodiscard]] std::optional<OutputPlace> placeFor(const platform::Rect& frame) const;
    void createSurface(CoverContext& context, const OutputPlace& place);
    void destroySurface();
    void draw(const platform::Rect& dirty, bool fresh);
    void resetCursorAreas();
    void updateCursor(double x, double y);

    std::weak_ptr<CoverContext> context_;
    platform::PanelSettings settings_;
    std::unique_ptr<platform::View> content_;
    platform::Rect frame_;
    std::vector<platform::Rect> hiddenCursorAreas_;
    bool shown_ = false;
    bool keyboard_ = false;
    std::optional<std::uint32_t> outputName_;
    std::int32_t scale_ = 1;
    wl_surface* surface_ = nullptr;
    zwlr_layer_surface_v1* layerSurface_ = nullptr;
    std::unique_ptr<ShmBuffer> buffer_;
    wl_pointer* pointer_ = nullptr;
    std::uint32_t enterSerial_ = 0;
    bool cursorHidden_ = false;
};

} // namespace lumerest::wayland
