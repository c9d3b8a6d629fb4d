#pragma once

#include "Lumerest/BlackoutShortcutEditor.h"
#include "Lumerest/MenuBarController.h"
#include "Lumerest/ModelCollaborators.h"
#include "Lumerest/Observable.h"
#include "platform/Geometry.h"
#include "platform/ViewTree.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest {

class AppModel;

namespace platform {
class Application;
class MainLoop;
class Platform;
class Resources;
struct PlatformWords;
} // namespace platform

// The content of the tray popup: a declarative view tree derived afresh from the model at each
// body() (status and displays, settings, keep-awake and login cards, the attention notice, the
// shortcut editor and help), whose controls call the model. Keeps only view state: whether help
// shows, the last measured content height, the notice's disclosure and the shortcut editor's
// state; all of it survives rebuilds and the popup closing. Main thread only; the trees it
// hands out act on it, so it must outlive them.
class MenuPopover {
public:
    // What the popover reaches beyond the model.
    struct Services {
        const platform::PlatformWords& words;
        platform::Resources& resources;
        platform::Application& application;
        platform::MainLoop& mainLoop;
        // The visible frame of the screen the popover opens on (the main screen where the
        // platform cannot tell); empty without a screen.
        std::function<std::optional<platform::Rect>()> mainScreenVisibleFrame;
        // Shows the desktop's settings for programs started at login.
        std::function<void()> openLoginItemsSettings;

        // Words, main loop, visible frame and login-items settings from `platform`.
        [[nodiscard]] static Services of(platform::Platform& platform, platform::Resources& resources,
                                         platform::Application& application);
    };

    // The popup's height before the first measurement, and at most the screen's.
    static constexpr double initialContentHeight = 500;

    // The menu bar's content: one popover on the model the menu bar is made with, made when
    // the menu bar asks for it. The popover lives as long as the content's functions.
    [[nodiscard]] static MenuBarController::ContentMaker contentMaker(Services services);

    // `beforeBlackout` runs just before the popover starts a blackout (it closes the popup).
    MenuPopover(std::shared_ptr<AppModel> model, std::function<void()> beforeBlackout, Services services,
                bool showingHelp = false, double contentHeight = initialContentHeight);
    MenuPopover(const MenuPopover&) = delete;
    MenuPopover& operator=(const MenuPopover&) = delete;
    ~MenuPopover();

    // A fresh tree from the model and the view state.
    [[nodiscard]] view::Element body();

    // `observer` runs in a later turn of the main loop after the model or the view state
    // changed (several changes in one turn give one call): build body() again and render it.
    [[nodiscard]] platform::Subscription subscribeToRebuilds(std::function<void()> observer) const;

    // The popup closed: the shortcut editor leaves the tree (a recording ends, no "Saved").
    void popoverDidClose();

    // The title a display is shown with: "Built-in display", "iPad" for a Sidecar screen, Dell's
    // name in its own case, else the name unchanged.
    [[nodiscard]] static std::string displayTitle(const DisplayInfo& display);
    // The status line under the bulk button.
    [[nodiscard]] std::string statusText() const;
    // The height of the popup's scroll view: the measured content, at most what the main screen
    // leaves (its visible height less 64, never below 240; 736 without a screen).
    [[nodiscard]] double scrollHeight() const;
    // A measured content height: positive values, rounded up to a whole point, replace the
    // last one; others are ignored.
    void measureContent(double height);

    // --- view state ---
    [[nodiscard]] bool showingHelp() const { return showingHelp_; }
    [[nodiscard]] double contentHeight() const { return contentHeight_; }
    [[nodiscard]] bool noticeDetailsExpanded() const { return noticeDetailsExpanded_; }
    [[nodiscard]] BlackoutShortcutEditor& shortcutEditor() { return *editor_; }

    // The help button.
    void toggleHelp();

private:
    [[nodiscard]] bool somethingHidden() const;
    [[nodiscard]] const std::optional<std::string>& mascotPath();
    void scheduleRebuild();

    [[nodiscard]] view::Element header();
    [[nodiscard]] view::Element settingsMenu() const;
    [[nodiscard]] view::Element bulkSection() const;
    [[nodiscard]] view::Element displayList() const;
    [[nodiscard]] view::Element displayRow(const DisplayInfo& display) const;
    [[nodiscard]] view::Element keepAwakeCard() const;
    [[nodiscard]] view::Element launchAtLoginCard() const;
    [[nodiscard]] view::Element lastSection();

    std::shared_ptr<AppModel> model_;
    std::function<void()> beforeBlackout_;
    Services services_;

    bool showingHelp_;
    double contentHeight_;
    bool noticeDetailsExpanded_ = false;
    std::unique_ptr<BlackoutShortcutEditor> editor_;
    // Looked up once, on the first header; the outer level says whether it was.
    std::optional<std::optional<std::string>> mascot_;

    Signal<> rebuild_;
    bool rebuildScheduled_ = false;
    // Lets posted work tell that the popover is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::vector<platform::Subscription> subscriptions_;
};

} // namespace lumerest
