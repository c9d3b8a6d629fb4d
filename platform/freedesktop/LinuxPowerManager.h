#pragma once

#include "platform/DisplayIdleInhibitor.h"
#include "platform/PowerManager.h"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lumerest::freedesktop {

// Keep-awake requests on a Linux desktop.
// "PreventUserIdleSystemSleep": a logind "idle" block lock on the system bus, held by its file
// descriptor; a deliberate suspend still happens.
// "PreventUserIdleDisplaySleep": every display-idle inhibition the desktop honours, all at once:
// the freedesktop ScreenSaver's Inhibit and GNOME's session-manager Inhibit on the session bus,
// and the display server's own inhibition (the X screen-saver extension's suspension, a Wayland
// idle inhibitor). It counts as taken when at least one of them worked.
// Every D-Bus call is bounded by a timeout; D-Bus failures become the codes of dbusStatus.
//
// Callers take the display assertion right after the system one. Once a display assertion has
// been taken, a later system take asks for the display inhibitions on the session bus at the
// same time as for logind's lock, with the reason last used, so that both services answer in
// the time of the slower one (the display server's inhibition is asked for then too); the
// display take that follows is handed what they gave. Anything else first gives them back.
//
// While anything is held it watches the owners of the three services: an inhibition dies with
// the service instance that gave it, so on a new owner it is taken again from the successor
// (in the background), and a successor that refuses is reported to the loss subscribers. A
// service that appears only later is asked too. A release whose service or bus connection is
// gone succeeds: the inhibition ended with it.
class LinuxPowerManager final : public platform::PowerManager {
public:
    static constexpr const char* systemSleepType = "PreventUserIdleSystemSleep";
    static constexpr const char* displaySleepType = "PreventUserIdleDisplaySleep";
    static constexpr std::chrono::milliseconds defaultTimeout{3000};

    // On the system and session buses of the environment. `displayServerOrNull`, when given,
    // must outlive this object.
    explicit LinuxPowerManager(platform::DisplayIdleInhibitor* displayServerOrNull);
    // On the given buses, for tests with buses of their own.
    LinuxPowerManager(QDBusConnection systemBus, QDBusConnection sessionBus,
                      platform::DisplayIdleInhibitor* displayServerOrNull,
                      std::chrono::milliseconds timeout = defaultTimeout);
    LinuxPowerManager(const LinuxPowerManager&) = delete;
    LinuxPowerManager& operator=(const LinuxPowerManager&) = delete;
    // Gives back whatever is still held, without waiting for any answer.
    ~LinuxPowerManager() override;

    [[nodiscard]] platform::PowerStatus createAssertion(const std::string& type,
                                                        platform::AssertionLevel level,
                                                        const std::string& name,
                                                        platform::AssertionID& id) override;
    [[nodiscard]] platform::PowerStatus releaseAssertion(platform::AssertionID id) override;
    [[nodiscard]] platform::Subscription
    subscribeToLosses(std::function<void(platform::PowerStatus)> handler) override;
    // After a display take refused with powerStatus::unavailable: neither desktop service is on
    // the session bus and the display server holds nothing.
    [[nodiscard]] std::string unavailableReason() const override { return unavailableReason_; }

private:
    enum class Service : std::size_t { logind, screenSaver, gnome };
    // An inhibition's cookie with the unique bus name of the service instance that gave it:
    // releases go to that instance, so one that has restarted since is not asked about a cookie
    // it never gave (its inhibitions ended with it).
    struct Cookie {
        std::uint32_t value = 0;
        QString owner;
    };
    // What one assertion holds; a display assertion may hold any of its three parts.
    struct Held {
        bool isSystem = false;
        std::string reason;
        int inhibitFd = -1;
        // The logind instance that gave the descriptor.
        QString inhibitOwner;
        std::optional<Cookie> screenSaverCookie;
        std::optional<Cookie> gnomeCookie;
        bool displayServerHeld = false;
        // A part this assertion held whose service went away: a successor that refuses it is
        // reported, one that was never there is not.
        std::array<bool, 3> lost{};
    };

    // The session-bus inhibitions of a display assertion, asked for and not yet answered.
    struct DisplayRequests {
        std::optional<QDBusPendingCall> screenSaver;
        std::optional<QDBusPendingCall> gnome;
    };
    // What a system take asked for beside logind's lock (session-bus inhibitions, the display
    // server's hold), for the display take to come.
    struct Prepared {
        std::string reason;
        Held held;
        platform::PowerStatus screenSaverStatus = 0;
        platform::PowerStatus gnomeStatus = 0;
    };

    [[nodiscard]] platform::PowerStatus takeSystem(const std::string& reason, Held& held);
    [[nodiscard]] platform::PowerStatus takeDisplay(const std::string& reason, Held& held);
    [[nodiscard]] platform::PowerStatus releaseDisplay(Held& held);
    [[nodiscard]] DisplayRequests requestDisplay(const std::string& reason);
    // Waits for both answers; the ScreenSaver's status, and GNOME's in `gnomeStatus`.
    [[nodiscard]] platform::PowerStatus collectDisplay(DisplayRequests& requests, Held& held,
                                                       platform::PowerStatus& gnomeStatus);
    // Gives back, without waiting, the session-bus inhibitions `held` has.
    void abandonDisplay(const Held& held);
    void discardPrepared(bool releaseDisplayServer = true);
    [[nodiscard]] bool holdsDisplay() const;
    [[nodiscard]] platform::AssertionID issueID();
    void watchOwners();
    void ownerChanged(Service service, const QString& oldOwner, const QString& newOwner);
    // Takes `service`'s part of assertion `id` again, in the background.
    void retake(platform::AssertionID id, Service service);
    void reportLoss(platform::PowerStatus status) const;

    QDBusConnection systemBus_;
    QDBusConnection sessionBus_;
    platform::DisplayIdleInhibitor* displayServer_ = nullptr;
    int timeoutMs_;
    std::map<platform::AssertionID, Held> held_;
    std::optional<std::string> lastDisplayReason_;
    std::string unavailableReason_;
    std::optional<Prepared> prepared_;
    platform::AssertionID nextID_ = 1;
    // Answers of a service instance that has since been replaced are given back at once.
    std::array<std::uint64_t, 3> generation_{};
    // Parent of the owner watchers and of the answers awaited; destroyed first, so none of
    // them runs into a half-destroyed manager.
    std::unique_ptr<QObject> context_;
    using LossHandlers = std::map<std::uint64_t, std::function<void(platform::PowerStatus)>>;
    std::shared_ptr<LossHandlers> lossHandlers_ = std::make_shared<LossHandlers>();
    std::uint64_t nextLossHandler_ = 1;
};

} // namespace lumerest::freedesktop
