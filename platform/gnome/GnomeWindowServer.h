#pragma once

#include "platform/DisplayServer.h"
#include "platform/WindowServer.h"
#include "platform/gnome/MutterDisplayConfig.h"
#include "platform/gnome/ShellExtensionClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::gnome {

class GnomeCoverPanel;

// The number a monitor on connector `name` goes by: the same in every run (FNV-1a of the name,
// as the Wayland backend numbers outputs), never 0, and not one of `taken`.
[[nodiscard]] std::uint32_t connectorIdentifier(const std::string& name,
                                                const std::vector<std::uint32_t>& taken);

// The screens are mutter's monitors (the primary first), each numbered by its connector and
// named as mutter names it. Panels are covers the shell extension draws: every panel on
// screen is one monitor's cover, and the extension is told the whole set at each change, with
// the keyboard held while every monitor is covered. Shown panels wait for commitPanels(), so
// that a blackout of several monitors costs one painted frame; a closed one goes at once. A
// panel's frame picks its monitor. Main thread only.
class GnomeWindowServer final : public platform::WindowServer {
public:
    // `display` and `shell` must outlive the server.
    GnomeWindowServer(MutterDisplayConfig& display, ShellExtensionClient& shell);
    GnomeWindowServer(const GnomeWindowServer&) = delete;
    GnomeWindowServer& operator=(const GnomeWindowServer&) = delete;
    ~GnomeWindowServer() override;

    [[nodiscard]] std::vector<platform::Screen> screens() const override;
    [[nodiscard]] bool isBuiltIn(DisplayID display) const override;
    // mutter tells no client where the top bar is: the primary monitor's whole frame.
    [[nodiscard]] std::optional<platform::Rect> mainScreenVisibleFrame() const override;
    [[nodiscard]] std::unique_ptr<platform::Panel>
    createPanel(const platform::PanelSettings& settings,
                std::unique_ptr<platform::View> contentView) override;
    // Sends the covers shown since the last call in one request, answered once the shell has
    // painted them all.
    void commitPanels() override;

    // The connector of a screen; empty for unknown identifiers.
    [[nodiscard]] std::optional<std::string> connectorOf(DisplayID display) const;
    // Runs when the extension could not put up the covers asked for, with the reason.
    void setCoverFailureHandler(std::function<void(const std::string&)> handler)
    {
        coverFailed_ = std::move(handler);
    }
    // The connectors covered now, in the order the panels went up.
    [[nodiscard]] const std::vector<std::string>& covered() const { return covered_; }
    // Forgets the covers without asking the extension (it took them down itself); the panels
    // still up are left alone until every one is closed.
    void coversTakenDown();
    // Where a monitor's EDID is found by its connector (in sysfs): its monitor name comes first,
    // as on the other backends, since mutter's own name is made from the vendor's.
    void setEdidLookup(platform::DisplayServer::EdidLookup lookup) { edidLookup_ = std::move(lookup); }
    // Numbers the monitors again after the layout changed.
    void renumber();

    // --- what the panels call ---
    void shown(GnomeCoverPanel* panel);
    void hidden(GnomeCoverPanel* panel);

private:
    struct Numbered {
        MutterMonitor monitor;
        DisplayID id = 0;
    };
    [[nodiscard]] std::optional<std::string> connectorFor(const platform::Rect& frame) const;
    void update();

    MutterDisplayConfig& display_;
    ShellExtensionClient& shell_;
    std::vector<Numbered> numbered_;
    platform::DisplayServer::EdidLookup edidLookup_;
    std::vector<GnomeCoverPanel*> panels_;
    std::vector<std::string> covered_;
    bool takesInput_ = false;
    // Panels were shown that the extension has not been asked for yet.
    bool pending_ = false;
    // The extension took the covers down; the panels that were up stay nothing until closed.
    bool takenDown_ = false;
    std::function<void(const std::string&)> coverFailed_;
    std::shared_ptr<GnomeWindowServer*> self_ = std::make_shared<GnomeWindowServer*>(this);
    friend class GnomeCoverPanel;
};

// One cover, drawn by the extension: black, the pointer hidden over it, clicks taken.
class GnomeCoverPanel final : public platform::Panel {
public:
    GnomeCoverPanel(std::weak_ptr<GnomeWindowServer*> server, const platform::PanelSettings& settings,
                    std::unique_ptr<platform::View> contentView);
    GnomeCoverPanel(const GnomeCoverPanel&) = delete;
    GnomeCoverPanel& operator=(const GnomeCoverPanel&) = delete;
    ~GnomeCoverPanel() override;

    void setFrame(const platform::Rect& frame, bool display) override;
    void orderFrontRegardless() override;
    void close() override;

    [[nodiscard]] const platform::Rect& frame() const { return frame_; }
    [[nodiscard]] bool isShown() const { return shown_; }

private:
    std::weak_ptr<GnomeWindowServer*> server_;
    platform::Rect frame_;
    std::unique_ptr<platform::View> view_;
    bool shown_ = false;
};

} // namespace lumerest::gnome
