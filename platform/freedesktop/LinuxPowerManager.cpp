#include "platform/freedesktop/LinuxPowerManager.h"

#include "platform/freedesktop/DbusStatus.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QVariant>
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
    for (auto& [id, held] : held_) {
        if (held.inhibitFd >= 0) {
            ::close(held.inhibitFd);
        }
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
}

PowerStatus LinuxPowerManager::createAssertion(const std::string& type, platform::AssertionLevel level,
                                               const std::string& name, platform::AssertionID& id)
{
    if (name.empty() || level != platform::AssertionLevel::on) {
        return status::badArgument;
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
    const QDBusMessage reply = systemBus_.call(call, QDBus::Block, timeoutMs_);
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
}

PowerStatus LinuxPowerManager::takeDisplay(const std::string& reason, Held& held)
{
    PowerStatus screenSaverStatus = dbusStatus::noBus;
    if (sessionBus_.isConnected()) {
        QDBusMessage screenSaver = screenSaverCall("Inhibit");
        screenSaver << QStringLiteral("Lumerest") << QString::fromStdString(reason);
        QDBusMessage gnome = gnomeCall("Inhibit");
        // 8: inhibit the session being marked idle.
        gnome << QStringLiteral("Lumerest") << 0U << QString::fromStdString(reason) << 8U;
        // Both in flight at once, so the slower service sets the wait, not the sum of both.
        QDBusPendingCall pendingScreenSaver = sessionBus_.asyncCall(screenSaver, timeoutMs_);
        QDBusPendingCall pendingGnome = sessionBus_.asyncCall(gnome, timeoutMs_);
        screenSaverStatus = cookieOf(pendingScreenSaver, screenSaverName, held.screenSaverCookie);
        (void)cookieOf(pendingGnome, gnomeName, held.gnomeCookie);
    }
    if (displayServer_ != nullptr) {
        held.displayServerHeld = displayServer_->hold();
    }
    if (held.screenSaverCookie || held.gnomeCookie || held.displayServerHeld) {
        return status::success;
    }
    return screenSaverStatus;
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
