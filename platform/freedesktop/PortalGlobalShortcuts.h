#pragma once

#include "platform/HotKeyEventManager.h"
#include "platform/HotKeyRegistry.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QThread>
#include <QVariantMap>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumerest::freedesktop {

// Receives org.freedesktop.portal.Request::Response on a thread of its own, so the main thread
// can wait for the answer without turning its event loop (which would run the model's other
// work in the middle of a registration). Every slot runs on that thread.
class PortalResponseCatcher final : public QObject {
    Q_OBJECT

public:
    struct Answer {
        std::uint32_t code = 2;
        QVariantMap results;
    };

    // Paths whose Response is wanted; an answer on any other is dropped.
    void expect(const QString& path);
    // The answer for `path` once it came, waiting at most `limit`; forgets the path either way.
    [[nodiscard]] std::optional<Answer> wait(const QString& path, std::chrono::milliseconds limit);

public Q_SLOTS:
    void response(const QDBusMessage& message);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::set<QString> expected_;
    std::map<QString, Answer> answers_;
};

// How long PortalGlobalShortcuts waits for the portal.
struct PortalTimeouts {
    // A method call's own reply, and a Response no user takes part in (CreateSession).
    std::chrono::milliseconds call{3000};
    // BindShortcuts' Response, which may wait for the user's choice in a dialog.
    std::chrono::milliseconds choice{60000};
};

// What one hot key is to the portal.
struct PortalShortcut {
    std::string trigger;
    std::string description;
};

// Global hot keys through the desktop portal's GlobalShortcuts interface (KDE Plasma offers it;
// other desktops may). Every registered combination is one shortcut of a single portal session,
// offered to the desktop with its description and the combination as its preferred trigger;
// the desktop (often the user, in a dialog) decides which it binds and to what. Presses arrive
// as Activated signals and go through the handler chain, newest handler first, on the main
// thread.
//
// Portals bind at different steps: KDE Plasma 5.27's binds the shortcuts named in CreateSession
// and nothing through BindShortcuts; others bind in BindShortcuts, often through a dialog. So the
// session is created with every planned shortcut, BindShortcuts is asked only for a combination
// the desktop has not bound yet (with every planned one again, so a dialog comes once), and what
// is bound is read from each answer (ListShortcuts where CreateSession's lists none) and from
// ShortcutsChanged, when the user sets keys in the desktop's settings.
//
// An answer that binds none of the shortcuts is no refusal: the desktop has them under
// Lumerest's name without keys, where the user can set them (unboundShortcuts() names them). The
// registration succeeds and its presses arrive once the user gave it a key.
//
// The portal has no way to drop one shortcut, so an unregistration only stops delivering its
// presses (asking again would bring a dialog back on some desktops); the last one closes the
// session.
//
// The portal knows a shortcut by its identifier, so registering another combination under a
// HotKeyID this process holds re-binds that one shortcut to the new trigger (as when the user
// changes the blackout keys: the new one is registered before the old is let go). Refused, the
// shortcut keeps the trigger it had; granted, its presses reach the handlers while either
// registration is held, and letting the old one go asks the desktop nothing. A desktop that
// binds only when the session is made (KDE Plasma 5.27) answers a re-binding with nothing bound:
// that is a refusal, and the keys the desktop gave stay bound.
//
// Registration blocks the main thread until the portal answers, bounded by the timeouts below;
// no event of ours is delivered meanwhile. Main thread only.
class PortalGlobalShortcuts final : public QObject, public platform::HotKeyRegistry<PortalShortcut> {
    Q_OBJECT

public:
    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

    using Timeouts = PortalTimeouts;

    // The text the desktop shows for a hot key in its settings and dialogs.
    using DescriptionProvider = std::function<std::string(platform::HotKeyID)>;

    // The interface version the portal on `bus` offers; 0 when there is no portal, no such
    // interface or no answer within `timeout`. A portal that is not running is started only when
    // `mayStart` (the bus would otherwise start it, which can take long).
    [[nodiscard]] static std::uint32_t version(const QDBusConnection& bus,
                                               std::chrono::milliseconds timeout = PortalTimeouts{}.call,
                                               bool mayStart = false);
    [[nodiscard]] static bool isAvailable(const QDBusConnection& bus,
                                          std::chrono::milliseconds timeout = PortalTimeouts{}.call);

    // The XDG shortcut trigger text for a Carbon combination: modifiers
    // CTRL, ALT, SHIFT, LOGO (Command is the Super key) in that order, then the keysym name the
    // key types on a US layout ("CTRL+ALT+LOGO+b", "LOGO+Escape"). Empty for a key code that
    // names no key or a modifier bit other than those four.
    [[nodiscard]] static std::optional<std::string> trigger(std::uint32_t keyCode, std::uint32_t modifiers);
    // The shortcut identifier the portal knows a hot key by ("LUMR-3").
    [[nodiscard]] static QString shortcutId(platform::HotKeyID id);

    // On a connection of its own to the session bus of the environment. Not on Qt's shared
    // session connection: made on the main thread, that one holds back every signal until the
    // main loop first turns, so a registration before then never hears the portal's Response.
    PortalGlobalShortcuts();
    // On `sessionBus`, which must deliver signals while the main thread waits (a connection made
    // with QDBusConnection::connectToBus).
    explicit PortalGlobalShortcuts(QDBusConnection sessionBus, Timeouts timeouts = {});
    PortalGlobalShortcuts(const PortalGlobalShortcuts&) = delete;
    PortalGlobalShortcuts& operator=(const PortalGlobalShortcuts&) = delete;
    // Closes the session without waiting, which releases every shortcut (and so does closing
    // a connection of its own).
    ~PortalGlobalShortcuts() override;

    // Used for shortcuts bound from now on; without one, each is described by its identifier.
    void setDescriptionProvider(DescriptionProvider provider);

    // A hot key the program will register (some only later, as the restore key held during a
    // blackout): offered to the desktop whenever the session is created or shortcuts are bound.
    struct Planned {
        platform::HotKeyID id;
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
    };
    void setPlannedShortcuts(std::vector<Planned> planned);
    // Creates the session now with the planned shortcuts and, unless that bound them, binds them,
    // so that what the desktop bound is known before the first registration; false (lastProblem()
    // says why) when the portal refused.
    [[nodiscard]] bool bindPlannedNow();
    // The descriptions of the planned and registered shortcuts the desktop holds for us without a
    // key (it answered, but bound none of them), in the order they were planned; empty when each
    // has a key or there is no session.
    [[nodiscard]] std::vector<std::string> unboundShortcuts() const;

    // Registering: paramErr for a combination trigger() cannot write; eventHotKeyExistsErr when
    // this process holds the combination, the portal is missing or does not answer in time, the
    // user cancels, or the desktop binds others but not this one (lastProblem() says which).

    // What the desktop says triggers the hot key ("Ctrl+Alt+Meta+B"); empty when it said nothing
    // or the hot key is not bound.
    [[nodiscard]] std::optional<std::string> triggerDescription(platform::HotKeyID id) const;
    // Why the last registration failed, for messages; empty when none did.
    [[nodiscard]] const std::string& lastProblem() const { return lastProblem_; }

private Q_SLOTS:
    void activated(const QDBusMessage& message);
    void deactivated(const QDBusMessage& message);
    void sessionClosed(const QDBusMessage& message);
    void shortcutsChanged(const QDBusMessage& message);

private:
    [[nodiscard]] platform::OSStatus translate(Registration& wanted) override;
    void heldAlready(const Registration& wanted) override;
    [[nodiscard]] platform::OSStatus bind(Registration& wanted) override;
    [[nodiscard]] platform::OSStatus release(Registration& gone) override;
    // The outcome of one portal request: the Response's code and results, or a problem text.
    struct Outcome {
        std::optional<PortalResponseCatcher::Answer> answer;
        std::string problem;
    };

    [[nodiscard]] static QString nextToken();
    [[nodiscard]] QString requestPath(const QString& token) const;
    [[nodiscard]] Outcome request(const QString& method, const QList<QVariant>& arguments,
                                  const QString& token, std::chrono::milliseconds limit);
    // One shortcut as it is offered.
    struct Offered {
        platform::HotKeyID id;
        std::string trigger;
        std::string description;
    };
    [[nodiscard]] std::string describe(platform::HotKeyID id) const;
    // Every shortcut to offer: the registrations, `extra`, and the planned ones neither names.
    [[nodiscard]] QVariant offer(const Registration* extra) const;
    [[nodiscard]] bool openSession(const Registration* extra);
    void closeSession();
    // Binds what offer() gives; true when the portal answered with success.
    [[nodiscard]] bool bindAll(const Registration* extra);
    // Asks the session's shortcuts, where the portal lists them.
    void listShortcuts();
    // Remembers the triggers `shortcuts` (an a(sa{sv}) as offer() makes it) were offered with.
    void rememberOffer(const QVariant& shortcuts);
    // Takes in the shortcuts an answer or signal lists (an a(sa{sv}) as a variant); false when it
    // lists none.
    bool takeBindings(const QVariant& listed);
    // Whether the desktop bound the combination `trigger` as `id`: listed for it, and offered
    // with that trigger.
    [[nodiscard]] bool isBound(platform::HotKeyID id, const std::string& trigger) const;
    void deliver(const QDBusMessage& message, std::uint32_t eventKind);

    QDBusConnection bus_;
    // The name of the connection opened for it, closed with it; empty for one it was given.
    QString ownConnection_;
    Timeouts timeouts_;
    DescriptionProvider describe_;
    QThread catcherThread_;
    PortalResponseCatcher* catcher_ = nullptr;
    QString session_;
    std::string lastProblem_;
    std::vector<Planned> planned_;
    // The session's shortcuts as the desktop last listed them: identifier to trigger description
    // (empty when it gave none).
    std::map<QString, std::string> bound_;
    // The trigger each identifier was last offered with in this session.
    std::map<QString, std::string> offered_;
    // The desktop answered without binding any shortcut, and none was bound since.
    bool noneBound_ = false;
};

} // namespace lumerest::freedesktop
