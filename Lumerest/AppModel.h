#pragma once

#include "Lumerest/ModelCollaborators.h"
#include "Lumerest/Observable.h"
#include "LumerestCore/BlackoutShortcut.h"
#include "LumerestCore/NapSession.h"
#include "platform/Subscription.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest {

namespace platform {
class Platform;
struct PlatformWords;
class UserDefaults;
} // namespace platform

// The one coordinator of the application: turns popover actions, hot keys and system
// notifications into session changes, applies them to power, hot keys, covers and backlights,
// and publishes what the status item and the popover show. Main thread only.
//
// Observers are told of a change before it is stored, so they must not read the model there.
// An operation they ask for is not run inside the one being applied but right after it ends
// (one that returns a message then returns none to its caller).
//
// Shared-owned (see create), so that the callbacks it hands out can hold it weakly and do
// nothing once it is gone. The platform must outlive it.
class AppModel : public std::enable_shared_from_this<AppModel> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Where the blackout shortcut is kept, as the JSON form of BlackoutShortcut.
    static constexpr const char* blackoutShortcutKey = "blackoutShortcut";

    // Creates the model and its power and cover controllers on `platform`, takes ownership of
    // the two backlight controllers and loads the stored blackout shortcut. Touches no display,
    // power assertion or hot key.
    [[nodiscard]] static std::shared_ptr<AppModel>
    create(platform::Platform& platform, std::unique_ptr<BuiltInBrightnessControlling> brightness,
           std::unique_ptr<ExternalBrightnessControlling> externalBrightness);

    AppModel(Passkey, platform::Platform& platform, std::unique_ptr<BuiltInBrightnessControlling> brightness,
             std::unique_ptr<ExternalBrightnessControlling> externalBrightness);
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;
    ~AppModel();

    // --- published state; every assignment notifies first, even of an equal value ---

    // The request that is currently applied.
    [[nodiscard]] const Observable<NapSession>& session() const { return session_; }
    // The connected displays, in screen order, as last read.
    [[nodiscard]] const Observable<std::vector<DisplayInfo>>& displays() const { return displays_; }
    // The backup restore hot key was registered at start; blackouts need it.
    [[nodiscard]] const Observable<bool>& shortcutAvailable() const { return shortcutAvailable_; }
    // Registered as a login item (enabled or waiting for approval).
    [[nodiscard]] const Observable<bool>& launchAtLogin() const { return launchAtLogin_; }
    // The login item waits for the user's approval.
    [[nodiscard]] const Observable<bool>& loginNeedsApproval() const { return loginNeedsApproval_; }
    // The user's blackout hot key.
    [[nodiscard]] const Observable<BlackoutShortcut>& blackoutShortcut() const { return blackoutShortcut_; }
    // The blackout hot key is registered right now.
    [[nodiscard]] const Observable<bool>& blackoutShortcutAvailable() const
    {
        return blackoutShortcutAvailable_;
    }
    // The editor waits for a new combination; the blackout hot key is released meanwhile.
    [[nodiscard]] const Observable<bool>& isRecordingBlackoutShortcut() const
    {
        return isRecordingBlackoutShortcut_;
    }
    // The latest failure to show; only the user's dismissal clears it.
    [[nodiscard]] const Observable<std::optional<std::string>>& errorMessage() const { return errorMessage_; }
    // What errorMessage is about; unsorted while there is none. Changes with it, just before
    // its observers hear of the new text.
    [[nodiscard]] platform::NoticeKind errorKind() const { return errorKind_; }
    // The session is locked, switched out or under its screen saver, as last heard: nothing
    // may be blacked out then, so no cover can stand in front of a lock screen.
    [[nodiscard]] const Observable<bool>& sessionLocked() const { return sessionLocked_; }
    // `observer` runs before every assignment of any published property, until released.
    [[nodiscard]] platform::Subscription subscribeToChanges(std::function<void()> observer) const;

    // Blackouts are possible: the backup restore hot key is held, a display is connected and
    // the session is not locked.
    [[nodiscard]] bool canBlackout() const;
    // Which restore keys reach the application during the blackout in progress; both outside
    // one, and before start.
    [[nodiscard]] WorkingRestoreKeys workingRestoreKeys() const;
    // Locked as published, or as the system says this very moment (its notice may still be on
    // its way).
    [[nodiscard]] bool isSessionLocked() const;
    // Why nothing can be blacked out while the session is locked, as a sentence for the user.
    [[nodiscard]] static std::string sessionLockedMessage(const platform::PlatformWords& words);
    // Why this desktop refuses a blackout of every display; empty where it allows one.
    [[nodiscard]] std::optional<std::string> fullBlackoutRefusal() const;
    // Run just before a blackout that the blackout hot key starts (closes the popover).
    void setBeforeShortcutBlackout(std::function<void()> action);
    // Runs that action for a blackout asked for from elsewhere (the control interface), so the
    // popover closes as it does for the hot key.
    void runBeforeBlackout();
    // A failure found after the call that caused it returned (a monitor's transfer that ran
    // off the main thread): shown as any other.
    void reportLater(platform::Notice notice);
    // Takes a notice back that no longer holds, if it is still the one shown.
    void withdrawLater(const platform::Notice& notice);

    // --- start-up, shut-down and the session flows ---

    // Pending restorations, display list, login item, hot keys, then the four notifications.
    void start();
    // Undoes everything before the process ends; the session itself is left as it was.
    void shutdown();
    // Re-reads the displays and reconciles the session with them.
    void refreshDisplays();
    void blackoutAll();
    // Blacks out one listed display, or brings it back; ends following all displays.
    void toggleDisplay(DisplayID display);
    // Works even without the backup restore hot key.
    void setKeepsAwake(bool keepsAwake);
    // Covers off first, power last; keep-awake does not change.
    void restoreAll();
    // The blackout hot key's action.
    void handleBlackoutHotKey();

    // --- blackout shortcut ---

    // The stored shortcut, or the standard one when none is stored, it cannot be decoded or it
    // is not acceptable. A fallback is never written back.
    [[nodiscard]] static BlackoutShortcut loadBlackoutShortcut(const platform::UserDefaults& defaults);
    // Registers the current blackout shortcut unless it is registered or blackouts are off.
    void registerBlackoutShortcutIfNeeded();
    void beginRecordingBlackoutShortcut();
    // Ends a recording and registers the unchanged shortcut again.
    void cancelRecordingBlackoutShortcut();
    // Registers, publishes and stores `candidate`; a message for the editor when it cannot.
    // Never touches errorMessage.
    [[nodiscard]] std::optional<std::string> setBlackoutShortcut(const BlackoutShortcut& candidate);
    // Goes back to the standard shortcut through setBlackoutShortcut, and returns its message.
    [[nodiscard]] std::optional<std::string> resetBlackoutShortcut();

    // --- launch at login and errors ---

    // Reads the login item's status into launchAtLogin and loginNeedsApproval.
    void refreshLaunchAtLogin();
    // Asks the system to change the login item, then shows the real status.
    void setLaunchAtLogin(bool enabled);
    // The user dismissed the notice.
    void dismissErrorMessage();

private:
    // Runs `operation` now, or, when another operation is being applied (an observer asking
    // for one), right after that one ends: never inside it, so no operation sees another's
    // half-applied state.
    void exclusively(std::function<void()> operation);
    void startNow();
    void shutdownNow();
    void refreshDisplaysNow();
    void blackoutAllNow();
    // Tells the user and answers true when this desktop refuses a blackout of every display.
    bool refusesFullBlackoutNow();
    void toggleDisplayNow(DisplayID display);
    void setKeepsAwakeNow(bool keepsAwake);
    void restoreAllNow();
    void handleBlackoutHotKeyNow();
    // The session locked (covers off at once) or came back.
    void sessionChangedNow(bool resigned);
    void registerBlackoutShortcutIfNeededNow();
    void beginRecordingBlackoutShortcutNow();
    void cancelRecordingBlackoutShortcutNow();
    [[nodiscard]] std::optional<std::string> setBlackoutShortcutNow(const BlackoutShortcut& candidate);
    [[nodiscard]] std::optional<std::string> resetBlackoutShortcutNow();
    void refreshLaunchAtLoginNow();
    void setLaunchAtLoginNow(bool enabled);
    void dismissErrorMessageNow();

    // Power first (a failure stops here, unpublished); then publish, restore key, covers and
    // backlights follow.
    void apply(const NapSession& next);
    // The hot-key registrar, created on first use with actions that hold this model weakly.
    HotKeyRegistrar& shortcut();
    void reportError(platform::Notice notice);
    void reportIfAny(const Message& message);

    template <class T> void publish(Observable<T>& property, T value)
    {
        willChange_.emit();
        property.set(std::move(value));
    }

    platform::Platform& platform_;

    Observable<NapSession> session_;
    Observable<std::vector<DisplayInfo>> displays_;
    Observable<bool> shortcutAvailable_{false};
    Observable<bool> launchAtLogin_{false};
    Observable<bool> loginNeedsApproval_{false};
    Observable<BlackoutShortcut> blackoutShortcut_;
    Observable<bool> blackoutShortcutAvailable_{false};
    Observable<bool> isRecordingBlackoutShortcut_{false};
    Observable<std::optional<std::string>> errorMessage_;
    platform::NoticeKind errorKind_ = platform::NoticeKind::unsorted;
    Observable<bool> sessionLocked_{false};
    Signal<> willChange_;

    std::unique_ptr<PowerControlling> power_;
    std::unique_ptr<DisplayControlling> displayController_;
    std::unique_ptr<BuiltInBrightnessControlling> brightness_;
    std::unique_ptr<ExternalBrightnessControlling> externalBrightness_;
    std::vector<platform::Subscription> subscriptions_;
    std::function<void()> beforeShortcutBlackout_;
    std::unique_ptr<HotKeyRegistrar> shortcut_;
    bool applying_ = false;
    bool loadProblemReported_ = false;
    std::deque<std::function<void()>> deferred_;
};

} // namespace lumerest
