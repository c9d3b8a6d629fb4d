/*
 * Turns D-Bus signals from logind and the screen savers into sleep and session notifications. On
 * the system bus it holds a lock that delays sleep and follows one session, found by up to three
 * lookups in turn; on the session bus it listens to a fixed list of savers. Changes of session or
 * saver state are stored first and then pass through lockStateChanged, which posts the events and
 * tells the observer. Calls to logind are asynchronous, and each answer is checked against the
 * logind generation it was asked under, so answers from a logind that has gone are dropped.
 */
#include "platform/freedesktop/LinuxNotificationCenter.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QList>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace lumerest::freedesktop {

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString login1Path = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The screen savers that announce themselves with ActiveChanged(b), each under its own name
// (which is also its interface).
const QStringList screenSaverNames{
    QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("org.gnome.ScreenSaver"),
    QStringLiteral("org.mate.ScreenSaver"), QStringLiteral("org.cinnamon.ScreenSaver"),
    QStringLiteral("org.xfce.ScreenSaver")};

QDBusMessage managerCall(const QString& method)
{
    return QDBusMessage::createMethodCall(login1, login1Path, managerInterface, method);
}

// A method answer's first argument, when the call worked and it is there.
QVariant firstArgument(const QDBusPendingCall& call)
{
    // Called only from finished handlers, so the reply is already there and nothing blocks.
    const QDBusMessage reply = call.reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        // The invalid QVariant converts to none of the types the callers test for, so an error, a
        // timeout and an empty answer all take their failure path.
        return {};
    }
    return reply.arguments().constFirst();
}

} // namespace

LinuxNotificationCenter::LinuxNotificationCenter(platform::MainLoop& mainLoop)
    : LinuxNotificationCenter(mainLoop, QDBusConnection::systemBus(), QDBusConnection::sessionBus())
{
}

LinuxNotificationCenter::LinuxNotificationCenter(platform::MainLoop& mainLoop, QDBusConnection systemBus,
                                                 QDBusConnection sessionBus,
                                                 std::chrono::milliseconds timeout)
    : mainLoop_(mainLoop), systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)),
      timeoutMs_(static_cast<int>(timeout.count()))
{
    // Without a system bus there is no sleep lock and no session to follow; the screen savers
    // below still work by themselves.
    if (systemBus_.isConnected()) {
        auto* logind =
            new QDBusServiceWatcher(login1, systemBus_, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(logind, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &LinuxNotificationCenter::onLogindOwnerChanged);
        // Connected before the first requests go out, so that a sleep announced while they are
        // pending is not missed.
        systemBus_.connect(login1, login1Path, managerInterface, QStringLiteral("PrepareForSleep"), this,
                           SLOT(onPrepareForSleep(bool)));
        takeSleepDelay();
        findSession(0);
    }
    if (sessionBus_.isConnected()) {
        auto* savers = new QDBusServiceWatcher(QString(), sessionBus_,
                                               QDBusServiceWatcher::WatchForUnregistration, this);
        savers->setWatchedServices(screenSaverNames);
        connect(savers, &QDBusServiceWatcher::serviceOwnerChanged, this,
                &LinuxNotificationCenter::onScreenSaverOwnerChanged);
        for (const QString& name : screenSaverNames) {
            // Any path: desktops publish the ScreenSaver under /ScreenSaver or /org/freedesktop/ScreenSaver.
            sessionBus_.connect(name, QString(), name, QStringLiteral("ActiveChanged"), this,
                                SLOT(onScreenSaverActiveChanged(QDBusMessage)));
        }
    }
}

LinuxNotificationCenter::~LinuxNotificationCenter()
{
    // Answers still pending cannot store a new descriptor after this, since their watchers are
    // children of this object and go with it.
    releaseSleepDelay();
}

platform::Subscription LinuxNotificationCenter::subscribe(platform::Notification kind,
                                                          std::function<void()> handler)
{
    return subscribers_.subscribe(kind, std::move(handler));
}

void LinuxNotificationCenter::post(platform::Notification kind)
{
    subscribers_.post(kind, mainLoop_);
}

// Comes once before sleep (true) and once after waking (false). The lock is given up for each
// sleep, so waking has to ask for a new one.
void LinuxNotificationCenter::onPrepareForSleep(bool start)
{
    if (!start) {
        preparingForSleep_ = false;
        takeSleepDelay();
        return;
    }
    // Set first, so that an Inhibit answer arriving from now on closes its descriptor instead of
    // keeping it.
    preparingForSleep_ = true;
    post(platform::Notification::willSleep);
    // Queued behind the deliveries, so logind lets the machine sleep only once they have run.
    mainLoop_.post([alive = subscribers_.lifetime(), this] {
        // The task can outlive this object, so `this` may be touched only while the subscribers'
        // lifetime still holds.
        if (alive.lock()) {
            releaseSleepDelay();
        }
    });
}

void LinuxNotificationCenter::onSessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                         const QStringList& invalidated)
{
    // The signal is shared by all interfaces of the session object.
    if (interface != sessionInterface) {
        return;
    }
    applySessionState(changed);
    // Invalidated properties are named without their new value, so they have to be read again.
    if (invalidated.contains(QStringLiteral("Active")) ||
        invalidated.contains(QStringLiteral("LockedHint"))) {
        readSessionState();
    }
}

// Only posts the event and stores nothing, so sessionLocked and the observer do not change here.
// One lock can therefore post sessionResignedActive several times: here, for LockedHint and for a
// screen saver.
void LinuxNotificationCenter::onSessionLock()
{
    post(platform::Notification::sessionResignedActive);
}

void LinuxNotificationCenter::onScreenSaverActiveChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    // The slot receives the raw message, so the shape of its arguments has to be checked here.
    if (arguments.size() != 1 || arguments[0].metaType().id() != QMetaType::Bool) {
        return;
    }
    // The interface equals the saver's bus name, so this is the same key that
    // onScreenSaverOwnerChanged uses when the saver leaves.
    reportScreenSaver(message.interface(), arguments[0].toBool());
}

void LinuxNotificationCenter::onScreenSaverOwnerChanged(const QString& service, const QString& /*oldOwner*/,
                                                        const QString& newOwner)
{
    // A saver that has left cannot be showing anything (nor tell us when it stops).
    if (newOwner.isEmpty()) {
        reportScreenSaver(service, false);
    }
}

void LinuxNotificationCenter::reportScreenSaver(const QString& source, bool active)
{
    // A source not seen before starts as false, so a first report of "not active" is no event
    // either.
    bool& current = screenSavers_[source];
    if (current == active) {
        return; // A repeated report is no new event.
    }
    current = active;
    lockStateChanged(active);
}

// Any one source is enough to count as locked. The two logind values are optional, and an unknown
// one equals neither true nor false, so it counts as unlocked until it has been read.
bool LinuxNotificationCenter::sessionLocked() const
{
    return sessionActive_ == false || sessionLocked_ == true ||
           std::any_of(screenSavers_.begin(), screenSavers_.end(),
                       [](const auto& saver) { return saver.second; });
}

// The observer is not called with the present state, only at the next change; sessionLocked gives
// the state until then.
void LinuxNotificationCenter::setLockObserver(std::function<void(bool locked)> observer)
{
    lockObserver_ = std::move(observer);
}

// Expects the stored state to be updated already. `resigned` means that one source has just
// locked, and is posted even if another source had locked before; the rest follows the combined
// state. From unlocked, a saver starting and then LockedHint turning true post
// sessionResignedActive twice but call the observer once. When the saver stops nothing happens,
// and only when LockedHint clears too do the observer's false and sessionBecameActive follow.
void LinuxNotificationCenter::lockStateChanged(bool resigned)
{
    if (resigned) {
        post(platform::Notification::sessionResignedActive);
    }
    const bool locked = sessionLocked();
    if (locked == lockedAnnounced_) {
        return;
    }
    // Stored before the observer runs, so a call that comes back here from inside it does not
    // announce the same state twice.
    lockedAnnounced_ = locked;
    if (lockObserver_) {
        lockObserver_(locked);
    }
    if (!locked) {
        post(platform::Notification::sessionBecameActive);
    }
}

void LinuxNotificationCenter::onLogindOwnerChanged(const QString& /*service*/, const QString& /*oldOwner*/,
                                                   const QString& newOwner)
{
    // A lock or session of the logind that went away means nothing to the next one.
    ++logindGeneration_;
    // Clearing these can end a lock that only logind had reported; one reported by a screen saver
    // stays.
    if (sessionActive_ || sessionLocked_) {
        sessionActive_.reset();
        sessionLocked_.reset();
        lockStateChanged(false);
    }
    // The answer to an outstanding Inhibit call is now dropped by its generation check and would
    // not clear this flag, and takeSleepDelay below would then return without asking.
    sleepDelayPending_ = false;
    releaseSleepDelay();
    if (newOwner.isEmpty()) {
        return;
    }
    // A sleep announced by the old logind may never get its wake-up signal, and the flag left set
    // would make the new lock be closed on arrival.
    preparingForSleep_ = false;
    takeSleepDelay();
    findSession(0);
}

void LinuxNotificationCenter::takeSleepDelay()
{
    // Keeps to one lock, held or requested; a second descriptor would overwrite the first and
    // leave it open, still delaying sleep.
    if (sleepDelayFd_ >= 0 || sleepDelayPending_) {
        return;
    }
    QDBusMessage call = managerCall(QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Lumerest")
         << QStringLiteral("Restoring screens before sleep") << QStringLiteral("delay");
    sleepDelayPending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call, timeoutMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = logindGeneration_](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != logindGeneration_) {
                    return;
                }
                sleepDelayPending_ = false;
                const QVariant argument = firstArgument(*finished);
                // Without a lock the program goes on and sleep is simply not delayed; the next
                // attempt comes after a wake-up or with a new logind.
                if (!argument.canConvert<QDBusUnixFileDescriptor>()) {
                    return;
                }
                const auto descriptor = argument.value<QDBusUnixFileDescriptor>();
                if (!descriptor.isValid()) {
                    return;
                }
                // The QDBusUnixFileDescriptor closes its own descriptor when it goes out of scope,
                // so the lock needs a duplicate. Close-on-exec keeps child processes from
                // inheriting it and holding the lock longer than we do.
                const int fd = ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0);
                if (preparingForSleep_) {
                    // Arrived while the machine is already on its way down: the restore has been queued,
                    // holding this lock would only hold the sleep up.
                    if (fd >= 0) {
                        ::close(fd);
                    }
                    return;
                }
                // A failed duplication gives -1, which is also the value for holding no lock.
                sleepDelayFd_ = fd;
            });
}

void LinuxNotificationCenter::releaseSleepDelay()
{
    if (sleepDelayFd_ >= 0) {
        ::close(sleepDelayFd_);
        // Makes a second release harmless; the number may by then belong to another open file.
        sleepDelayFd_ = -1;
    }
}

// Tries one lookup per step: 0 by our process id, 1 by XDG_SESSION_ID, 2 by logind's "auto"
// session. A failed answer calls this again with the next step, and step 3 gives up.
void LinuxNotificationCenter::findSession(int step)
{
    QDBusMessage call;
    if (step == 0) {
        call = managerCall(QStringLiteral("GetSessionByPID"));
        call << static_cast<std::uint32_t>(::getpid());
    } else if (step == 1) {
        const char* id = std::getenv("XDG_SESSION_ID");
        // With no id to ask for, the step is skipped without a call to the bus.
        if (id == nullptr || id[0] == '\0') {
            findSession(2);
            return;
        }
        call = managerCall(QStringLiteral("GetSession"));
        call << QString::fromUtf8(id);
    } else if (step == 2) {
        call = managerCall(QStringLiteral("GetSession"));
        call << QStringLiteral("auto");
    } else {
        return; // No session of ours: user switches and locks go unnoticed through logind.
    }
    auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call, timeoutMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, step, generation = logindGeneration_](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != logindGeneration_) {
                    return;
                }
                const QVariant argument = firstArgument(*finished);
                if (argument.canConvert<QDBusObjectPath>()) {
                    const QString path = argument.value<QDBusObjectPath>().path();
                    // The path "/" names no session, so it counts as a failed lookup.
                    if (!path.isEmpty() && path != QStringLiteral("/")) {
                        watchSession(path);
                        return;
                    }
                }
                findSession(step + 1);
            });
}

void LinuxNotificationCenter::watchSession(const QString& path)
{
    // After a restart of logind the earlier session is still connected here, and its signals would
    // go on changing the state of the new one.
    if (sessionPath_) {
        systemBus_.disconnect(login1, *sessionPath_, propertiesInterface, QStringLiteral("PropertiesChanged"),
                              this, SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
        systemBus_.disconnect(login1, *sessionPath_, sessionInterface, QStringLiteral("Lock"), this,
                              SLOT(onSessionLock()));
    }
    sessionPath_ = path;
    // Values of the earlier session must not be compared with the first reading of this one.
    sessionActive_.reset();
    sessionLocked_.reset();
    lockStateChanged(false);
    // Connected before the reading, so that a change between the two is not lost.
    systemBus_.connect(login1, path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                       SLOT(onSessionPropertiesChanged(QString, QVariantMap, QStringList)));
    systemBus_.connect(login1, path, sessionInterface, QStringLiteral("Lock"), this, SLOT(onSessionLock()));
    readSessionState();
}

void LinuxNotificationCenter::readSessionState()
{
    if (!sessionPath_) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(login1, *sessionPath_, propertiesInterface, QStringLiteral("GetAll"));
    call << sessionInterface;
    auto* watcher = new QDBusPendingCallWatcher(systemBus_.asyncCall(call, timeoutMs_), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation = logindGeneration_](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (generation != logindGeneration_) {
                    return;
                }
                const QVariant argument = firstArgument(*finished);
                // The map can arrive still marshalled in a QDBusArgument or as a ready
                // QVariantMap. A failed call matches neither branch and leaves the state as it
                // was.
                if (argument.userType() == qMetaTypeId<QDBusArgument>()) {
                    applySessionState(qdbus_cast<QVariantMap>(argument.value<QDBusArgument>()));
                } else if (argument.canConvert<QVariantMap>()) {
                    applySessionState(argument.toMap());
                }
            });
}

// Takes a full reading as well as a partial change: a property that is not in the map keeps its
// stored value.
void LinuxNotificationCenter::applySessionState(const QVariantMap& properties)
{
    bool resigned = false;
    if (const auto it = properties.find(QStringLiteral("Active")); it != properties.end()) {
        const bool active = it->toBool();
        // Compared before the new value is stored. Unknown also differs from false, so a first
        // reading of Active=false counts as resigning, while a repeated one does not.
        resigned = resigned || (!active && sessionActive_ != false);
        sessionActive_ = active;
    }
    if (const auto it = properties.find(QStringLiteral("LockedHint")); it != properties.end()) {
        const bool locked = it->toBool();
        resigned = resigned || (locked && sessionLocked_ != true);
        sessionLocked_ = locked;
    }
    // Also on the first reading: a session found locked or switched out is news to a listener
    // that took it for unlocked.
    lockStateChanged(resigned);
}

} // namespace lumerest::freedesktop
