/*
 * Turns assertions into D-Bus inhibitions and a display-server hold, and keeps them alive while
 * services restart. createAssertion builds a Held through takeSystem or takeDisplay and stores it
 * under a new identifier only on success; releaseAssertion undoes it. takeSystem may leave display
 * answers in prepared_, which the next call either consumes or gives back. Separately,
 * owner-change notices run ownerChanged, which drops what died, and retake, which asks the
 * successor asynchronously. Both paths meet in held_, so an asynchronous answer looks its
 * assertion up again and compares generation_ before storing anything.
 */
#include "platform/freedesktop/LinuxPowerManager.h"

#include "platform/freedesktop/DbusStatus.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumerest::freedesktop {

namespace {

using platform::PowerStatus;
namespace status = platform::powerStatus;

// These well-known names reach whichever instance owns them at the moment, which is what a new
// Inhibit needs. Releases use the unique name kept in the cookie instead.
const QString screenSaverName = QStringLiteral("org.freedesktop.ScreenSaver");
const QString gnomeName = QStringLiteral("org.gnome.SessionManager");
const QString logindName = QStringLiteral("org.freedesktop.login1");

// `service` picks only the destination; path and interface stay the same, so a release can be sent
// to one particular instance by its unique bus name.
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

// The answer carries a file descriptor rather than a cookie, so it is read by descriptorOf and not
// by cookieOf.
QDBusMessage logindInhibitCall(const std::string& reason)
{
    QDBusMessage call = QDBusMessage::createMethodCall(logindName, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Lumerest") << QString::fromStdString(reason)
         << QStringLiteral("block");
    return call;
}

QDBusMessage screenSaverInhibitCall(const std::string& reason)
{
    QDBusMessage call = screenSaverCall("Inhibit");
    call << QStringLiteral("Lumerest") << QString::fromStdString(reason);
    return call;
}

QDBusMessage gnomeInhibitCall(const std::string& reason)
{
    QDBusMessage call = gnomeCall("Inhibit");
    // 8: inhibit the session being marked idle.
    call << QStringLiteral("Lumerest") << 0U << QString::fromStdString(reason) << 8U;
    return call;
}

// The cookie of an Inhibit answer, or the status that says why there is none.
template <class Cookie>
PowerStatus cookieOf(const QDBusMessage& reply, const QString& service, std::optional<Cookie>& cookie)
{
    // On this and every other failure `cookie` is left as it was, so a caller that passed an empty
    // optional can test it to see whether anything is held.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return DbusStatus::of(QDBusError(reply));
    }
    // Exactly one unsigned 32-bit value is accepted. An empty answer or one holding a signed
    // integer counts as a bad reply, not as cookie 0.
    const QList<QVariant> arguments = reply.arguments();
    if (arguments.size() != 1 || arguments[0].metaType().id() != QMetaType::UInt) {
        return dbusStatus::badReply;
    }
    // The sender's unique name is what ownerChanged later compares with the new owner. If the
    // reply names no sender, the well-known name stands in, so a release still has a destination.
    cookie = Cookie{arguments[0].toUInt(), reply.service().isEmpty() ? service : reply.service()};
    return status::success;
}

// Blocking form for calls already sent: it waits for the answer, at most until the call's own
// timeout, then hands it to the overload above.
template <class Cookie>
PowerStatus cookieOf(QDBusPendingCall& call, const QString& service, std::optional<Cookie>& cookie)
{
    call.waitForFinished();
    return cookieOf(call.reply(), service, cookie);
}

// Our own copy of the descriptor of a logind Inhibit answer, or the status that says why there
// is none.
PowerStatus descriptorOf(const QDBusMessage& reply, int& fd)
{
    // `fd` stays untouched on the failures up to the duplication, so a Held keeps its initial -1
    // and nobody closes a descriptor that was not obtained.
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
    fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    // A failed duplication, for instance when the process has no free descriptors, leaves -1 in
    // `fd` and is reported as a general error, although logind did grant the lock.
    return fd >= 0 ? status::success : status::error;
}

// A release whose service, or whose bus connection, has gone away is done: its inhibitions
// ended with it.
bool releasedOrGone(QDBusPendingCall& call)
{
    call.waitForFinished();
    const QDBusMessage reply = call.reply();
    if (reply.type() != QDBusMessage::ErrorMessage) {
        return true;
    }
    // Other errors, such as a timeout or a refusal, return false: the service may still hold the
    // inhibition, so the caller must keep the cookie for another attempt.
    const PowerStatus result = DbusStatus::of(QDBusError(reply));
    return result == dbusStatus::serviceMissing || result == dbusStatus::noBus;
}

// Gives back, without waiting, a cookie nobody holds any more.
void giveBack(QDBusConnection& bus, bool screenSaver, std::uint32_t cookie, const QString& owner)
{
    // The two services spell the method differently, UnInhibit and Uninhibit, and D-Bus member
    // names are case-sensitive.
    QDBusMessage message = screenSaver ? screenSaverCall("UnInhibit", owner) : gnomeCall("Uninhibit", owner);
    message << cookie;
    // send() only queues the message and tracks no answer, so this can be used from the destructor
    // and from signal handlers without blocking.
    bus.send(message);
}

} // namespace

LinuxPowerManager::LinuxPowerManager(platform::DisplayIdleInhibitor* displayServerOrNull)
    : LinuxPowerManager(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), displayServerOrNull)
{
}

LinuxPowerManager::LinuxPowerManager(QDBusConnection systemBus, QDBusConnection sessionBus,
                                     platform::DisplayIdleInhibitor* displayServerOrNull,
                                     std::chrono::milliseconds timeout)
    : systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)),
      displayServer_(displayServerOrNull), timeoutMs_(static_cast<int>(timeout.count())),
      context_(std::make_unique<QObject>())
{
    // Runs in the body because the watchers are created as children of context_, which has to
    // exist by then.
    watchOwners();
}

LinuxPowerManager::~LinuxPowerManager()
{
    // No answer still awaited may reach this object any more.
    context_.reset();
    // Services also drop what a connection held once it closes; the display server's own
    // inhibition ends with its connection, which may already be gone here, so it is left alone.
    discardPrepared(false);
    // One loop serves both kinds: a system assertion has no cookies, so abandonDisplay does
    // nothing for it, and a display assertion keeps its descriptor at -1.
    for (auto& [id, held] : held_) {
        if (held.inhibitFd >= 0) {
            ::close(held.inhibitFd);
        }
        abandonDisplay(held);
    }
}

platform::Subscription LinuxPowerManager::subscribeToLosses(std::function<void(PowerStatus)> handler)
{
    // Keys only count upwards, so ending an old subscription cannot erase a handler that was added
    // later.
    const std::uint64_t key = nextLossHandler_++;
    lossHandlers_->emplace(key, std::move(handler));
    LossHandlers* handlers = lossHandlers_.get();
    return platform::Subscription(lossHandlers_, [handlers, key] { handlers->erase(key); });
}

// Called from the event loop when a retake fails, not from within createAssertion or
// releaseAssertion.
void LinuxPowerManager::reportLoss(PowerStatus result) const
{
    // A copy: a handler may end its own subscription.
    const LossHandlers handlers = *lossHandlers_;
    for (const auto& [key, handler] : handlers) {
        handler(result);
    }
}

void LinuxPowerManager::watchOwners()
{
    // Watcher and connection both hang on context_, so resetting it in the destructor ends the
    // notices before held_ is taken apart.
    const auto watch = [this](QDBusConnection& bus, const QString& name, Service service) {
        // A bus that is not connected at construction gets no watcher; takes that need it end in
        // noBus.
        if (!bus.isConnected()) {
            return;
        }
        auto* watcher =
            new QDBusServiceWatcher(name, bus, QDBusServiceWatcher::WatchForOwnerChange, context_.get());
        QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, context_.get(),
                         [this, service](const QString&, const QString& oldOwner, const QString& newOwner) {
                             ownerChanged(service, oldOwner, newOwner);
                         });
    };
    watch(systemBus_, logindName, Service::logind);
    watch(sessionBus_, screenSaverName, Service::screenSaver);
    watch(sessionBus_, gnomeName, Service::gnome);
}

// Handles three situations: the service vanished (newOwner empty), appeared (oldOwner empty) or
// was replaced (both set). The first pass drops dead parts and marks them lost; the second asks
// the new owner, if there is one.
void LinuxPowerManager::ownerChanged(Service service, const QString& oldOwner, const QString& newOwner)
{
    // Comes before any new retake, which captures the raised number. A request sent at generation
    // 4 whose answer arrives at generation 5 is thereby recognised as stale and given back.
    ++generation_.at(static_cast<std::size_t>(service));
    const auto index = static_cast<std::size_t>(service);
    std::vector<platform::AssertionID> toTake;
    for (auto& [id, held] : held_) {
        // logind serves only system assertions, the other two services only display assertions.
        if (held.isSystem != (service == Service::logind)) {
            continue;
        }
        bool holdsPart = false;
        switch (service) {
        case Service::logind:
            // Taken from the new owner already (its answer came before this notice).
            if (held.inhibitFd >= 0 && held.inhibitOwner == newOwner && !newOwner.isEmpty()) {
                continue;
            }
            // False when the service was absent at the time of the take or an earlier notice
            // already removed the part; such an assertion is still asked for below.
            holdsPart = held.inhibitFd >= 0;
            if (holdsPart) {
                ::close(held.inhibitFd);
                held.inhibitFd = -1;
            }
            break;
        case Service::screenSaver:
        case Service::gnome: {
            auto& cookie = service == Service::screenSaver ? held.screenSaverCookie : held.gnomeCookie;
            // `continue` leaves the switch and goes to the next assertion, so a part already
            // obtained from the new owner is neither marked lost nor requested twice.
            if (cookie && cookie->owner == newOwner && !newOwner.isEmpty()) {
                continue;
            }
            holdsPart = cookie.has_value();
            if (holdsPart && !oldOwner.isEmpty()) {
                // Replaced while still running: the old instance would keep it forever.
                giveBack(sessionBus_, service == Service::screenSaver, cookie->value, cookie->owner);
            }
            cookie.reset();
            break;
        }
        }
        // Or-ed rather than assigned, because a restart can arrive as two notices. The service
        // vanishes while a part is held: lost becomes true. It returns with nothing held:
        // holdsPart is false, yet lost must stay true so that a refusal by the successor is
        // reported.
        held.lost.at(index) = held.lost.at(index) || holdsPart;
        toTake.push_back(id);
    }
    if (newOwner.isEmpty()) {
        return; // Nobody to ask; the part is taken when the service is back.
    }
    for (const platform::AssertionID id : toTake) {
        retake(id, service);
    }
}

// Sends the Inhibit to the service's well-known name, so the current owner gets it, and returns at
// once. The outcome is handled in the lambda when the event loop delivers the answer.
void LinuxPowerManager::retake(platform::AssertionID id, Service service)
{
    const auto it = held_.find(id);
    if (it == held_.end()) {
        return;
    }
    QDBusConnection& bus = service == Service::logind ? systemBus_ : sessionBus_;
    QDBusMessage call;
    switch (service) {
    case Service::logind:
        call = logindInhibitCall(it->second.reason);
        break;
    case Service::screenSaver:
        call = screenSaverInhibitCall(it->second.reason);
        break;
    case Service::gnome:
        call = gnomeInhibitCall(it->second.reason);
        break;
    }
    const auto index = static_cast<std::size_t>(service);
    // As a child of context_, a watcher still waiting is destroyed with it, so its lambda cannot
    // run on a destroyed manager.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, timeoutMs_), context_.get());
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, context_.get(),
        [this, id, service, index, generation = generation_.at(index)](QDBusPendingCallWatcher* finished) {
            // The watcher is emitting this very signal, so it must not be deleted directly;
            // deletion waits for the event loop.
            finished->deleteLater();
            const QDBusMessage reply = finished->reply();
            // Looked up by identifier again because the assertion may have been released while the
            // request was under way, which would leave an earlier iterator dangling.
            const auto found = held_.find(id);
            // Released meanwhile, or from an instance that is gone again: nobody holds this.
            const bool wanted = found != held_.end() && generation == generation_.at(index);
            PowerStatus result = status::success;
            if (service == Service::logind) {
                int fd = -1;
                // Read even when the result is not wanted: a granted lock yields a duplicated
                // descriptor that would keep the lock alive unless it is closed here.
                result = descriptorOf(reply, fd);
                if (result == status::success && !wanted) {
                    ::close(fd);
                } else if (result == status::success) {
                    found->second.inhibitFd = fd;
                    found->second.inhibitOwner = reply.service();
                }
            } else {
                const bool screenSaver = service == Service::screenSaver;
                std::optional<Cookie> cookie;
                result = cookieOf(reply, screenSaver ? screenSaverName : gnomeName, cookie);
                if (result == status::success && !wanted) {
                    // Dropping the cookie silently would leave the service inhibited with nobody
                    // able to release it.
                    giveBack(sessionBus_, screenSaver, cookie->value, cookie->owner);
                } else if (result == status::success) {
                    (screenSaver ? found->second.screenSaverCookie : found->second.gnomeCookie) = cookie;
                }
            }
            if (!wanted) {
                return;
            }
            // Success clears the mark. A refusal leaves it set, so the next owner change can lead
            // to another report; a refusal from a service that gave this assertion nothing before
            // stays silent.
            if (result == status::success) {
                found->second.lost.at(index) = false;
            } else if (found->second.lost.at(index)) {
                reportLoss(result);
            }
        });
}

// `id` is written only on success. A refused name or level returns before prepared inhibitions are
// touched.
PowerStatus LinuxPowerManager::createAssertion(const std::string& type, platform::AssertionLevel level,
                                               const std::string& name, platform::AssertionID& id)
{
    if (name.empty() || level != platform::AssertionLevel::on) {
        return status::badArgument;
    }
    // Only the display take right after a system one may use what was asked for beside it.
    if (type != displaySleepType || !prepared_ || prepared_->reason != name) {
        // If the last display reason was "A", a system take prepares inhibitions for "A". A
        // display take named "B" must not adopt them, since the services were told "A", so they
        // are given back and asked for anew.
        discardPrepared();
    }
    Held held;
    held.reason = name;
    // Stays in place when `type` matches neither known string, so an unknown type is refused as a
    // bad argument.
    PowerStatus result = status::badArgument;
    if (type == systemSleepType) {
        held.isSystem = true;
        result = takeSystem(name, held);
    } else if (type == displaySleepType) {
        result = takeDisplay(name, held);
    }
    // Nothing needs undoing here: both take functions fail only with no descriptor, cookie or hold
    // left in `held`.
    if (result != status::success) {
        return result;
    }
    id = issueID();
    held_.emplace(id, std::move(held));
    return status::success;
}

// A display release that fails keeps its entry, so the same identifier can be released again; a
// system release always removes it.
PowerStatus LinuxPowerManager::releaseAssertion(platform::AssertionID id)
{
    discardPrepared();
    const auto it = held_.find(id);
    if (it == held_.end()) {
        return status::notFound;
    }
    Held& held = it->second;
    // The descriptor is -1 if logind went away and no successor has granted a lock. close() then
    // merely fails with EBADF, and the release still counts as done.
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

// The order matters: send to logind, send the display requests, hold on the display server, and
// only then wait. Waiting any earlier would put the delays one after another.
PowerStatus LinuxPowerManager::takeSystem(const std::string& reason, Held& held)
{
    if (!systemBus_.isConnected()) {
        return dbusStatus::noBus;
    }
    QDBusPendingCall pending = systemBus_.asyncCall(logindInhibitCall(reason), timeoutMs_);
    // The display take comes next: its requests travel with this one, and all answers are
    // awaited together.
    std::optional<DisplayRequests> display;
    bool displayServerHeld = false;
    // Nothing is asked ahead before a first display take has supplied a reason, or while a display
    // assertion is already held.
    if (lastDisplayReason_ && !holdsDisplay()) {
        display = requestDisplay(*lastDisplayReason_);
        // The display server handles its part meanwhile, instead of after the answers.
        displayServerHeld = displayServer_ != nullptr && displayServer_->hold();
    }
    // If logind needs 40 ms, the ScreenSaver 100 ms and GNOME 60 ms, the waits from here on end
    // after about 100 ms instead of 200 ms.
    pending.waitForFinished();
    const QDBusMessage reply = pending.reply();
    const PowerStatus result = descriptorOf(reply, held.inhibitFd);
    // Kept so that ownerChanged can tell a lock from the new logind instance from one that died
    // with the old instance.
    held.inhibitOwner = reply.service();
    // The display answers are collected even if logind refused, because cookies already granted
    // can only be given back once they are known.
    if (display) {
        Prepared prepared{*lastDisplayReason_, {}, 0};
        prepared.held.displayServerHeld = displayServerHeld;
        prepared.screenSaverStatus = collectDisplay(*display, prepared.held, prepared.gnomeStatus);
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

// Expects createAssertion to have discarded a prepared_ with another reason; whatever is still
// there is adopted without a further check.
PowerStatus LinuxPowerManager::takeDisplay(const std::string& reason, Held& held)
{
    // Recorded before the outcome is known, so even a failed display take makes later system takes
    // ask ahead with this reason.
    lastDisplayReason_ = reason;
    PowerStatus screenSaverStatus = dbusStatus::noBus;
    PowerStatus gnomeStatus = dbusStatus::noBus;
    if (prepared_) {
        // Keep what the caller set (the reason); take what was asked for beside the system take.
        held.screenSaverCookie = std::move(prepared_->held.screenSaverCookie);
        held.gnomeCookie = std::move(prepared_->held.gnomeCookie);
        held.displayServerHeld = prepared_->held.displayServerHeld;
        screenSaverStatus = prepared_->screenSaverStatus;
        gnomeStatus = prepared_->gnomeStatus;
        // Ownership has moved to `held`, so this is a plain reset. discardPrepared would give the
        // cookies back, since a moved-from optional still counts as having a value.
        prepared_.reset();
    } else {
        DisplayRequests requests = requestDisplay(reason);
        screenSaverStatus = collectDisplay(requests, held, gnomeStatus);
    }
    // Also covers a prepared take whose hold() failed: the display server gets a second try, while
    // one already held is not asked twice.
    if (displayServer_ != nullptr && !held.displayServerHeld) {
        held.displayServerHeld = displayServer_->hold();
    }
    if (held.screenSaverCookie || held.gnomeCookie || held.displayServerHeld) {
        return status::success;
    }
    // Neither service exists on this bus: asking again cannot help, and the user learns what is
    // missing. (No bus at all is a broken session, not this desktop's limit.)
    if (screenSaverStatus == dbusStatus::serviceMissing && gnomeStatus == dbusStatus::serviceMissing) {
        unavailableReason_ = "no screen-saver service (org.freedesktop.ScreenSaver) or GNOME session manager "
                             "runs on the session bus";
        const std::string server =
            displayServer_ != nullptr ? displayServer_->unavailableReason() : std::string();
        if (!server.empty()) {
            unavailableReason_ += "; " + server;
        }
        return status::unavailable;
    }
    // A failure code for certain: had the ScreenSaver succeeded, its cookie would have ended the
    // function above. GNOME's status is not passed on.
    return screenSaverStatus;
}

LinuxPowerManager::DisplayRequests LinuxPowerManager::requestDisplay(const std::string& reason)
{
    DisplayRequests requests;
    // Both members stay empty here, which collectDisplay reads as having no bus.
    if (!sessionBus_.isConnected()) {
        return requests;
    }
    // Both in flight at once, so the slower service sets the wait, not the sum of both.
    requests.screenSaver = sessionBus_.asyncCall(screenSaverInhibitCall(reason), timeoutMs_);
    requests.gnome = sessionBus_.asyncCall(gnomeInhibitCall(reason), timeoutMs_);
    return requests;
}

PowerStatus LinuxPowerManager::collectDisplay(DisplayRequests& requests, Held& held, PowerStatus& gnomeStatus)
{
    if (!requests.screenSaver || !requests.gnome) {
        gnomeStatus = dbusStatus::noBus;
        return dbusStatus::noBus;
    }
    // Waiting in turn costs no extra time, as both calls are already running, and GNOME's answer
    // is read even when the ScreenSaver failed, because one cookie is enough.
    const PowerStatus screenSaverStatus =
        cookieOf(*requests.screenSaver, screenSaverName, held.screenSaverCookie);
    gnomeStatus = cookieOf(*requests.gnome, gnomeName, held.gnomeCookie);
    return screenSaverStatus;
}

// Leaves the cookies in `held` and does not touch the display server, so callers must drop `held`
// afterwards, or the cookies could be given back twice, and must release the hold themselves.
void LinuxPowerManager::abandonDisplay(const Held& held)
{
    if (held.screenSaverCookie) {
        giveBack(sessionBus_, true, held.screenSaverCookie->value, held.screenSaverCookie->owner);
    }
    if (held.gnomeCookie) {
        giveBack(sessionBus_, false, held.gnomeCookie->value, held.gnomeCookie->owner);
    }
}

// Does nothing when there is nothing prepared, so callers need no check of their own. The
// destructor passes false to keep away from a display server that may be gone.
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

// Sends both releases before awaiting either, then clears each part that is done. If the
// ScreenSaver refuses and GNOME agrees, the GNOME cookie is cleared and the refusal returned, so a
// repeated release asks only the ScreenSaver.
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
            // The first failure is the one returned; a second one shows only in the cookie that
            // remains.
            held.gnomeCookie.reset();
        } else if (result == status::success) {
            result = DbusStatus::of(QDBusError(gnome->reply()));
        }
    }
    // Released even when a service refused. Clearing the flag keeps a repeated release from
    // calling release() a second time for one hold().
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
