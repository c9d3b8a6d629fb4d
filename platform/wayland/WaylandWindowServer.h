#pragma once

#include "platform/DisplayServer.h"
#include "platform/WindowServer.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandCoverPanel.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_output;
struct zxdg_output_v1;
struct wl_surface;
struct zwlr_layer_surface_v1;

namespace lumerest::wayland {

// The screens are the compositor's wl_output globals in the order it announced them, each
// with the logical position and size xdg-output gives. A screen's identifier comes from its
// connector name (the same in every run); its name is the EDID monitor name the lookup hook
// finds for that connector, else the compositor's description, else the connector; it is
// built in when the connector is eDP, LVDS or DSI. The main screen is the first; its visible
// frame has the size a layer surface that moves aside for panels is configured with. Panels
// are WaylandCoverPanel layer surfaces. Main thread only.
class WaylandWindowServer final : public platform::WindowServer {
public:
    using EdidLookup = platform::DisplayServer::EdidLookup;

    // `wayland` must outlive the server.
    explicit WaylandWindowServer(WaylandConnection& wayland);
    WaylandWindowServer(const WaylandWindowServer&) = delete;
    WaylandWindowServer& operator=(const WaylandWindowServer&) = delete;
    ~WaylandWindowServer() override;

    [[nodiscard]] std::vector<platform::Screen> screens() const override;
    [[nodiscard]] bool isBuiltIn(DisplayID display) const override;
    // The size comes from the compositor; Wayland tells no client where panels are, so the
    // area keeps the output's top-left corner.
    [[nodiscard]] std::optional<platform::Rect> mainScreenVisibleFrame() const override;
    [[nodiscard]] std::unique_ptr<platform::Panel>
    createPanel(const platform::PanelSettings& settings,
                std::unique_ptr<platform::View> contentView) override;

    void setEdidLookup(EdidLookup lookup);
    // Runs in a later turn after outputs came, went or changed, or the usable area changed;
    // changes that arrive together run it once. An empty function removes it.
    void setChangeObserver(std::function<void()> observer);
    // The connector of a screen with the EDID the lookup finds; empty for unknown identifiers.
    [[nodiscard]] std::vector<platform::DisplayServer::Connector> connectorsOf(DisplayID display) const;
    // Runs after a cover went on or off screen (the idle inhibitor follows the covers).
    void setCoversChanged(std::function<void()> observer);
    // The surfaces of the covers on screen, oldest first.
    [[nodiscard]] std::vector<wl_surface*> coverSurfaces() const;

    // --- what the listeners call ---
    struct Output {
        WaylandWindowServer* server = nullptr;
        std::uint32_t globalName = 0;
        wl_output* output = nullptr;
        zxdg_output_v1* xdgOutput = nullptr;
        std::string name;
        std::string description;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t modeWidth = 0;
        std::int32_t modeHeight = 0;
        std::int32_t scale = 1;
        std::optional<platform::Rect> logical;
        bool done = false;
        DisplayID id = 0;
        // What the change observer last heard of it (name and description joined).
        std::optional<platform::Screen> announced;
    };
    void outputChanged(Output& output);
    void probeConfigured(std::uint32_t serial, std::uint32_t width, std::uint32_t height);

private:
    void addOutput(const WaylandConnection::OutputGlobal& global);
    void removeOutput(std::uint32_t globalName);
    void attachXdgOutput(Output& output);
    [[nodiscard]] bool isReady(const Output& output) const;
    [[nodiscard]] platform::Rect frameOf(const Output& output) const;
    [[nodiscard]] std::vector<const Output*> readyOutputs() const;
    void assignIdentifier(Output& output);
    void updateProbe();
    void destroyProbe();
    void changed();

    WaylandConnection& wayland_;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::shared_ptr<CoverContext> covers_;
    EdidLookup edidLookup_;
    std::function<void()> changeObserver_;
    bool changePending_ = false;
    // The usable-area probe on the main output.
    wl_surface* probeSurface_ = nullptr;
    zwlr_layer_surface_v1* probeLayer_ = nullptr;
    std::uint32_t probeOutput_ = 0;
    std::optional<platform::Size> usableSize_;
    std::shared_ptr<WaylandWindowServer*> self_ = std::make_shared<WaylandWindowServer*>(this);
};

} // namespace lumerest::wayland
