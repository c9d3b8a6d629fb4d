#pragma once

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/NotificationSubscribers.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace lumerest::freedesktop {

// The desktop's notifications, delivered through the main loop like every other.
// Of its own it watches logind on the system bus: the machine about to sleep (with a "sleep"
// delay lock held while running, given back only after the willSleep subscribers have run, so
// every screen is back before the machine sleeps), and our login session being switched out or
// locked (Active turning false, Lock, LockedHint turning true), plus a screen saver turning
// active on the session bus (the freedesktop one and GNOME's, MATE's, Cinnamon's and Xfce's
// under their own names) or reported by the composition (xscreensaver's root-window property):
// a cover must never hide a lock screen. The session counts as locked from any of these states
// turning on until every one is off again (a saver that leaves the bus is off), which posts
// sessionBecameActive. A missing bus or service
// only leaves its event out; when logind appears or restarts, the lock and the session are
// found again. Screen changes and activation come from the window server and the
// popup, which post them here.
class LinuxNotificationCenter final : public QObject, public platform::NotificationCenter {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultTimeout{3000};

    // On the system and session buses of the environment.
    explicit LinuxNotificationCenter(platform::MainLoop& mainLoop);
    // On the given buses, for tests with buses of their own.
    LinuxNotificationCenter(platform::MainLoop& mainLoop, QDBusConnection systemBus,
                            QDBusConnection sessionBus, std::chrono::milliseconds timeout = defaultTimeout);
    LinuxNotificationCenter(const LinuxNotificationCenter&) = delete;
    LinuxNotificationCenter& operator=(const LinuxNotificationCenter&) = delete;
    ~LinuxNotificationCenter() override;

    [[nodiscard]] platform::Subscription subscribe(platform::Notification kind,
                                                   std::function<void()> handler) override;

    // Queues one delivery on the main loop for each subscriber of `kind` right now; never runs
    // a handler inside the call.
    void post(platform::Notification kind);

    [[nodiscard]] bool sessionLocked() const override;
    // A screen saver or locker known by other means than the session bus (its name is only
    // for telling sources apart) turned active or off.
    void reportScreenSaver(const QString& source, bool active);
    // Runs at once, inside the event that changed it, whenever sessionLocked() changes: the
    // covers must know before a locker's window can appear. Null to stop.
    void setLockObserver(std::function<void(bool locked)> observer);

    // Whether the sleep delay lock is held right now.
    [[nodiscard]] bool holdsSleepDelay() const { return sleepDelayFd_ >= 0; }
    // The logind session watched, once found.
    [[nodiscard]] std::optional<QString> sessionPath() const { return sessionPath_; }

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                    const QStringList& invalidated);
    void onSessionLock();
    void onScreenSaverActiveChanged(const QDBusMessage& message);
    void onScreenSaverOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);
    void onLogindOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);

private:
    void takeSleepDelay();
    void releaseSleepDelay();
    // Looks for our session in the order: by process, by XDG_SESSION_ID, logind's "auto".
    void findSession(int step);
    void watchSession(const QString& path);
    void readSessionState();
    void applySessionState(const QVariantMap& properties);
    // After any source changed: tells the observer and posts sessionBecameActive once the last
    // one is off; `resigned` posts sessionResignedActive first.
    void lockStateChanged(bool resigned);

    platform::MainLoop& mainLoop_;
    QDBusConnection systemBus_;
    QDBusConnection sessionBus_;
    int timeoutMs_;
    platform::NotificationSubscribers subscribers_;

    int sleepDelayFd_ = -1;
    bool sleepDelayPending_ = false;
    // Answers from a logind that has since gone away are dropped.
    std::uint64_t logindGeneration_ = 0;
    bool preparingForSleep_ = false;

    std::optional<QString> sessionPath_;
    std::optional<bool> sessionActive_;
    std::optional<bool> sessionLocked_;
    // Screen savers that are active, by bus name (or the name given to reportScreenSaver).
    std::map<QString, bool> screenSavers_;
    bool lockedAnnounced_ = false;
    std::function<void(bool)> lockObserver_;
};

} // namespace lumerest::freedesktop
