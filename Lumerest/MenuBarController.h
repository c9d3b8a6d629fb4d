#pragma once

#include "Lumerest/StatusIcon.h"
#include "LumerestCore/NapSession.h"
#include "platform/Popover.h"
#include "platform/StatusBar.h"
#include "platform/Subscription.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest {

class AppModel;

namespace platform {
class MainLoop;
class Shell;
struct PlatformWords;
} // namespace platform

// Owns the status item and the popover that opens from it: shows the session's mood in the
// item's icon and tooltip, opens and closes the popover on clicks, hosts the popover's content
// and lets the model close the popover before a blackout. Main thread only.
//
// Everything it hands out (the close-the-popover callbacks, the button's action, the
// subscriptions and the work it posts) refers back to it weakly and does nothing once it is
// gone or disconnected.
class MenuBarController {
public:
    // What the popover shows.
    struct Content {
        // Builds the tree afresh.
        std::function<view::Element()> body;
        // Calls its observer (in a later turn, once per turn) whenever the tree must be built
        // again; empty: the tree is built again in the turn after any change of the model.
        std::function<platform::Subscription(std::function<void()> observer)> subscribeToRebuilds;
        // Runs after every close of the popover, before the model hears of it.
        std::function<void()> popoverDidClose;
    };
    // Makes the content for the model, given the callback that closes the popover before a
    // blackout the content starts.
    using ContentMaker =
        std::function<Content(const std::shared_ptr<AppModel>& model, std::function<void()> beforeBlackout)>;

    // Installs the status item and the popover, takes over the model's beforeShortcutBlackout
    // and shows the model's current session at once. The shell, the loop and the words must
    // outlive the controller.
    MenuBarController(std::shared_ptr<AppModel> model, platform::Shell& shell, platform::MainLoop& mainLoop,
                      const platform::PlatformWords& words, const ContentMaker& makeContent);
    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;
    ~MenuBarController();

    // The status item button's action: closes the popover when shown; otherwise refreshes the
    // login-item state, activates the application and shows the popover below the item.
    void togglePopover();
    // After every close of the popover: abandons a shortcut recording the popover showed.
    void popoverDidClose();
    // From now on nothing reaches the model: the popover is closed, the button does nothing,
    // the model's callbacks and subscriptions are let go. For the application's shut-down.
    void disconnect();

    // The icon's mood for `session`: a blackout wins over keep-awake.
    [[nodiscard]] static Mood mood(const NapSession& session);
    // "Lumerest — keeping your Mac awake" while anything is kept awake, else "Lumerest".
    [[nodiscard]] static std::string toolTip(const NapSession& session, const platform::PlatformWords& words);
    // The title desktop notifications of the model's messages carry.
    static constexpr const char* notificationTitle = "Lumerest";

    [[nodiscard]] platform::StatusItem& statusItem() { return *statusItem_; }
    [[nodiscard]] platform::Popover& popover() { return *popover_; }

private:
    // What the handed-out callbacks hold weakly; gone with the controller.
    struct Anchor {
        MenuBarController* controller;
    };
    // Runs `work` on the controller while it exists and is connected.
    [[nodiscard]] std::function<void()> weakly(std::function<void(MenuBarController&)> work) const;

    void applySession(const NapSession& session);
    void closePopoverBeforeBlackout();
    void scheduleContentRebuild();
    void scheduleMessageCheck();
    void checkMessage();

    std::shared_ptr<AppModel> model_;
    platform::Shell& shell_;
    platform::MainLoop& mainLoop_;
    const platform::PlatformWords& words_;
    std::unique_ptr<platform::StatusItem> statusItem_;
    std::unique_ptr<platform::Popover> popover_;
    platform::Subscription subscription_;
    platform::Subscription changes_;
    platform::Subscription messages_;
    platform::Subscription locks_;
    std::function<void()> contentDidClose_;
    bool rebuildPending_ = false;
    bool messageCheckPending_ = false;
    bool connected_ = true;
    // The last message the user has seen, in the popover or as a notification.
    std::optional<std::string> lastSeenMessage_;
    std::shared_ptr<Anchor> anchor_;
};

} // namespace lumerest
