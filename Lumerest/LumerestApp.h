#pragma once

#include "Lumerest/MenuBarController.h"
#include "Lumerest/MenuPopover.h"

#include <functional>
#include <memory>

namespace lumerest {

class AppModel;

namespace platform {
class Platform;
class Shell;
} // namespace platform

// The application delegate: builds the model and the menu bar once launching has finished,
// starts the model, and lets it undo everything when the application terminates. Main thread
// only; the platform and the shell must outlive it.
class AppDelegate {
public:
    // Makes the one model (with its backlight controllers).
    using ModelMaker = std::function<std::shared_ptr<AppModel>()>;

    AppDelegate(platform::Platform& platform, platform::Shell& shell, ModelMaker makeModel,
                MenuBarController::ContentMaker makeContent);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;
    ~AppDelegate();

    // The application's popover content: a MenuPopover on the model, with its help hidden and
    // its first height guess, which lives as long as the popover shows it.
    [[nodiscard]] static MenuBarController::ContentMaker menuPopoverContent(MenuPopover::Services services);

    // Model, then menu bar, then the model's start(). Runs once; later calls do nothing.
    void applicationDidFinishLaunching();
    // The model's shut-down, after the menu bar is disconnected so that nothing reaches the
    // model any more. Whatever asks for it (Quit, a signal, the session's end), it runs once;
    // before launching has finished it does nothing.
    void applicationWillTerminate();

    // Empty until launching has finished.
    [[nodiscard]] const std::shared_ptr<AppModel>& model() const { return model_; }
    [[nodiscard]] MenuBarController* menuBar() const { return menuBar_.get(); }
    [[nodiscard]] bool hasTerminated() const { return terminated_; }

private:
    platform::Platform& platform_;
    platform::Shell& shell_;
    ModelMaker makeModel_;
    MenuBarController::ContentMaker makeContent_;
    std::shared_ptr<AppModel> model_;
    std::unique_ptr<MenuBarController> menuBar_;
    bool terminated_ = false;
};

} // namespace lumerest
