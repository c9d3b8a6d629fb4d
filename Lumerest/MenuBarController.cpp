/*
 * Keeps a menu bar item and its popover in step with the model. A session change goes straight to
 * the icon and tooltip, using the value delivered with the call. Error messages, and model changes
 * when the content brings no rebuild source, set a pending flag and post one task that reads the
 * model in a later turn. A click opens or closes the popover, and after a close the content is
 * told first and the model second. Callbacks reach the controller through a weak anchor and check
 * connected_, so a late one does nothing.
 */
#include "Lumerest/MenuBarController.h"

#include "Lumerest/AppModel.h"
#include "platform/MainLoop.h"
#include "platform/PlatformWords.h"
#include "platform/Shell.h"

#include <utility>

namespace lumerest {

// anchor_ has to be set before the body runs, because weakly copies it into each callback. A
// callback made earlier would hold an empty pointer and do nothing.
MenuBarController::MenuBarController(std::shared_ptr<AppModel> model, platform::Shell& shell,
                                     platform::MainLoop& mainLoop, const platform::PlatformWords& words,
                                     const ContentMaker& makeContent)
    : model_(std::move(model)), shell_(shell), mainLoop_(mainLoop), words_(words),
      statusItem_(shell.statusBar().statusItem(platform::StatusBar::squareLength)), popover_(shell.makePopover()),
      anchor_(std::make_shared<Anchor>(Anchor{this}))
{
    // One callback serves both ways a blackout starts: the shortcut, through the model, and the
    // popover's own controls, through the content.
    const auto closePopover = weakly([](MenuBarController& self) { self.closePopoverBeforeBlackout(); });
    model_->setBeforeShortcutBlackout(closePopover);

    popover_->setBehavior(platform::PopoverBehavior::transient);
    popover_->setAnimates(false);
    popover_->setDidClose(weakly([](MenuBarController& self) { self.popoverDidClose(); }));

    // Without a maker the content stays empty: the popover gets no body, and model changes take
    // the fallback path below.
    Content content;
    if (makeContent) {
        content = makeContent(model_, closePopover);
    }
    if (content.body) {
        popover_->setContent(std::move(content.body));
    }
    contentDidClose_ = std::move(content.popoverDidClose);

    if (auto* button = statusItem_->button()) {
        button->setAction(weakly([](MenuBarController& self) { self.togglePopover(); }));
    }

    // The new value comes with each call, so nothing here reads the model before it stores it.
    const std::weak_ptr<Anchor> anchor = anchor_;
    subscription_ = model_->session().sink([anchor](const NapSession& session) {
        if (const auto alive = anchor.lock(); alive && alive->controller->connected_) {
            alive->controller->applySession(session);
        }
    });
    // Observers run before a change is stored: the content is built in a later turn, once for
    // every change made in one turn.
    if (content.subscribeToRebuilds) {
        // This source already merges its calls and delays them to a later turn, so the popover is
        // told directly instead of through another posted task.
        changes_ = content.subscribeToRebuilds(weakly([](MenuBarController& self) { self.popover_->contentDidChange(); }));
    } else {
        changes_ =
            model_->subscribeToChanges(weakly([](MenuBarController& self) { self.scheduleContentRebuild(); }));
    }
    // A lock screen is never to be hidden, not even by the popover.
    locks_ = model_->sessionLocked().subscribe([anchor](bool locked) {
        if (const auto alive = anchor.lock(); alive && alive->controller->connected_ && locked) {
            alive->controller->popover_->performClose();
        }
    });
    messages_ = model_->errorMessage().subscribe([anchor](const std::optional<std::string>&) {
        if (const auto alive = anchor.lock(); alive && alive->controller->connected_) {
            alive->controller->scheduleMessageCheck();
        }
    });
}

MenuBarController::~MenuBarController()
{
    disconnect();
}

std::function<void()> MenuBarController::weakly(std::function<void(MenuBarController&)> work) const
{
    const std::weak_ptr<Anchor> anchor = anchor_;
    return [anchor, work = std::move(work)] {
        if (const auto alive = anchor.lock(); alive && alive->controller->connected_) {
            work(*alive->controller);
        }
    };
}

Mood MenuBarController::mood(const NapSession& session)
{
    if (!session.blackedOutDisplays().empty()) {
        return Mood::napping;
    }
    return session.keepsAwake() ? Mood::awake : Mood::resting;
}

std::string MenuBarController::toolTip(const NapSession& session, const platform::PlatformWords& words)
{
    // A blackout counts as keeping awake even when keepsAwake() is false, so one hidden display is
    // enough for the longer text.
    if (session.keepsAwake() || !session.blackedOutDisplays().empty()) {
        return "Lumerest — keeping your " + words.machine + " awake";
    }
    return "Lumerest";
}

void MenuBarController::applySession(const NapSession& session)
{
    auto* button = statusItem_->button();
    if (button == nullptr) {
        return;
    }
    // A new image at every change; the renderer draws it at the bar's own scale.
    button->setImage(StatusIcon::image(mood(session)));
    button->setToolTip(toolTip(session, words_));
}

void MenuBarController::togglePopover()
{
    auto* button = statusItem_->button();
    if (button == nullptr) {
        return;
    }
    // Closing is tested before the lock, so a shown popover can still be closed while the session
    // is locked; only opening is refused.
    if (popover_->isShown()) {
        popover_->performClose();
        return;
    }
    if (model_->isSessionLocked()) {
        return;
    }
    // The switch must show the login item's state as it is now.
    model_->refreshLaunchAtLogin();
    shell_.application().activate();
    popover_->show(*button, platform::RectEdge::minY);
    // Whatever message the popover shows now has been seen.
    lastSeenMessage_ = model_->errorMessage().get();
}

void MenuBarController::popoverDidClose()
{
    // The local copy keeps the callable alive for the length of its own call.
    if (const auto contentDidClose = contentDidClose_) {
        contentDidClose();
    }
    model_->cancelRecordingBlackoutShortcut();
}

void MenuBarController::closePopoverBeforeBlackout()
{
    popover_->performClose();
}

void MenuBarController::disconnect()
{
    // The destructor calls this again after an explicit shut-down; the second call stops here.
    if (!connected_) {
        return;
    }
    connected_ = false;
    subscription_.release();
    changes_.release();
    messages_.release();
    locks_.release();
    model_->setBeforeShortcutBlackout(nullptr);
    if (auto* button = statusItem_->button()) {
        button->setAction(nullptr);
    }
    // The close callback is cleared before close(), so shutting down does not run popoverDidClose
    // and reach the model.
    popover_->setDidClose(nullptr);
    popover_->close();
}

void MenuBarController::scheduleContentRebuild()
{
    if (rebuildPending_) {
        return;
    }
    rebuildPending_ = true;
    mainLoop_.post(weakly([](MenuBarController& self) {
        // Cleared before the rebuild, so a change made while it runs posts a new task instead of
        // being dropped.
        self.rebuildPending_ = false;
        self.popover_->contentDidChange();
    }));
}

void MenuBarController::scheduleMessageCheck()
{
    if (messageCheckPending_) {
        return;
    }
    messageCheckPending_ = true;
    mainLoop_.post(weakly([](MenuBarController& self) {
        self.messageCheckPending_ = false;
        self.checkMessage();
    }));
}

// Turns a message into at most one notification until it is dismissed. "A" is shown once and a
// second "A" is ignored; a dismissal clears the memory, so a later "A" is shown again. A message
// that arrives while the popover is open is recorded as seen and gets no notification after the
// close.
void MenuBarController::checkMessage()
{
    const auto& message = model_->errorMessage().get();
    if (!message) {
        lastSeenMessage_.reset();
        return;
    }
    if (message == lastSeenMessage_) {
        return;
    }
    lastSeenMessage_ = message;
    // An open popover shows the message as its notice already.
    if (popover_->isShown()) {
        return;
    }
    shell_.desktopNotifications().show(notificationTitle, *message);
}

} // namespace lumerest
