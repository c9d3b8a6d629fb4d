#include "Lumerest/DisplayController.h"

#include "Lumerest/BlackoutView.h"

#include <utility>

namespace lumerest {

namespace {

// Names only the keys that reach us: a key the desktop swallows would leave the user stuck.
std::string coverAccessibilityLabel(const platform::PlatformWords& words, WorkingRestoreKeys keys)
{
    if (keys.restore && keys.backup) {
        return "Blacked-out display. Press " + words.restoreKeysSpoken() + ", or " +
               words.backupKeysSpoken() + ", to restore all displays.";
    }
    if (keys.restore || keys.backup) {
        return "Blacked-out display. Press " +
               (keys.restore ? words.restoreKeysSpoken() : words.backupKeysSpoken()) +
               " to restore all displays.";
    }
    return "Blacked-out display. Run “lumerest restore” to restore all displays.";
}

} // namespace

DisplayController::DisplayController(platform::WindowServer& windowServer,
                                     const platform::PlatformWords& words,
                                     std::function<WorkingRestoreKeys()> workingKeys)
    : windowServer_(windowServer), words_(words), workingKeys_(std::move(workingKeys))
{
}

DisplayController::~DisplayController()
{
    removeAll();
}

std::vector<DisplayInfo> DisplayController::connectedDisplays(const platform::WindowServer& windowServer)
{
    std::vector<DisplayInfo> displays;
    for (const platform::Screen& screen : windowServer.screens()) {
        if (!screen.identifier) {
            continue;
        }
        const DisplayID id = *screen.identifier;
        displays.push_back({id, screen.localizedName, windowServer.isBuiltIn(id)});
    }
    return displays;
}

std::vector<DisplayInfo> DisplayController::connectedDisplays() const
{
    return connectedDisplays(windowServer_);
}

void DisplayController::apply(const DisplaySet& displays)
{
    // One reading of the screens for the whole call, so every step sees the same arrangement.
    const std::vector<platform::Screen> screens = windowServer_.screens();

    DisplaySet targets;
    for (const platform::Screen& screen : screens) {
        if (screen.identifier && displays.contains(*screen.identifier)) {
            targets.insert(*screen.identifier);
        }
    }

    for (auto it = panels_.begin(); it != panels_.end();) {
        if (targets.contains(it->first)) {
            ++it;
            continue;
        }
        std::unique_ptr<platform::Panel> panel = std::move(it->second);
        it = panels_.erase(it);
        panel->close();
    }

    // Re-framing and re-raising the covers that stay is how they follow resolution and
    // arrangement changes; screen order is the raising order.
    for (const platform::Screen& screen : screens) {
        if (!screen.identifier || !targets.contains(*screen.identifier)) {
            continue;
        }
        std::unique_ptr<platform::Panel>& panel = panels_[*screen.identifier];
        if (!panel) {
            panel = makeCoverPanel(screen.frame);
        }
        panel->setFrame(screen.frame, true);
        panel->orderFrontRegardless();
    }
    // Every cover up before the caller moves on to dimming.
    windowServer_.commitPanels();
}

void DisplayController::removeAll()
{
    for (auto& [id, panel] : panels_) {
        panel->close();
    }
    panels_.clear();
}

std::unique_ptr<platform::Panel> DisplayController::makeCoverPanel(const platform::Rect& frame)
{
    using platform::CollectionBehavior;
    const platform::PanelSettings settings{
        .contentRect = frame,
        .styleMask = platform::StyleMask::nonactivatingPanel,
        .backing = platform::BackingStore::buffered,
        .defer = false,
        .backgroundColor = platform::Color::black,
        .opaque = true,
        .hasShadow = false,
        // The map owns the panel; closing must leave it to the map to destroy.
        .releasedWhenClosed = false,
        // Covers stay while another application is active.
        .hidesOnDeactivate = false,
        .animationBehavior = platform::AnimationBehavior::none,
        .level = platform::WindowLevel::screenSaver,
        .collectionBehavior = CollectionBehavior::canJoinAllSpaces | CollectionBehavior::stationary |
                              CollectionBehavior::ignoresCycle | CollectionBehavior::fullScreenAuxiliary,
        // The cover receives the mouse so that its view can swallow it.
        .ignoresMouseEvents = false,
        .accessibilityLabel =
            coverAccessibilityLabel(words_, workingKeys_ ? workingKeys_() : WorkingRestoreKeys{}),
    };
    return windowServer_.createPanel(
        settings, std::make_unique<BlackoutView>(platform::Rect{0, 0, frame.width, frame.height}));
}

} // namespace lumerest
