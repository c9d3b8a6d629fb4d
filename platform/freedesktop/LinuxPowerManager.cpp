#include "platform/freedesktop/LinuxPowerManager.h"

#include "platform/freedesktop/DbusStatus.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace lumerest::freedesktop {

namespace {

using platform::PowerStatus;
namespace status = platform::powerStatus;

const QString screenSaverName = QStringLiteral("org.freedesktop.ScreenSaver");
const QString gnomeName = QStringLiteral("org.gnome.SessionManager");

QDBusMessage screenSaverCall(const char* method, const QString& service = screenSaverName)
{
    return QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                          QStringLiteral("org.freedesktop.ScreenSaver"),
                                          QString::fromLatin1(method));
}

QDBusMessage gnomeCall(const char* method, const QString& service = gnomeName)
{
    return QDBusMessage::createMethodCall(service, QStringLiteral("/org/gnome/SessionManager"),
                                          QStringLiteral("org.gnome.SessionManager"),
                                          QString::fromLatin1(method));
}

// The cookie of an Inhibit answer, or the status that says why there is none.
template <class Cookie>
PowerStatus cookieOf(QDBusPendingCall& call, const QString& service, std::optional<Cookie>& cookie)
{
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return DbusStatus::of(QDBusError(reply));
    }
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.size() != 1 || arguments[0].metaType().id() != QMetaType::UInt) {
        return dbusStatus::badReply;
    }
    cookie = Cookie{arguments[0].toUInt(), reply.service().isEmpty() ? service : reply.service()};
    return status::success;
}

// A release whose service has gone away is done: its inhibitions ended with it.
bool releasedOrGone(QDBusPendingCall& call)
{
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    return reply.type() != QDBusMessage::ErrorMessage ||
           DbusStatus::of(QDBusError(reply)) == dbusStatus::serviceMissing;
}

} // namespace

LinuxPowerManager::LinuxPowerManager(platform::DisplayIdleInhibitor* displayServerOrNull)
    : LinuxPowerManager(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), displayServerOrNull)
{
}

LinuxPowerManager::LinuxPowerManager(QDBusConnection systemBus, QDBusConnection sessionBus,
                                     platform::DisplayIdleInhibitor* displayServerOrNull,
                                     std::chrono::milliseconds timeout)
    : systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)), displayServer_(displayServerOrNull),
      timeoutMs_(static_cast<int>(timeout.count()))
{
}

LinuxPowerManager::~LinuxPowerManager()
{
    // Services also drop what a connection held once it closes; the display server's own
    // inhibition ends with its connection, which may already be gone here, so it is left alone.
    discardPrepared(false);
    for (auto& [id, held] : held_) {
        if (held.inhibitFd >= 0) {
            ::close(held.inhibitFd);
        }
        abandonDisplay(held);
    }
}

PowerStatus LinuxPowerManager::createAssertion(const std::string& type, platform::AssertionLevel level,
                                               const std::string& name, platform::AssertionID& id)
{
    if (name.empty() || level != platform::AssertionLevel::on) {
        return status::badArgument;
    }
    // Only the display take right after a system one may use what was asked for beside it.
    if (type != displaySleepType || !prepared_ || prepared_->reason != name) {
        discardPrepared();
    }
    Held held;
    PowerStatus result = status::badArgument;
    if (type == systemSleepType) {
        held.isSystem = true;
        result = takeSystem(name, held);
    } else if (type == displaySleepType) {
        result = takeDisplay(name, held);
    }
    if (result != status::success) {
        return result;
    }
    id = issueID();
    held_.emplace(id, std::move(held));
    return status::success;
}

PowerStatus LinuxPowerManager::releaseAssertion(platform::AssertionID id)
{
    discardPrepared();
    const auto it = held_.find(id);
    if (it == held_.end()) {
        return status::notFound;
    }
    Held& held = it->second;
    if (held.isSystem) {
        // Closing the last copy of the descriptor is what ends a logind lock; it cannot fail
        // in a way that keeps the descriptor open.
        ::close(held.inhibitFd);
        held_.erase(it);
        return status::success;
    }
    const PowerStatus result = releaseDisplay(held);
    if (result == status::success) {
        held_.erase(it);
    }
    return result;
}

PowerStatus LinuxPowerManager::takeSystem(const std::string& reason, Held& held)
{
    if (!systemBus_.isConnected()) {
        return dbusStatus::noBus;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Lumerest") << QString::fromStdString(reason)
         << QStringLiteral("block");
    QDBusPendingCall pending = systemBus_.asyncCall(call, timeoutMs_);
    // The display take comes next: its requests travel with this one, and all answers are
    // awaited together.
    std::optional<DisplayRequests> display;
    bool displayServerHeld = false;
    if (lastDisplayReason_ && !holdsDisplay()) {
        display = requestDisplay(*lastDisplayReason_);
        // The display server handles its part meanwhile, instead of after the answers.
        displayServerHeld = displayServer_ != nullptr && displayServer_->hold();
    }
    pending.waitForFinished();
    const PowerStatus result = [&] {
        const QDBusMessage reply = pending.reply();
        if (reply.type() == QDBusMessage::ErrorMessage) {
            return DbusStatus::of(QDBusError(reply));
        }
        const QList<QVariant> arguments = reply.arguments();
        if (arguments.size() != 1 || !arguments[0].canConvert<QDBusUnixFileDescriptor>()) {
            return dbusStatus::badReply;
        }
        const auto descriptor = arguments[0].value<QDBusUnixFileDescriptor>();
        if (!descriptor.isValid()) {
            return dbusStatus::badReply;
        }
        // Our own copy: the message's copy closes with the message.
        held.inhibitFd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
        return held.inhibitFd >= 0 ? status::success : status::error;
    }();
    if (display) {
        Prepared prepared{*lastDisplayReason_, {}, 0};
        prepared.held.displayServerHeld = displayServerHeld;
        prepared.screenSaverStatus = collectDisplay(*display, prepared.held);
        if (result == status::success) {
            prepared_ = std::move(prepared);
        } else {
            // No display take follows a failed system take.
            abandonDisplay(prepared.held);
            if (prepared.held.displayServerHeld) {
                displayServer_->release();
            }
        }
    }
    return result;
}

PowerStatus LinuxPowerManager::takeDisplay(const std::string& reason, Held& held)
{
    lastDisplayReason_ = reason;
    PowerStatus screenSaverStatus = dbusStatus::noBus;
    if (prepared_) {
        held = std::move(prepared_->held);
        screenSaverStatus = prepared_->screenSaverStatus;
        prepared_.reset();
    } else {
        DisplayRequests requests = requestDisplay(reason);
        screenSaverStatus = collectDisplay(requests, held);
    }
    if (displayServer_ != nullptr && !held.displayServerHeld) {
        held.displayServerHeld = displayServer_->hold();
    }
    if (held.screenSaverCookie || held.gnomeCookie || held.displayServerHeld) {
        return status::success;
    }
    return screenSaverStatus;
}

LinuxPowerManager::DisplayRequests LinuxPowerManager::requestDisplay(const std::string& reason)
{
    DisplayRequests requests;
    if (!sessionBus_.isConnected()) {
        return requests;
    }
    QDBusMessage screenSaver = screenSaverCall("Inhibit");
    screenSaver << QStringLiteral("Lumerest") << QString::fromStdString(reason);
    QDBusMessage gnome = gnomeCall("Inhibit");
    // 8: inhibit the session being marked idle.
    gnome << QStringLiteral("Lumerest") << 0U << QString::fromStdString(reason) << 8U;
    // Both in flight at once, so the slower service sets the wait, not the sum of both.
    requests.screenSaver = sessionBus_.asyncCall(screenSaver, timeoutMs_);
    requests.gnome = sessionBus_.asyncCall(gnome, timeoutMs_);
    return requests;
}

PowerStatus LinuxPowerManager::collectDisplay(DisplayRequests& requests, Held& held)
{
    if (!requests.screenSaver || !requests.gnome) {
        return dbusStatus::noBus;
    }
    const PowerStatus screenSaverStatus =
        cookieOf(*requests.screenSaver, screenSaverName, held.screenSaverCookie);
    (void)cookieOf(*requests.gnome, gnomeName, held.gnomeCookie);
    return screenSaverStatus;
}

void LinuxPowerManager::abandonDisplay(const Held& held)
{
    if (held.screenSaverCookie) {
        QDBusMessage message = screenSaverCall("UnInhibit", held.screenSaverCookie->owner);
        message << held.screenSaverCookie->value;
        sessionBus_.send(message);
    }
    if (held.gnomeCookie) {
        QDBusMessage message = gnomeCall("Uninhibit", held.gnomeCookie->owner);
        message << held.gnomeCookie->value;
        sessionBus_.send(message);
    }
}

void LinuxPowerManager::discardPrepared(bool releaseDisplayServer)
{
    if (prepared_) {
        abandonDisplay(prepared_->held);
        if (releaseDisplayServer && prepared_->held.displayServerHeld) {
            displayServer_->release();
        }
        prepared_.reset();
    }
}

bool LinuxPowerManager::holdsDisplay() const
{
    return std::any_of(held_.begin(), held_.end(), [](const auto& entry) { return !entry.second.isSystem; });
}

PowerStatus LinuxPowerManager::releaseDisplay(Held& held)
{
    std::optional<QDBusPendingCall> screenSaver;
    std::optional<QDBusPendingCall> gnome;
    if (held.screenSaverCookie) {
        QDBusMessage message = screenSaverCall("UnInhibit", held.screenSaverCookie->owner);
        message << held.screenSaverCookie->value;
        screenSaver = sessionBus_.asyncCall(message, timeoutMs_);
    }
    if (held.gnomeCookie) {
        QDBusMessage message = gnomeCall("Uninhibit", held.gnomeCookie->owner);
        message << held.gnomeCookie->value;
        gnome = sessionBus_.asyncCall(message, timeoutMs_);
    }
    PowerStatus result = status::success;
    if (screenSaver) {
        if (releasedOrGone(*screenSaver)) {
            held.screenSaverCookie.reset();
        } else {
            result = DbusStatus::of(QDBusError(screenSaver->reply()));
        }
    }
    if (gnome) {
        if (releasedOrGone(*gnome)) {
            held.gnomeCookie.reset();
        } else if (result == status::success) {
            result = DbusStatus::of(QDBusError(gnome->reply()));
        }
    }
    if (held.displayServerHeld) {
        displayServer_->release();
        held.displayServerHeld = false;
    }
    return result;
}

platform::AssertionID LinuxPowerManager::issueID()
{
    // Unsigned wrap-around is intended; 0 and identifiers still held are skipped.
    while (nextID_ == 0 || held_.count(nextID_) != 0) {
        ++nextID_;
    }
    return nextID_++;
}

} // namespace lumerest::freedesktop
