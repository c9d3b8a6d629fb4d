#include "Lumerest/LumerestApp.h"

#include "Lumerest/AppModel.h"
#include "platform/Platform.h"
#include "platform/Shell.h"

#include <utility>

namespace lumerest {

AppDelegate::AppDelegate(platform::Platform& platform, platform::Shell& shell, ModelMaker makeModel,
                         MenuBarController::ContentMaker makeContent)
    : platform_(platform), shell_(shell), makeModel_(std::move(makeModel)), makeContent_(std::move(makeContent))
{
}

AppDelegate::~AppDelegate()
{
    // The menu bar goes first: it refers to the model.
    menuBar_.reset();
}

MenuBarController::ContentMaker AppDelegate::menuPopoverContent(MenuPopover::Services services)
{
    return MenuPopover::contentMaker(std::move(services));
}

void AppDelegate::applicationDidFinishLaunching()
{
    if (model_ || terminated_) {
        return;
    }
    // A tray application has no main window and no entry in the task bar of its own; the
    // desktop needs no policy change for that.
    model_ = makeModel_();
    menuBar_ = std::make_unique<MenuBarController>(model_, shell_, platform_.mainLoop(), platform_.words(),
                                                   makeContent_);
    model_->start();
}

void AppDelegate::applicationWillTerminate()
{
    if (terminated_) {
        return;
    }
    terminated_ = true;
    if (!model_) {
        return;
    }
    menuBar_->disconnect();
    model_->shutdown();
}

} // namespace lumerest
