/*
 * Carries out blackouts, restores, keep-awake, shortcut and login-item changes one at a time.
 * Public operations such as blackoutAll wrap a method ending in Now in exclusively, which runs it
 * at once or queues it; the Now methods call one another directly because they already run inside
 * it. Session changes copy session_, edit the copy and pass it to apply, while restoreAllNow
 * follows its own order to get covers off first. State reaches observers through publish, and
 * failures share one message slot in which the latest wins. Event subscriptions wait for startNow,
 * since weak_from_this gives nothing while the constructor runs.
 */
#include "Lumerest/AppModel.h"

#include "Lumerest/DisplayController.h"
#include "Lumerest/PowerController.h"
#include "Lumerest/RestoreShortcut.h"
#include "platform/Platform.h"

#include <algorithm>
#include <utility>

namespace lumerest {

using platform::Notice;
using Kind = platform::NoticeKind;

namespace {

std::string backupShortcutMissingMessage(const platform::PlatformWords& words)
{
    return "Free up the backup restore shortcut (" + words.backupKeys() +
           "), then relaunch Lumerest before changing blackout keys.";
}
std::string partialBlackoutMessage(const platform::PlatformWords& words)
{
    return "The backup restore shortcut (" + words.backupKeys() +
           ") works here only while every display is blacked out, so Lumerest can’t black out some of them. "
           "Black out every display instead.";
}
std::string invalidShortcutMessage(const platform::PlatformWords& words)
{
    return "Include " + words.command.name + " or " + words.control.name +
           ", and choose a combination other than the restore shortcuts.";
}
constexpr const char* launchAtLoginFailurePrefix = "Couldn’t change launch at login: ";

// The set drops the screen order, which NapSession is not given; code that needs the order reads
// displays_ instead.
DisplaySet identifiersOf(const std::vector<DisplayInfo>& displays)
{
    DisplaySet identifiers;
    for (const DisplayInfo& display : displays) {
        identifiers.insert(display.id);
    }
    return identifiers;
}

// Runs `operation` on the model if it still exists; callbacks handed to long-lived objects
// must never keep the model alive or reach it after it is gone.
template <class Operation>
std::function<void()> weakly(const std::weak_ptr<AppModel>& model, Operation operation)
{
    // The lock is held while the operation runs, so the model cannot be destroyed halfway through
    // it. Capturing a shared_ptr here instead would form a cycle, because the model owns the
    // registrar and subscriptions that store these callbacks.
    return [model, operation] {
        if (const auto strong = model.lock()) {
            operation(*strong);
        }
    };
}

} // namespace

std::shared_ptr<AppModel> AppModel::create(platform::Platform& platform,
                                           std::unique_ptr<BuiltInBrightnessControlling> brightness,
                                           std::unique_ptr<ExternalBrightnessControlling> externalBrightness)
{
    // make_shared needs a public constructor. Passkey is private and its own constructor explicit,
    // so code outside the class can neither name it nor pass {} in its place, and models end up
    // owned by a shared_ptr as weak_from_this requires.
    return std::make_shared<AppModel>(Passkey{}, platform, std::move(brightness),
                                      std::move(externalBrightness));
}

// The function given to DisplayController looks at shortcut_ when it is called, not now: the
// registrar is created later by shortcut(), and until then the answer is a default
// WorkingRestoreKeys. It may capture plain this because the model owns that controller.
AppModel::AppModel(Passkey, platform::Platform& platform,
                   std::unique_ptr<BuiltInBrightnessControlling> brightness,
                   std::unique_ptr<ExternalBrightnessControlling> externalBrightness)
    : platform_(platform), blackoutShortcut_(loadBlackoutShortcut(platform.userDefaults())),
      power_(std::make_unique<PowerController>(platform.powerManager())),
      displayController_(std::make_unique<DisplayController>(
          platform.windowServer(), platform.words(),
          [this] { return shortcut_ ? shortcut_->workingRestoreKeys() : WorkingRestoreKeys{}; })),
      brightness_(std::move(brightness)), externalBrightness_(std::move(externalBrightness))
{
}

AppModel::~AppModel() = default;

platform::Subscription AppModel::subscribeToChanges(std::function<void()> observer) const
{
    return willChange_.subscribe(std::move(observer));
}

bool AppModel::canBlackout() const
{
    // An empty display list counts as impossible, so a blackout of zero displays is not started.
    // The lock test asks the system as well as the published flag.
    return shortcutAvailable_.get() && !displays_.get().empty() && !isSessionLocked();
}

WorkingRestoreKeys AppModel::workingRestoreKeys() const
{
    // The registrar is asked only while something is blacked out; with no blackout, or before
    // shortcut() has created it, the default value is returned.
    return shortcut_ && !session_.get().blackedOutDisplays().empty() ? shortcut_->workingRestoreKeys()
                                                                     : WorkingRestoreKeys{};
}

bool AppModel::isSessionLocked() const
{
    return sessionLocked_.get() || platform_.notificationCenter().sessionLocked();
}

std::string AppModel::sessionLockedMessage(const platform::PlatformWords& words)
{
    return "Your " + words.machine +
           " is locked, so the lock screen stays in front. Unlock it, then black out the displays.";
}

std::optional<std::string> AppModel::fullBlackoutRefusal() const
{
    return platform_.fullBlackoutRefusal();
}

void AppModel::setBeforeShortcutBlackout(std::function<void()> action)
{
    beforeShortcutBlackout_ = std::move(action);
}

void AppModel::runBeforeBlackout()
{
    // A copy: the action may well replace itself while it runs.
    if (const auto before = beforeShortcutBlackout_) {
        before();
    }
}

// ---- one operation at a time ---------------------------------------------------------------

void AppModel::exclusively(std::function<void()> operation)
{
    if (applying_) {
        // Asking for restoreAll from an observer during blackoutAll lands here: the call returns
        // to the observer at once, and the restore runs after the blackout has finished.
        deferred_.push_back(std::move(operation));
        return;
    }
    // Kept alive to the end, should an observer let go of the last owner meanwhile.
    const auto keepAlive = weak_from_this().lock();
    applying_ = true;
    operation();
    // Operations run in the order they were asked for. applying_ is still true here, so one queued
    // by a deferred operation joins the back of the queue and is picked up by this same loop
    // instead of nesting.
    while (!deferred_.empty()) {
        // Moved out and popped before it runs, because the operation may itself add to deferred_.
        auto next = std::move(deferred_.front());
        deferred_.pop_front();
        next();
    }
    applying_ = false;
}

void AppModel::start()
{
    exclusively([this] { startNow(); });
}

void AppModel::shutdown()
{
    exclusively([this] { shutdownNow(); });
}

void AppModel::refreshDisplays()
{
    exclusively([this] { refreshDisplaysNow(); });
}

void AppModel::blackoutAll()
{
    exclusively([this] { blackoutAllNow(); });
}

void AppModel::toggleDisplay(DisplayID display)
{
    exclusively([this, display] { toggleDisplayNow(display); });
}

void AppModel::setKeepsAwake(bool keepsAwake)
{
    exclusively([this, keepsAwake] { setKeepsAwakeNow(keepsAwake); });
}

void AppModel::restoreAll()
{
    exclusively([this] { restoreAllNow(); });
}

void AppModel::handleBlackoutHotKey()
{
    exclusively([this] { handleBlackoutHotKeyNow(); });
}

void AppModel::registerBlackoutShortcutIfNeeded()
{
    exclusively([this] { registerBlackoutShortcutIfNeededNow(); });
}

void AppModel::beginRecordingBlackoutShortcut()
{
    exclusively([this] { beginRecordingBlackoutShortcutNow(); });
}

void AppModel::cancelRecordingBlackoutShortcut()
{
    exclusively([this] { cancelRecordingBlackoutShortcutNow(); });
}

std::optional<std::string> AppModel::setBlackoutShortcut(const BlackoutShortcut& candidate)
{
    // Checked here as well as in exclusively, because a deferred call outlives this stack frame:
    // the candidate has to be captured by value and no local message can be written to.
    if (applying_) {
        // Asked for from inside another operation: it runs right after it, and its message
        // has no caller left to go to.
        deferred_.push_back([this, candidate] { static_cast<void>(setBlackoutShortcutNow(candidate)); });
        return std::nullopt;
    }
    std::optional<std::string> message;
    // Capturing by reference works because applying_ is false, so exclusively runs the operation
    // before it returns.
    exclusively([this, &candidate, &message] { message = setBlackoutShortcutNow(candidate); });
    return message;
}

std::optional<std::string> AppModel::resetBlackoutShortcut()
{
    if (applying_) {
        deferred_.push_back([this] { static_cast<void>(resetBlackoutShortcutNow()); });
        return std::nullopt;
    }
    std::optional<std::string> message;
    exclusively([this, &message] { message = resetBlackoutShortcutNow(); });
    return message;
}

void AppModel::refreshLaunchAtLogin()
{
    exclusively([this] { refreshLaunchAtLoginNow(); });
}

void AppModel::setLaunchAtLogin(bool enabled)
{
    exclusively([this, enabled] { setLaunchAtLoginNow(enabled); });
}

void AppModel::dismissErrorMessage()
{
    exclusively([this] { dismissErrorMessageNow(); });
}

// ---- start-up and shut-down ----------------------------------------------------------------

void AppModel::startNow()
{
    // How the settings were read, and what this desktop cannot do, are news only once; a later
    // failure replaces them as usual.
    if (!loadProblemReported_) {
        loadProblemReported_ = true;
        if (auto problem = platform_.userDefaults().loadProblem()) {
            reportError(Notice(std::move(*problem), Kind::settings));
        }
        // Shares the message slot with the load problem above, so when both exist the limitation
        // is the one left showing. registerBlackoutShortcutIfNeededNow looks for it there, unless
        // a failure in between has replaced it.
        reportIfAny(platform_.limitation());
    }
    // Restorations that an earlier run left pending come first.
    reportIfAny(brightness_->restore());
    // The empty set means that no display is blacked out, which makes this the external
    // counterpart of the built-in restore above.
    reportIfAny(externalBrightness_->apply({}));
    refreshDisplaysNow();
    refreshLaunchAtLoginNow();

    // On a first start, a failure leaves shortcutAvailable_ false: canBlackout and
    // toggleDisplayNow then refuse, and the blackout shortcut registration below returns without
    // trying.
    if (const auto error = shortcut().install()) {
        reportError(error->notice(platform_.words()));
    } else {
        publish(shortcutAvailable_, true);
    }
    registerBlackoutShortcutIfNeededNow();

    // A second start must not double every reaction.
    subscriptions_.clear();
    auto& notifications = platform_.notificationCenter();
    const std::weak_ptr<AppModel> self = weak_from_this();
    subscriptions_.push_back(
        notifications.subscribe(platform::Notification::screenParametersChanged,
                                weakly(self, [](AppModel& model) { model.refreshDisplays(); })));
    subscriptions_.push_back(
        notifications.subscribe(platform::Notification::applicationBecameActive,
                                weakly(self, [](AppModel& model) { model.refreshLaunchAtLogin(); })));
    subscriptions_.push_back(notifications.subscribe(
        platform::Notification::willSleep, weakly(self, [](AppModel& model) { model.restoreAll(); })));
    subscriptions_.push_back(notifications.subscribe(
        platform::Notification::sessionResignedActive, weakly(self, [](AppModel& model) {
            // A plain reference is enough even if this is deferred. The strong pointer taken by
            // weakly ends with the callback, but the queue is drained inside the outer
            // exclusively, whose keepAlive still holds the model.
            model.exclusively([&model] { model.sessionChangedNow(true); });
        })));
    subscriptions_.push_back(notifications.subscribe(
        platform::Notification::sessionBecameActive, weakly(self, [](AppModel& model) {
            model.exclusively([&model] { model.sessionChangedNow(false); });
        })));
    // A lock that began before the subscriptions existed sent its notification to nobody here, so
    // the current state is read once by hand.
    if (notifications.sessionLocked() != sessionLocked_.get()) {
        publish(sessionLocked_, notifications.sessionLocked());
    }
    // A keep-awake request the system dropped behind our back: the user has to know.
    subscriptions_.push_back(platform_.powerManager().subscribeToLosses([self](platform::PowerStatus status) {
        if (const auto model = self.lock()) {
            model->exclusively([&model = *model, status] {
                model.reportError(PowerError::lost(status).notice(model.platform_.words()));
            });
        }
    }));
}

void AppModel::shutdownNow()
{
    // From here on nothing can be blacked out.
    publish(isRecordingBlackoutShortcut_, false);
    publish(shortcutAvailable_, false);
    publish(blackoutShortcutAvailable_, false);
    // Released before the teardown, so that a display, session or power event cannot start new
    // work on a model that is shutting down.
    subscriptions_.clear();
    displayController_->removeAll();
    reportIfAny(brightness_->restore());
    reportIfAny(externalBrightness_->apply({}));
    shortcut().unregisterAll();
    // The process is ending; the system drops whatever could not be released.
    static_cast<void>(power_->update(false));
}

// ---- session flows -------------------------------------------------------------------------

void AppModel::refreshDisplaysNow()
{
    // Published before the session is reconciled. If apply then fails on power, the new list stays
    // while the session keeps its earlier value.
    publish(displays_, displayController_->connectedDisplays());
    NapSession next = session_.get();
    next.reconcileDisplays(identifiersOf(displays_.get()));
    apply(next);
}

void AppModel::blackoutAllNow()
{
    // The order matters: refusesFullBlackoutNow reports a notice, and it must not do so when the
    // blackout was impossible anyway, for instance while the session is locked.
    if (!canBlackout() || refusesFullBlackoutNow()) {
        return;
    }
    NapSession next = session_.get();
    next.blackoutAll(identifiersOf(displays_.get()));
    apply(next);
}

void AppModel::toggleDisplayNow(DisplayID display)
{
    const auto& listed = displays_.get();
    const bool isListed = std::any_of(listed.begin(), listed.end(),
                                      [display](const DisplayInfo& info) { return info.id == display; });
    // A caller may hold an identifier from an older list, so a display that is no longer connected
    // is ignored without a notice.
    if (!shortcutAvailable_.get() || !isListed || isSessionLocked()) {
        return;
    }
    NapSession next = session_.get();
    next.toggleDisplay(display);
    // With some screen left uncovered, only a global key can bring the rest back.
    const auto& blackedOut = next.blackedOutDisplays();
    // The counts are those after the toggle. With three displays listed, a result of 3 takes this
    // test, 1 or 2 takes the next one, and 0 takes neither because nothing stays covered. The list
    // cannot be empty here, since the display was found in it.
    if (blackedOut.size() == listed.size() && refusesFullBlackoutNow()) {
        return;
    }
    if (!blackedOut.empty() && blackedOut.size() < listed.size() &&
        !platform_.hotKeyEventManager().reachesPastCovers()) {
        // The kind has to be given: this text contains the words "backup restore shortcut", and
        // AttentionNotice would read it as a missing restore shortcut if it arrived unsorted.
        reportError(Notice(partialBlackoutMessage(platform_.words()), Kind::desktopLimitation));
        return;
    }
    apply(next);
}

void AppModel::setKeepsAwakeNow(bool keepsAwake)
{
    NapSession next = session_.get();
    next.setKeepsAwake(keepsAwake);
    apply(next);
}

void AppModel::restoreAllNow()
{
    // Covers come off before anything can fail, so no failure leaves a display covered.
    displayController_->removeAll();
    NapSession next = session_.get();
    next.restoreAll();
    // Unlike in apply, the session is published before power is updated and whatever that update
    // returns, because the covers are already gone.
    publish(session_, next);
    shortcut().setBlackoutActive(false);
    reportIfAny(brightness_->restore());
    reportIfAny(externalBrightness_->apply({}));
    // The session may still want the system awake after the blackout ends, so the value is taken
    // from it and not fixed at false.
    if (const auto error = power_->update(next.needsAwakeAssertion())) {
        reportError(error->notice(platform_.words()));
    }
}

bool AppModel::refusesFullBlackoutNow()
{
    auto why = platform_.fullBlackoutRefusal();
    if (why) {
        reportError(Notice(std::move(*why), Kind::desktopLimitation));
    }
    // Moving the text out leaves the optional engaged, so has_value still tells whether there was
    // a refusal.
    return why.has_value();
}

void AppModel::handleBlackoutHotKeyNow()
{
    // Tested before the action runs, so that a refused hot key does not trigger it. blackoutAllNow
    // tests again, as the action is outside code and the session may have locked meanwhile.
    if (!canBlackout() || refusesFullBlackoutNow()) {
        return;
    }
    runBeforeBlackout();
    blackoutAllNow();
}

void AppModel::sessionChangedNow(bool resigned)
{
    // Every screen comes back before anything else, so whoever unlocks finds the desktop.
    if (resigned) {
        restoreAllNow();
    }
    // resigned decides only whether the covers come off; the published flag follows what the
    // system reports. A resigned session that is not reported as locked loses its covers but
    // leaves sessionLocked_ false.
    const bool locked = platform_.notificationCenter().sessionLocked();
    if (locked != sessionLocked_.get()) {
        publish(sessionLocked_, locked);
    }
}

void AppModel::apply(const NapSession& next)
{
    // No cover without the assertions: a failed take leaves everything as it was.
    if (const auto error = power_->update(next.needsAwakeAssertion())) {
        reportError(error->notice(platform_.words()));
        return;
    }
    publish(session_, next);
    const DisplaySet& blackedOut = next.blackedOutDisplays();
    // Comes before the covers: shortcut() creates the registrar if need be, so the function given
    // to the display controller has one to ask once covers are applied.
    shortcut().setBlackoutActive(!blackedOut.empty());
    displayController_->apply(blackedOut);
    // A backlight failure is reported but undoes nothing: the session stays published and the
    // covers stay on. If both calls fail, the external notice is the one left showing.
    reportIfAny(brightness_->apply(blackedOut));
    reportIfAny(externalBrightness_->apply(blackedOut));
}

HotKeyRegistrar& AppModel::shortcut()
{
    // Built lazily because weak_from_this is empty in the constructor. Both actions enter through
    // public methods, so a key pressed during another operation is queued like any other request.
    if (!shortcut_) {
        const std::weak_ptr<AppModel> self = weak_from_this();
        shortcut_ = std::make_unique<RestoreShortcut>(
            platform_.hotKeyEventManager(), weakly(self, [](AppModel& model) { model.restoreAll(); }),
            weakly(self, [](AppModel& model) { model.handleBlackoutHotKey(); }));
    }
    return *shortcut_;
}

// ---- blackout shortcut ---------------------------------------------------------------------

BlackoutShortcut AppModel::loadBlackoutShortcut(const platform::UserDefaults& defaults)
{
    const auto stored = defaults.data(blackoutShortcutKey);
    if (!stored) {
        return BlackoutShortcut::standard();
    }
    const auto decoded = BlackoutShortcut::decode(std::string(stored->begin(), stored->end()));
    // Decoding alone is not enough: a stored combination can be well formed and still fail
    // isValid, and it must not reach the registrar.
    if (!decoded || !decoded->isValid()) {
        return BlackoutShortcut::standard();
    }
    return *decoded;
}

void AppModel::registerBlackoutShortcutIfNeededNow()
{
    // Makes repeated calls harmless: cancelling, resetting and starting can all call this without
    // registering the keys twice.
    if (blackoutShortcutAvailable_.get() || !shortcutAvailable_.get()) {
        return;
    }
    // An error can come with keys that were registered all the same. Then the shortcut counts as
    // available, and only the notice depends on what is already shown; without registration the
    // notice is always given and the flag stays false.
    if (const auto error = shortcut().registerBlackoutAction(blackoutShortcut_.get())) {
        // A desktop's limitation says already what its keys cannot do, and what does work.
        const bool limitationShown = errorMessage_.get() && errorKind_ == Kind::desktopLimitation;
        if (!error->isRegistered() || !limitationShown) {
            reportError(error->notice(platform_.words()));
        }
        if (!error->isRegistered()) {
            return;
        }
    }
    publish(blackoutShortcutAvailable_, true);
}

void AppModel::beginRecordingBlackoutShortcutNow()
{
    if (!shortcutAvailable_.get()) {
        return;
    }
    publish(isRecordingBlackoutShortcut_, true);
    // The keys being pressed must not fire the old shortcut.
    shortcut().unregisterBlackoutAction();
    publish(blackoutShortcutAvailable_, false);
}

void AppModel::cancelRecordingBlackoutShortcutNow()
{
    if (!isRecordingBlackoutShortcut_.get()) {
        return;
    }
    publish(isRecordingBlackoutShortcut_, false);
    // Works because beginRecordingBlackoutShortcutNow cleared blackoutShortcutAvailable_; were it
    // still true, the registration would be skipped.
    registerBlackoutShortcutIfNeededNow();
}

std::optional<std::string> AppModel::setBlackoutShortcutNow(const BlackoutShortcut& candidate)
{
    // The early returns here publish nothing, so a recording in progress goes on and the user can
    // try another combination.
    if (!shortcutAvailable_.get()) {
        return backupShortcutMissingMessage(platform_.words());
    }
    if (!candidate.isValid()) {
        return invalidShortcutMessage(platform_.words());
    }
    // Granted but taken first by the desktop: kept, and the editor says why it may not work.
    std::optional<std::string> warning;
    if (const auto error = shortcut().registerBlackoutAction(candidate)) {
        if (!error->isRegistered()) {
            return error->description(platform_.words());
        }
        warning = error->description(platform_.words());
    }
    // Reached only with the candidate registered, so the published shortcut is the one whose keys
    // are held.
    publish(isRecordingBlackoutShortcut_, false);
    publish(blackoutShortcut_, candidate);
    publish(blackoutShortcutAvailable_, true);

    const std::string encoded = candidate.encode();
    const platform::UserDefaults::Data data(encoded.begin(), encoded.end());
    // The new shortcut works already; the user still has to learn that it will not survive.
    if (const auto error = platform_.userDefaults().setData(blackoutShortcutKey, data)) {
        return error->description;
    }
    return warning;
}

std::optional<std::string> AppModel::resetBlackoutShortcutNow()
{
    // Clearing the registration and its flag first is what lets the last step bring the old
    // shortcut back after a refusal. After a success the flag is true again, and that step does
    // nothing.
    shortcut().unregisterBlackoutAction();
    publish(blackoutShortcutAvailable_, false);
    auto message = setBlackoutShortcutNow(BlackoutShortcut::standard());
    // After a refusal the previous shortcut comes back.
    registerBlackoutShortcutIfNeededNow();
    return message;
}

// ---- launch at login and errors ------------------------------------------------------------

void AppModel::refreshLaunchAtLoginNow()
{
    const platform::LoginItemStatus status = platform_.loginItems().status();
    // An item waiting for approval counts as on: enabled gives true and false for the two
    // properties, requiresApproval gives true and true, and other statuses give false and false.
    publish(launchAtLogin_, status == platform::LoginItemStatus::enabled ||
                                status == platform::LoginItemStatus::requiresApproval);
    publish(loginNeedsApproval_, status == platform::LoginItemStatus::requiresApproval);
}

void AppModel::setLaunchAtLoginNow(bool enabled)
{
    auto& loginItems = platform_.loginItems();
    const auto error = enabled ? loginItems.registerItem() : loginItems.unregisterItem();
    if (error) {
        reportError(Notice(launchAtLoginFailurePrefix + error->description, Kind::loginItem));
    }
    // The switch shows what the system did, not what was asked.
    refreshLaunchAtLoginNow();
}

void AppModel::dismissErrorMessageNow()
{
    errorKind_ = Kind::unsorted;
    publish(errorMessage_, std::optional<std::string>());
}

void AppModel::reportError(Notice notice)
{
    errorKind_ = notice.kind;
    publish(errorMessage_, std::optional<std::string>(std::move(notice.text)));
}

void AppModel::reportLater(Notice notice)
{
    // Does not go through exclusively, so the notice appears at once even while an operation is
    // being applied.
    reportError(std::move(notice));
}

void AppModel::withdrawLater(const Notice& notice)
{
    // Both text and kind must match, so a newer notice that took the slot is left alone. With
    // nothing shown, the empty optional equals no text.
    if (errorMessage_.get() == notice.text && errorKind_ == notice.kind) {
        dismissErrorMessageNow();
    }
}

void AppModel::reportIfAny(const Message& message)
{
    // An empty message leaves the slot untouched: a later success does not clear an earlier
    // failure.
    if (message) {
        reportError(*message);
    }
}

} // namespace lumerest
