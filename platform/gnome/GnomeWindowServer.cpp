/*
 * Numbers mutter's monitors and turns the set of shown panels into cover requests for the shell
 * extension. Panels register through shown() and hidden(), and update() maps their frames to
 * connectors, compares the result with what is covered now, and sends the full set only if
 * something differs. Showing or moving a panel waits for commitPanels(), while closing one updates
 * at once. After the extension drops the covers itself, requests stop until the last panel is
 * closed.
 */
#include "platform/gnome/GnomeWindowServer.h"

#include "ddc/linux/Edid.h"

#include <algorithm>

namespace lumerest::gnome {

std::uint32_t connectorIdentifier(const std::string& name, const std::vector<std::uint32_t>& taken)
{
    std::uint32_t hash = 2166136261u;
    for (const char ch : name) {
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would change the number.
        hash ^= static_cast<unsigned char>(ch);
        hash *= 16777619u;
    }
    std::uint32_t id = hash == 0 ? 1 : hash;
    // A clash moves on to the next free number, so the monitor listed first keeps the plain hash.
    // If 4294967295 is taken, adding one wraps to 0, which is skipped for 1.
    while (std::find(taken.begin(), taken.end(), id) != taken.end()) {
        ++id;
        if (id == 0) {
            id = 1;
        }
    }
    return id;
}

GnomeWindowServer::GnomeWindowServer(MutterDisplayConfig& display, ShellExtensionClient& shell)
    : display_(display), shell_(shell)
{
    renumber();
}

GnomeWindowServer::~GnomeWindowServer()
{
    // Covers are drawn by the shell, so they would not go away just because this object does.
    // After coversTakenDown() the list is empty and nothing is sent.
    if (!covered_.empty()) {
        static_cast<void>(shell_.uncover());
    }
}

void GnomeWindowServer::renumber()
{
    numbered_.clear();
    std::vector<std::uint32_t> taken;
    for (const auto& monitor : display_.monitors()) {
        const DisplayID id = connectorIdentifier(monitor.connector, taken);
        taken.push_back(id);
        numbered_.push_back({monitor, id});
    }
}

std::vector<platform::Screen> GnomeWindowServer::screens() const
{
    std::vector<platform::Screen> result;
    for (const auto& [monitor, id] : numbered_) {
        // The name falls back in steps: the EDID's monitor name, then mutter's display name, then
        // the connector.
        std::string name = monitor.displayName.empty() ? monitor.connector : monitor.displayName;
        if (const auto edid = edidLookup_ ? edidLookup_(monitor.connector) : std::nullopt) {
            if (const auto parsed = ddc::linuxlayer::parseEdid(*edid); parsed && !parsed->monitorName.empty()) {
                name = parsed->monitorName;
            }
        }
        result.push_back({id, std::move(name), monitor.frame});
    }
    return result;
}

bool GnomeWindowServer::isBuiltIn(DisplayID display) const
{
    return std::any_of(numbered_.begin(), numbered_.end(),
                       [&](const Numbered& n) { return n.id == display && n.monitor.builtIn; });
}

std::optional<platform::Rect> GnomeWindowServer::mainScreenVisibleFrame() const
{
    if (numbered_.empty()) {
        return std::nullopt;
    }
    return numbered_.front().monitor.frame;
}

std::optional<std::string> GnomeWindowServer::connectorOf(DisplayID display) const
{
    for (const auto& [monitor, id] : numbered_) {
        if (id == display) {
            return monitor.connector;
        }
    }
    return std::nullopt;
}

std::unique_ptr<platform::Panel> GnomeWindowServer::createPanel(const platform::PanelSettings& settings,
                                                                std::unique_ptr<platform::View> contentView)
{
    return std::make_unique<GnomeCoverPanel>(self_, settings, std::move(contentView));
}

std::optional<std::string> GnomeWindowServer::connectorFor(const platform::Rect& frame) const
{
    for (const auto& numbered : numbered_) {
        if (numbered.monitor.frame == frame) {
            return numbered.monitor.connector;
        }
    }
    // A frame that is no monitor's own belongs to the monitor under its centre.
    const double x = frame.x + frame.width / 2;
    const double y = frame.y + frame.height / 2;
    for (const auto& numbered : numbered_) {
        const auto& f = numbered.monitor.frame;
        // Right and bottom edges are excluded, so a centre on a shared border matches one monitor.
        // With two 1920x1080 monitors side by side, a frame of that size at x = 960 has its centre
        // at x = 1920 and goes to the right one.
        if (x >= f.x && y >= f.y && x < f.x + f.width && y < f.y + f.height) {
            return numbered.monitor.connector;
        }
    }
    return std::nullopt;
}

void GnomeWindowServer::shown(GnomeCoverPanel* panel)
{
    // A panel that is moved or ordered front again comes through here too, so it is added only
    // once.
    if (std::find(panels_.begin(), panels_.end(), panel) == panels_.end()) {
        panels_.push_back(panel);
    }
    pending_ = true;
}

void GnomeWindowServer::commitPanels()
{
    if (pending_) {
        update();
    }
}

void GnomeWindowServer::hidden(GnomeCoverPanel* panel)
{
    const auto found = std::find(panels_.begin(), panels_.end(), panel);
    if (found == panels_.end()) {
        return;
    }
    panels_.erase(found);
    // This sends the whole current set, so panels shown but not yet committed go out with it.
    update();
}

void GnomeWindowServer::coversTakenDown()
{
    covered_.clear();
    takesInput_ = false;
    // With panels still up, update() must stay quiet, or closing one of two would ask the
    // extension to cover the other again.
    takenDown_ = !panels_.empty();
}

void GnomeWindowServer::update()
{
    pending_ = false;
    if (takenDown_) {
        // Suppression ends with the last panel. With two up, the first close keeps it on and the
        // second clears it, both without a request; a panel shown after that is sent as usual.
        takenDown_ = !panels_.empty();
        return;
    }
    std::vector<std::string> connectors;
    for (const GnomeCoverPanel* panel : panels_) {
        // Two panels on one monitor count once. The size comparison below relies on this: on a
        // two-monitor desktop they give one connector, so the keyboard is not taken.
        if (const auto connector = connectorFor(panel->frame());
            connector && std::find(connectors.begin(), connectors.end(), *connector) == connectors.end()) {
            connectors.push_back(*connector);
        }
    }
    // The keyboard only when nothing is left uncovered to type into.
    const bool takeInput = !connectors.empty() && connectors.size() == numbered_.size();
    if (connectors == covered_ && takeInput == takesInput_) {
        return;
    }
    const auto problem = connectors.empty() ? shell_.uncover() : shell_.cover(connectors, takeInput);
    if (problem) {
        // Nothing counts as covered after a failure, so a later update with panels still up asks
        // again instead of seeing no change.
        covered_.clear();
        takesInput_ = false;
        if (!connectors.empty() && coverFailed_) {
            coverFailed_(*problem);
        }
        return;
    }
    covered_ = std::move(connectors);
    takesInput_ = takeInput;
}

// The weak pointer lets a panel outlive its server: once the server is gone, lock() fails and the
// panel only updates its own state.
GnomeCoverPanel::GnomeCoverPanel(std::weak_ptr<GnomeWindowServer*> server,
                                 const platform::PanelSettings& settings,
                                 std::unique_ptr<platform::View> contentView)
    : server_(std::move(server)), frame_(settings.contentRect), view_(std::move(contentView))
{
}

GnomeCoverPanel::~GnomeCoverPanel()
{
    // The server keeps bare panel pointers, so a shown panel has to be taken off its list before
    // it is destroyed.
    close();
}

void GnomeCoverPanel::setFrame(const platform::Rect& frame, bool /*display*/)
{
    frame_ = frame;
    if (view_) {
        // The view is placed in the panel's own coordinates, so it gets the new size but stays at
        // 0, 0.
        view_->setFrame({0, 0, frame.width, frame.height});
    }
    if (shown_) {
        if (const auto server = server_.lock()) {
            (*server)->shown(this);
        }
    }
}

void GnomeCoverPanel::orderFrontRegardless()
{
    shown_ = true;
    if (const auto server = server_.lock()) {
        (*server)->shown(this);
    }
}

void GnomeCoverPanel::close()
{
    // Makes a second close harmless, including the destructor's after an explicit one, and skips
    // the server for a panel that was never shown.
    if (!shown_) {
        return;
    }
    shown_ = false;
    if (const auto server = server_.lock()) {
        (*server)->hidden(this);
    }
}

} // namespace lumerest::gnome
