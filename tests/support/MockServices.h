/*
 * Starts mock desktop services on the private buses and turns their D-Bus replies into plain
 * standard types a test can compare. logind goes on the system bus, the screen savers and GNOME's
 * session manager on the session bus. A start method has to come first, as it waits for the
 * service's name to appear on the bus; the other calls then address that name. Signals are sent
 * through the mock's control interface, and the list methods walk the reply's structures field by
 * field.
 */
#pragma once

#include "tests/support/PrivateBuses.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QString>
#include <QVariantList>
#include <string>
#include <vector>

namespace lumerest::testing {

// The mock services the D-Bus tests run on private buses: logind (dbusmock's template, plus
// GetSessionByPID where a test wants it), a freedesktop ScreenSaver of ours, and GNOME's session
// manager; each with the questions a test asks of it.
class MockServices {
public:
    static inline const QString login1 = QStringLiteral("org.freedesktop.login1");
    static inline const QString login1Path = QStringLiteral("/org/freedesktop/login1");
    static inline const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
    // dbusmock answers its control methods, such as AddMethod and EmitSignal, on this interface;
    // calls on a service's own interface reach the mocked methods.
    static inline const QString mock = QStringLiteral("org.freedesktop.DBus.Mock");
    static inline const QString screenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
    static inline const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
    static inline const QString gnome = QStringLiteral("org.gnome.SessionManager");
    static inline const QString gnomePath = QStringLiteral("/org/gnome/SessionManager");

    // Keeps the four text fields of an inhibitor and leaves out uid and pid, so a test can compare
    // entries without knowing which process took the lock.
    struct LogindInhibitor {
        std::string what, who, why, mode;
        friend bool operator==(const LogindInhibitor&, const LogindInhibitor&) = default;
    };

    explicit MockServices(PrivateBuses& buses) : buses_(buses) {}

    pid_t startLogind() { return buses_.startMock(true, {"--template", "logind"}, login1); }
    // Adds session `id` (active) and, when asked, a GetSessionByPID that finds it.
    void addSession(const QString& id, bool findableByPid)
    {
        // Types matter on the wire: 1000U goes out as a D-Bus uint32, while a plain 1000 would go
        // out as int32.
        buses_.call(true, login1, login1Path, mock, QStringLiteral("AddSession"),
                    {id, QStringLiteral("seat0"), 1000U, QStringLiteral("ada"), true});
        if (findableByPid) {
            // The signature is u in and o out. The body ignores the PID it gets: for id "c1" it
            // answers /org/freedesktop/login1/session/c1 whatever PID is asked for.
            buses_.call(true, login1, login1Path, mock, QStringLiteral("AddMethod"),
                        {manager, QStringLiteral("GetSessionByPID"), QStringLiteral("u"), QStringLiteral("o"),
                         QStringLiteral("ret = '/org/freedesktop/login1/session/%1'").arg(id)});
        }
    }
    static QString sessionPath(const QString& id)
    {
        // The id is appended as it stands, so it may hold just letters, digits and underscores, as
        // an object path element must.
        return QStringLiteral("/org/freedesktop/login1/session/") + id;
    }

    void emitPrepareForSleep(bool start)
    {
        // EmitSignal takes the signal's arguments as one list that matches the signature b, hence
        // the nested QVariantList around the single flag.
        buses_.call(true, login1, login1Path, mock, QStringLiteral("EmitSignal"),
                    {manager, QStringLiteral("PrepareForSleep"), QStringLiteral("b"), QVariantList{start}});
    }

    std::vector<LogindInhibitor> logindInhibitors()
    {
        const QDBusMessage reply =
            buses_.call(true, login1, login1Path, manager, QStringLiteral("ListInhibitors"));
        std::vector<LogindInhibitor> result;
        if (reply.arguments().isEmpty()) {
            return result;
        }
        // This has to be const: the const overloads of beginArray() and beginStructure() read, the
        // others write.
        const auto list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0;
            uint pid = 0;
            list.beginStructure();
            // The fields are read in wire order; uid and pid are not kept but still have to be
            // taken out with their own type.
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            result.push_back({what.toStdString(), who.toStdString(), why.toStdString(), mode.toStdString()});
        }
        list.endArray();
        return result;
    }

    // `parameters` is the JSON of the template's parameters ("refuse", "hang").
    pid_t startScreenSaver(const std::string& parameters = "{}")
    {
        return buses_.startMock(false,
                                {"--template",
                                 (PrivateBuses::sourceFolder() / "screensaver_mock.py").string(),
                                 "--parameters", parameters},
                                screenSaver);
    }

    // (application, reason) of every inhibition the ScreenSaver holds.
    std::vector<std::pair<std::string, std::string>> screenSaverInhibitors()
    {
        const QDBusMessage reply =
            buses_.call(false, screenSaver, screenSaverPath, mock, QStringLiteral("ListInhibitors"));
        std::vector<std::pair<std::string, std::string>> result;
        if (reply.arguments().isEmpty()) {
            return result;
        }
        const auto list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            uint cookie = 0;
            QString application, reason;
            list.beginStructure();
            // The cookie comes first in the structure, so it is read to reach the texts and then
            // dropped; two inhibitions with equal texts stay two entries.
            list >> cookie >> application >> reason;
            list.endStructure();
            result.emplace_back(application.toStdString(), reason.toStdString());
        }
        list.endArray();
        return result;
    }

    // How often the ScreenSaver was asked to inhibit, whatever it answered.
    unsigned screenSaverInhibitCount()
    {
        const QDBusMessage reply =
            buses_.call(false, screenSaver, screenSaverPath, mock, QStringLiteral("InhibitCount"));
        return reply.arguments().isEmpty() ? 0U : reply.arguments().constFirst().toUInt();
    }

    void emitScreenSaverActive(bool active)
    {
        buses_.call(false, screenSaver, screenSaverPath, mock, QStringLiteral("EmitActiveChanged"), {active});
    }

    // A desktop's own screen saver (org.gnome.ScreenSaver, org.mate.ScreenSaver, ...) at its
    // usual path, which only signals.
    pid_t startNamedScreenSaver(const QString& name)
    {
        // One name serves three times, as bus name, as object path through pathOf() and as
        // interface; emitNamedScreenSaverActive() relies on the same mapping.
        return buses_.startMock(false, {name.toStdString(), pathOf(name).toStdString(), name.toStdString()}, name);
    }
    void emitNamedScreenSaverActive(const QString& name, bool active)
    {
        buses_.call(false, name, pathOf(name), mock, QStringLiteral("EmitSignal"),
                    {name, QStringLiteral("ActiveChanged"), QStringLiteral("b"), QVariantList{active}});
    }
    // Works on a copy because replace() edits in place: org.gnome.ScreenSaver becomes
    // /org/gnome/ScreenSaver.
    static QString pathOf(const QString& name) { return QLatin1Char('/') + QString(name).replace(QLatin1Char('.'), QLatin1Char('/')); }

    // GNOME's session manager, whose Inhibit hands out cookie 42.
    pid_t startGnome()
    {
        return buses_.startMock(
            false, {"--template", (PrivateBuses::sourceFolder() / "gnome_session_mock.py").string()}, gnome);
    }

    // The arguments of every call of `method` on GNOME's session manager, as text.
    std::vector<std::vector<std::string>> gnomeCalls(const QString& method)
    {
        const QDBusMessage reply =
            buses_.call(false, gnome, gnomePath, mock, QStringLiteral("GetMethodCalls"), {method});
        std::vector<std::vector<std::string>> result;
        if (reply.arguments().isEmpty()) {
            return result;
        }
        const auto list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            qulonglong time = 0;
            QVariantList arguments;
            list.beginStructure();
            list >> time >> arguments;
            list.endStructure();
            std::vector<std::string> texts;
            for (QVariant argument : arguments) {
                // A value still wrapped in QDBusVariant would give an empty text, so it is
                // unwrapped first; a boolean true then reads "true".
                if (argument.userType() == qMetaTypeId<QDBusVariant>()) {
                    argument = argument.value<QDBusVariant>().variant();
                }
                texts.push_back(argument.toString().toStdString());
            }
            result.push_back(texts);
        }
        list.endArray();
        return result;
    }

private:
    // Held by reference, so the buses must outlive this object.
    PrivateBuses& buses_;
};

} // namespace lumerest::testing
