/*
 * Offers hot keys to the desktop through a portal session and passes the presses it signals back
 * to the registry's handlers. A registration is turned into trigger text, openSession() creates
 * the session if there is none, and bindAll() asks for the combination only when isBound() does
 * not find it already granted. Both go through request(), which subscribes to the Response, makes
 * the call and blocks until PortalResponseCatcher, on its own thread, hands the answer over. What
 * was asked is kept in offered_ and what was granted in bound_; a combination counts as bound only
 * when the two agree, and noneBound_ marks an answer that granted nothing. These three and
 * session_ belong to one session and are reset together in closeSession().
 */
#include "platform/freedesktop/PortalGlobalShortcuts.h"

#include "platform/freedesktop/DbusStatus.h"

#include "platform/xkb/KeyCodes.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>

#include <algorithm>
#include <cctype>
#include <iomanip>
#include <memory>
#include <sstream>
#include <utility>

namespace lumerest::freedesktop::portal {

// One entry of BindShortcuts' a(sa{sv}), in both directions.
struct Shortcut {
    QString id;
    QVariantMap properties;
};

// Writes the D-Bus structure (sa{sv}). It stays in Shortcut's own namespace so that
// argument-dependent lookup finds it when Qt marshals a whole list of them.
QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Reads the fields in the order operator<< writes them; the two must change together, or the
// signature no longer fits what the portal sends.
const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace lumerest::freedesktop::portal

// Has to stand at global scope and ahead of the first QVariant or metatype use of Shortcut below.
Q_DECLARE_METATYPE(lumerest::freedesktop::portal::Shortcut)

namespace lumerest::freedesktop {

using platform::OSStatus;
namespace eventStatus = platform::eventStatus;

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// Carbon's modifier bits, as registrations store them. trigger() accepts these four and nothing
// else, so the allowed mask is 0x1b00.
constexpr std::uint32_t carbonCommand = 0x100;
constexpr std::uint32_t carbonShift = 0x200;
constexpr std::uint32_t carbonOption = 0x800;
constexpr std::uint32_t carbonControl = 0x1000;

void registerTypes()
{
    // A function-local static, so the registration runs once per process however many managers are
    // made. Without it Qt cannot marshal a Shortcut or a list of them.
    static const bool registered = [] {
        qDBusRegisterMetaType<portal::Shortcut>();
        qDBusRegisterMetaType<QList<portal::Shortcut>>();
        return true;
    }();
    static_cast<void>(registered);
}

// The unique name as the portal writes it in object paths: ":1.42" becomes "1_42".
QString senderElement(const QString& uniqueName)
{
    QString element = uniqueName.startsWith(QLatin1Char(':')) ? uniqueName.mid(1) : uniqueName;
    element.replace(QLatin1Char('.'), QLatin1Char('_'));
    return element;
}

QString seconds(std::chrono::milliseconds limit)
{
    // Three significant digits, for messages: 3000 ms gives "3" and 1500 ms gives "1.5".
    return QString::number(static_cast<double>(limit.count()) / 1000.0, 'g', 3);
}

// A fresh name for a connection of our own: each manager has its own.
QString ownConnectionName()
{
    static int opened = 0;
    return QStringLiteral("lumerest-portal-shortcuts-%1").arg(++opened);
}

// A string or object path in a vardict, as text.
QString pathOrString(const QVariant& value)
{
    // The D-Bus type has to be unwrapped by itself; openSession() can then keep the session handle
    // as plain text whichever of the two types carried it.
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return value.value<QDBusObjectPath>().path();
    }
    return value.toString();
}

// The shortcuts an answer or signal lists (an a(sa{sv}) as a variant).
QList<portal::Shortcut> shortcutsIn(const QVariant& listed)
{
    QList<portal::Shortcut> shortcuts;
    // A list nested in a received variant is still an undecoded QDBusArgument, while one Qt has
    // already converted has the list type. An invalid variant or one of another type gives an
    // empty list, which callers treat as nothing listed.
    if (listed.metaType() == QMetaType::fromType<QDBusArgument>()) {
        listed.value<QDBusArgument>() >> shortcuts;
    } else if (listed.metaType() == QMetaType::fromType<QList<portal::Shortcut>>()) {
        shortcuts = listed.value<QList<portal::Shortcut>>();
    }
    return shortcuts;
}

} // namespace

void PortalResponseCatcher::expect(const QString& path)
{
    // The main thread calls expect() and wait() while response() runs on the catcher's thread, so
    // both containers are touched only under this mutex.
    const std::lock_guard lock(mutex_);
    expected_.insert(path);
}

std::optional<PortalResponseCatcher::Answer> PortalResponseCatcher::wait(const QString& path,
                                                                         std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so an answer that came before this call is returned
    // at once and a spurious wakeup does not end the wait. With a limit of zero it is a plain
    // check.
    arrived_.wait_for(lock, limit, [&] { return answers_.contains(path); });
    std::optional<Answer> answer;
    if (const auto found = answers_.find(path); found != answers_.end()) {
        answer = std::move(found->second);
        answers_.erase(found);
    }
    // Dropped on a timeout too: response() then discards an answer that comes late instead of
    // storing it for nobody.
    expected_.erase(path);
    return answer;
}

void PortalResponseCatcher::response(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    Answer answer;
    // With a missing or oddly typed code the answer keeps its default of 2, which openSession()
    // and bindAll() treat as a failure because it is not 0.
    if (arguments.size() >= 1 && arguments[0].metaType() == QMetaType::fromType<uint>()) {
        answer.code = arguments[0].toUInt();
    }
    if (arguments.size() >= 2) {
        // The a{sv} may arrive undecoded or already as a map; both forms end up as the same
        // QVariantMap.
        if (arguments[1].metaType() == QMetaType::fromType<QDBusArgument>()) {
            answer.results = qdbus_cast<QVariantMap>(arguments[1].value<QDBusArgument>());
        } else {
            answer.results = arguments[1].toMap();
        }
    }
    // Taken only after decoding, so a waiting main thread is not held up by it. The check and the
    // store need the same lock, or wait() could forget the path between them and leave a stale
    // answer behind.
    const std::lock_guard lock(mutex_);
    if (!expected_.contains(message.path())) {
        return;
    }
    answers_[message.path()] = std::move(answer);
    arrived_.notify_all();
}

std::uint32_t PortalGlobalShortcuts::version(const QDBusConnection& bus, std::chrono::milliseconds timeout,
                                             bool mayStart)
{
    if (!bus.isConnected()) {
        return 0;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << interface << QStringLiteral("version");
    // With auto-start off, a portal that is not running yields an error reply instead of being
    // launched, and the result is 0.
    call.setAutoStartService(mayStart);
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        return 0;
    }
    // Properties.Get wraps the value in a D-Bus variant, so it is unwrapped first. A value of any
    // type but uint counts as no version.
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    return value.metaType() == QMetaType::fromType<uint>() ? value.toUInt() : 0;
}

bool PortalGlobalShortcuts::isAvailable(const QDBusConnection& bus, std::chrono::milliseconds timeout)
{
    return version(bus, timeout) > 0;
}

std::optional<std::string> PortalGlobalShortcuts::trigger(std::uint32_t keyCode, std::uint32_t modifiers)
{
    // An unknown bit fails the whole combination rather than being dropped, since a trigger
    // without it would name a different combination. For example, 0x400 lies outside the mask and
    // gives nullopt.
    if ((modifiers & ~(carbonCommand | carbonShift | carbonOption | carbonControl)) != 0) {
        return std::nullopt;
    }
    // The portal's triggers name keysyms; the stored combination names a physical key, which the
    // US layout turns into the keysym users expect to read.
    const auto name = xkb::usKeysymNameForCarbon(keyCode);
    if (!name) {
        return std::nullopt;
    }
    std::string text;
    // The order is fixed because isBound() compares triggers as text: the same combination must
    // always give the same string. Modifiers 0x1900 with a key named "b" give "CTRL+ALT+LOGO+b".
    if ((modifiers & carbonControl) != 0) {
        text += "CTRL+";
    }
    if ((modifiers & carbonOption) != 0) {
        text += "ALT+";
    }
    if ((modifiers & carbonShift) != 0) {
        text += "SHIFT+";
    }
    if ((modifiers & carbonCommand) != 0) {
        text += "LOGO+";
    }
    return text + *name;
}

QString PortalGlobalShortcuts::shortcutId(platform::HotKeyID id)
{
    std::string signature;
    // Highest byte first, so the signature reads as its four characters: 0x4c554d52 with id 3
    // becomes "LUMR-3".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto ch = static_cast<unsigned char>((id.signature >> shift) & 0xffu);
        // Letters and digits only: the portal's identifiers are plain words.
        if (std::isalnum(ch) == 0) {
            // One unsuitable byte replaces the whole signature with its hex form, dropping letters
            // gathered so far: 0x4c554d00 with id 3 becomes "0x4c554d00-3". The padding to eight
            // digits keeps the form uniform.
            std::ostringstream hex;
            hex << "0x" << std::hex << std::setw(8) << std::setfill('0') << id.signature;
            signature = hex.str();
            break;
        }
        signature.push_back(static_cast<char>(ch));
    }
    return QString::fromStdString(signature + "-" + std::to_string(id.id));
}

PortalGlobalShortcuts::PortalGlobalShortcuts()
    : PortalGlobalShortcuts(QDBusConnection::connectToBus(QDBusConnection::SessionBus, ownConnectionName()))
{
    // Set only here, so the destructor can tell a connection opened by this object from one passed
    // in, which it must leave open.
    ownConnection_ = bus_.name();
}

// The catcher is created without a parent because Qt does not move an object that has one to
// another thread; the destructor therefore deletes it by hand.
PortalGlobalShortcuts::PortalGlobalShortcuts(QDBusConnection sessionBus, Timeouts timeouts)
    : bus_(std::move(sessionBus)), timeouts_(timeouts), catcher_(new PortalResponseCatcher)
{
    registerTypes();
    catcher_->moveToThread(&catcherThread_);
    catcherThread_.setObjectName(QStringLiteral("portal responses"));
    catcherThread_.start();
}

PortalGlobalShortcuts::~PortalGlobalShortcuts()
{
    // First, while the connection is still usable: it sends the Close and unhooks this object's
    // slots.
    closeSession();
    catcherThread_.quit();
    catcherThread_.wait();
    // Its thread has ended, so nothing can be delivering to it any more.
    delete catcher_;
    if (!ownConnection_.isEmpty()) {
        QDBusConnection::disconnectFromBus(ownConnection_);
    }
}

void PortalGlobalShortcuts::setDescriptionProvider(DescriptionProvider provider)
{
    describe_ = std::move(provider);
}

// Fills wanted.trigger, the text that offer(), isBound() and the problem messages work with.
OSStatus PortalGlobalShortcuts::translate(Registration& wanted)
{
    const auto text = trigger(wanted.keyCode, wanted.modifiers);
    if (!text) {
        return eventStatus::paramErr;
    }
    wanted.trigger = *text;
    return eventStatus::noErr;
}

void PortalGlobalShortcuts::heldAlready(const Registration& wanted)
{
    lastProblem_ = "Lumerest holds " + wanted.trigger + " already.";
}

// Succeeds in three cases: the combination is bound already, bindAll() gets it bound, or the
// desktop holds it without a key. The registry's own list is not changed here.
OSStatus PortalGlobalShortcuts::bind(Registration& wanted)
{
    // Before openSession(), because offer() copies the description into what the portal is sent.
    wanted.description = describe(wanted.id);
    // Noted before the session may be opened, so that a failed bindAll() closes only a session
    // this call created. One opened earlier, as by bindPlannedNow(), stays.
    const bool opened = session_.isEmpty();
    if (!openSession(&wanted)) {
        return eventStatus::eventHotKeyExistsErr;
    }
    const auto offered = offered_.find(shortcutId(wanted.id));
    // Where the desktop bound nothing, asking again for what it was offered only opens its
    // settings once more.
    const bool leftWithoutKey = noneBound_ && offered != offered_.end() && offered->second == wanted.trigger;
    // Bound when the session was created (with the planned set), or earlier in it: nothing to ask.
    if (!isBound(wanted.id, wanted.trigger) && !leftWithoutKey) {
        if (!bindAll(&wanted)) {
            if (!hasRegistrations() && opened) {
                closeSession();
            }
            return eventStatus::eventHotKeyExistsErr;
        }
        // Some shortcuts bound, not this one: the desktop (or the user in its dialog) said no.
        if (!noneBound_ && !isBound(wanted.id, wanted.trigger)) {
            lastProblem_ = "The desktop did not bind " + wanted.trigger + " (" + wanted.description + ").";
            return eventStatus::eventHotKeyExistsErr;
        }
    }
    lastProblem_.clear();
    return eventStatus::noErr;
}

OSStatus PortalGlobalShortcuts::release(Registration& /*gone*/)
{
    // Only registrations keep the session open; planned shortcuts do not. They stay in planned_
    // and are offered again with the next session.
    if (!hasRegistrations()) {
        closeSession();
    }
    return eventStatus::noErr;
}

std::optional<std::string> PortalGlobalShortcuts::triggerDescription(platform::HotKeyID id) const
{
    for (const Registration& registration : registrations()) {
        // Two registrations can share an identifier while one replaces the other. Only the one
        // whose trigger the desktop granted passes, though both would look up the same entry in
        // bound_.
        if (registration.id != id || !isBound(id, registration.trigger)) {
            continue;
        }
        const auto found = bound_.find(shortcutId(id));
        if (found != bound_.end() && !found->second.empty()) {
            return found->second;
        }
    }
    return std::nullopt;
}

void PortalGlobalShortcuts::setPlannedShortcuts(std::vector<Planned> planned)
{
    // Only stored: nothing reaches the portal until the next openSession() or bindAll(), so set
    // the plan before calling bindPlannedNow().
    planned_ = std::move(planned);
}

bool PortalGlobalShortcuts::bindPlannedNow()
{
    if (!openSession(nullptr)) {
        return false;
    }
    const bool allBound = std::all_of(planned_.begin(), planned_.end(), [this](const Planned& planned) {
        const auto text = trigger(planned.keyCode, planned.modifiers);
        // A planned combination that cannot be written as a trigger counts as done, because
        // offer() leaves it out and it could never become bound. An empty plan also passes, and
        // then opening the session is enough.
        return !text || isBound(planned.id, *text);
    });
    // With noneBound_ set the desktop has already answered this offer without giving keys, so it
    // is not asked again.
    return allBound || noneBound_ || bindAll(nullptr);
}

std::vector<std::string> PortalGlobalShortcuts::unboundShortcuts() const
{
    std::vector<std::string> unbound;
    if (session_.isEmpty() || !noneBound_) {
        return unbound;
    }
    // Identifiers already listed from the plan, so a shortcut that is both planned and registered
    // appears once.
    std::set<QString> named;
    for (const Planned& planned : planned_) {
        named.insert(shortcutId(planned.id));
        unbound.push_back(describe(planned.id));
    }
    for (const Registration& registration : registrations()) {
        if (!named.contains(shortcutId(registration.id))) {
            unbound.push_back(registration.description);
        }
    }
    return unbound;
}

std::string PortalGlobalShortcuts::describe(platform::HotKeyID id) const
{
    return describe_ ? describe_(id) : "Lumerest hot key " + shortcutId(id).toStdString();
}

QVariant PortalGlobalShortcuts::offer(const Registration* extra) const
{
    std::vector<Offered> offered;
    for (const Registration& registration : registrations()) {
        // A registration under a held identifier re-binds that shortcut to its own trigger.
        if (extra == nullptr || extra->id != registration.id) {
            offered.push_back({registration.id, registration.trigger, registration.description});
        }
    }
    if (extra != nullptr) {
        offered.push_back({extra->id, extra->trigger, extra->description});
    }
    for (const Planned& planned : planned_) {
        // Checks the growing list, so registrations and the extra one take precedence over the
        // plan, and an identifier planned twice is offered once, with its first combination.
        const bool named = std::any_of(offered.begin(), offered.end(),
                                       [&](const Offered& entry) { return entry.id == planned.id; });
        if (const auto text = trigger(planned.keyCode, planned.modifiers); text && !named) {
            offered.push_back({planned.id, *text, describe(planned.id)});
        }
    }
    QList<portal::Shortcut> shortcuts;
    for (const Offered& entry : offered) {
        shortcuts.append({shortcutId(entry.id),
                          {{QStringLiteral("description"), QString::fromStdString(entry.description)},
                           {QStringLiteral("preferred_trigger"), QString::fromStdString(entry.trigger)}}});
    }
    return QVariant::fromValue(shortcuts);
}

// Call this only after the portal accepted the offer. After a refusal offered_ must keep the old
// triggers, or isBound() would report the refused combination as bound.
void PortalGlobalShortcuts::rememberOffer(const QVariant& shortcuts)
{
    for (const auto& shortcut : qvariant_cast<QList<portal::Shortcut>>(shortcuts)) {
        offered_[shortcut.id] =
            shortcut.properties.value(QStringLiteral("preferred_trigger")).toString().toStdString();
    }
}

bool PortalGlobalShortcuts::isBound(platform::HotKeyID id, const std::string& trigger) const
{
    const QString name = shortcutId(id);
    const auto offered = offered_.find(name);
    // The identifier alone is not enough: with "LUMR-3" bound as "LOGO+b", asking about "LOGO+c"
    // must give false so that bind() requests the change.
    return bound_.contains(name) && offered != offered_.end() && offered->second == trigger;
}

bool PortalGlobalShortcuts::takeBindings(const QVariant& listed)
{
    const QList<portal::Shortcut> shortcuts = shortcutsIn(listed);
    // Merges into bound_ and leaves identifiers that are not listed untouched; bindAll() clears
    // the map first because its answer is the full list.
    for (const auto& shortcut : shortcuts) {
        bound_[shortcut.id] =
            shortcut.properties.value(QStringLiteral("trigger_description")).toString().toStdString();
    }
    // An empty list does not set noneBound_ here. Callers decide from the return value, since an
    // empty answer means different things to different requests.
    if (!shortcuts.isEmpty()) {
        noneBound_ = false;
    }
    return !shortcuts.isEmpty();
}

QString PortalGlobalShortcuts::nextToken()
{
    // Tokens name object paths per connection; one counter for the process keeps them apart.
    static std::uint64_t counter = 0;
    return QStringLiteral("lumerest%1").arg(++counter);
}

// Predicts the object path the portal will use for a request, so the Response can be subscribed to
// before the call. For ":1.42" and token "lumerest1" the path ends in "/request/1_42/lumerest1".
QString PortalGlobalShortcuts::requestPath(const QString& token) const
{
    return objectPath + QStringLiteral("/request/") + senderElement(bus_.baseService()) + QLatin1Char('/') +
           token;
}

// Makes one portal call and waits for its Response. Either answer is set or problem says why not.
// The token must be the handle_token in the arguments, or the predicted path will not match. It
// can block for the call timeout plus the limit.
PortalGlobalShortcuts::Outcome PortalGlobalShortcuts::request(const QString& method,
                                                              const QList<QVariant>& arguments,
                                                              const QString& token,
                                                              std::chrono::milliseconds limit)
{
    Outcome outcome;
    if (!bus_.isConnected()) {
        outcome.problem = "There is no session bus to reach the desktop portal.";
        return outcome;
    }
    // Subscribed before the call: the portal may answer before its reply reaches us.
    const QString expected = requestPath(token);
    catcher_->expect(expected);
    bus_.connect(service, expected, requestInterface, QStringLiteral("Response"), catcher_,
                 SLOT(response(QDBusMessage)));
    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, interface, method);
    call.setArguments(arguments);
    // This reply only returns the request's handle; the real result comes later as the Response
    // signal, which the catcher's thread can take in while this thread is blocked.
    const QDBusMessage reply = bus_.call(call, QDBus::Block, static_cast<int>(timeouts_.call.count()));
    QString handle = expected;
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const QDBusError error(reply);
        if (DbusStatus::of(error) == dbusStatus::serviceMissing) {
            outcome.problem = "No desktop portal is running (" + service.toStdString() + ").";
        } else {
            outcome.problem = "The desktop portal refused " + method.toStdString() + ": " +
                              (error.message().isEmpty() ? error.name() : error.message()).toStdString();
        }
    } else {
        if (!reply.arguments().isEmpty()) {
            const QString returned = reply.arguments().constFirst().value<QDBusObjectPath>().path();
            // Portals older than the documented path scheme pick their own.
            if (!returned.isEmpty() && returned != expected) {
                handle = returned;
                catcher_->expect(handle);
                bus_.connect(service, handle, requestInterface, QStringLiteral("Response"), catcher_,
                             SLOT(response(QDBusMessage)));
            }
        }
        outcome.answer = catcher_->wait(handle, limit);
        if (!outcome.answer) {
            outcome.problem = "The desktop portal did not answer " + method.toStdString() + " within " +
                              seconds(limit).toStdString() + " seconds.";
            // Withdrawn, so a dialog the user answers later does nothing.
            bus_.send(
                QDBusMessage::createMethodCall(service, handle, requestInterface, QStringLiteral("Close")));
        }
    }
    // Runs after a refused call as well. The zero wait forgets the path and any answer stored for
    // it, so nothing lingers in the catcher. When both paths are equal the second pass finds
    // nothing left to do.
    for (const QString& path : {expected, handle}) {
        static_cast<void>(catcher_->wait(path, std::chrono::milliseconds(0)));
        bus_.disconnect(service, path, requestInterface, QStringLiteral("Response"), catcher_,
                        SLOT(response(QDBusMessage)));
    }
    return outcome;
}

bool PortalGlobalShortcuts::openSession(const Registration* extra)
{
    if (!session_.isEmpty()) {
        return true;
    }
    // Two tokens, because the request and the session it creates are separate objects, each with
    // its own path.
    const QString handleToken = nextToken();
    const QString sessionToken = nextToken();
    const QVariant shortcuts = offer(extra);
    const QVariantMap options{{QStringLiteral("handle_token"), handleToken},
                              {QStringLiteral("session_handle_token"), sessionToken},
                              {QStringLiteral("shortcuts"), shortcuts}};
    const Outcome outcome =
        request(QStringLiteral("CreateSession"), {QVariant::fromValue(options)}, handleToken, timeouts_.call);
    if (!outcome.answer) {
        lastProblem_ = outcome.problem;
        return false;
    }
    if (outcome.answer->code != 0) {
        lastProblem_ = outcome.answer->code == 1 ? "The shortcut session was cancelled."
                                                 : "The desktop portal could not open a shortcut session.";
        return false;
    }
    // Setting session_ is what marks the session as open, so it happens only after the answer
    // reported success.
    session_ = pathOrString(outcome.answer->results.value(QStringLiteral("session_handle")));
    // Without a handle in the answer, the path is built from the session token by the same scheme
    // as a request path.
    if (session_.isEmpty()) {
        session_ = objectPath + QStringLiteral("/session/") + senderElement(bus_.baseService()) +
                   QLatin1Char('/') + sessionToken;
    }
    // These slots belong to this object and so run from the main event loop, not on the catcher's
    // thread. The first three signals come from the portal's shared object, which is why their
    // handlers compare the session handle.
    bus_.connect(service, objectPath, interface, QStringLiteral("Activated"), this,
                 SLOT(activated(QDBusMessage)));
    bus_.connect(service, objectPath, interface, QStringLiteral("Deactivated"), this,
                 SLOT(deactivated(QDBusMessage)));
    bus_.connect(service, objectPath, interface, QStringLiteral("ShortcutsChanged"), this,
                 SLOT(shortcutsChanged(QDBusMessage)));
    bus_.connect(service, session_, sessionInterface, QStringLiteral("Closed"), this,
                 SLOT(sessionClosed(QDBusMessage)));
    rememberOffer(shortcuts);
    const QVariant listed = outcome.answer->results.value(QStringLiteral("shortcuts"));
    if (!listed.isValid()) {
        // This portal's CreateSession says nothing of its shortcuts; ListShortcuts may.
        listShortcuts();
    } else {
        // A list that is present but empty means the desktop took the offer and bound none of it;
        // bind() then does not repeat the same offer.
        noneBound_ = !takeBindings(listed);
    }
    return true;
}

void PortalGlobalShortcuts::listShortcuts()
{
    const QString token = nextToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token}};
    const Outcome outcome =
        request(QStringLiteral("ListShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(options)}, token,
                timeouts_.call);
    // A portal without it, or that fails it, leaves BindShortcuts to say.
    if (outcome.answer && outcome.answer->code == 0) {
        // The result is ignored on purpose: an empty list here leaves noneBound_ false, so bind()
        // still goes on to ask through BindShortcuts.
        static_cast<void>(takeBindings(outcome.answer->results.value(QStringLiteral("shortcuts"))));
    }
}

void PortalGlobalShortcuts::closeSession()
{
    if (session_.isEmpty()) {
        return;
    }
    // Sent without waiting for a reply, so closing does not block, in the destructor either.
    bus_.send(QDBusMessage::createMethodCall(service, session_, sessionInterface, QStringLiteral("Close")));
    bus_.disconnect(service, objectPath, interface, QStringLiteral("Activated"), this,
                    SLOT(activated(QDBusMessage)));
    bus_.disconnect(service, objectPath, interface, QStringLiteral("Deactivated"), this,
                    SLOT(deactivated(QDBusMessage)));
    bus_.disconnect(service, objectPath, interface, QStringLiteral("ShortcutsChanged"), this,
                    SLOT(shortcutsChanged(QDBusMessage)));
    bus_.disconnect(service, session_, sessionInterface, QStringLiteral("Closed"), this,
                    SLOT(sessionClosed(QDBusMessage)));
    // Cleared after the Close and the disconnects, which need the path. The registrations are left
    // alone, so offer() includes them when a later session is opened.
    session_.clear();
    bound_.clear();
    offered_.clear();
    noneBound_ = false;
}

bool PortalGlobalShortcuts::bindAll(const Registration* extra)
{
    const QVariant shortcuts = offer(extra);
    const QString token = nextToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token}};
    // Uses the longer limit because the user may be choosing in a dialog. The offer is the whole
    // set, not just the new shortcut.
    const Outcome outcome = request(QStringLiteral("BindShortcuts"),
                                    {QVariant::fromValue(QDBusObjectPath(session_)), shortcuts, QString(),
                                     QVariant::fromValue(options)},
                                    token, timeouts_.choice);
    if (!outcome.answer) {
        lastProblem_ = outcome.problem;
        return false;
    }
    if (outcome.answer->code != 0) {
        lastProblem_ = outcome.answer->code == 1 ? "The shortcuts were not bound: the request was cancelled."
                                                 : "The desktop refused to bind the shortcuts.";
        return false;
    }
    const QVariant listed = outcome.answer->results.value(QStringLiteral("shortcuts"));
    // Where the desktop had bound keys (KDE Plasma 5.27 binds them when the session is made), an
    // answer that lists none bound nothing new: its keys stand, and what was asked stays unbound.
    if (!bound_.empty() && shortcutsIn(listed).isEmpty()) {
        return true;
    }
    rememberOffer(shortcuts);
    // What this answer lists is what the desktop binds now; one that lists nothing left every
    // shortcut without a key (KDE Plasma 5.27 opens its shortcut settings instead).
    bound_.clear();
    noneBound_ = !takeBindings(listed);
    return true;
}

void PortalGlobalShortcuts::activated(const QDBusMessage& message)
{
    deliver(message, platform::eventHotKeyPressed);
}

void PortalGlobalShortcuts::deactivated(const QDBusMessage& message)
{
    deliver(message, platform::eventHotKeyReleased);
}

void PortalGlobalShortcuts::sessionClosed(const QDBusMessage& message)
{
    // A signal still queued from an earlier session must not close the current one.
    if (message.path() != session_) {
        return;
    }
    lastProblem_ = "The desktop closed Lumerest’s shortcut session.";
    // Gone on the portal’s side already; the Close this sends is answered with an error, ignored.
    closeSession();
}

void PortalGlobalShortcuts::shortcutsChanged(const QDBusMessage& message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || arguments[0].value<QDBusObjectPath>().path() != session_) {
        return;
    }
    // The keys the user set in the desktop's settings: each listed shortcut is bound as it says.
    if (takeBindings(arguments[1])) {
        // The desktop's current keys are taken as the answer to what is registered now, so
        // isBound() holds for the listed ones and a later bind() need not ask again. Registrations
        // absent from bound_ still count as unbound.
        for (const Registration& registration : registrations()) {
            offered_[shortcutId(registration.id)] = registration.trigger;
        }
    }
}

void PortalGlobalShortcuts::deliver(const QDBusMessage& message, std::uint32_t eventKind)
{
    const QList<QVariant> arguments = message.arguments();
    // The session handle is compared because Activated and Deactivated come from an object all
    // sessions share.
    if (arguments.size() < 2 || arguments[0].value<QDBusObjectPath>().path() != session_) {
        return;
    }
    const QString id = arguments[1].toString();
    // Identifiers are compared in their text form, the only one the portal knows. If no
    // registration matches, as after an unregistration the portal was not told about, the press is
    // dropped.
    if (const Registration* registration =
            findWhere([&](const Registration& held) { return shortcutId(held.id) == id; })) {
        static_cast<void>(fire(registration->id, eventKind));
    }
}

} // namespace lumerest::freedesktop
