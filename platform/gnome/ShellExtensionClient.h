#pragma once

#include "platform/gnome/ShellKeys.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::gnome {

// The client of Lumerest's GNOME Shell extension (org.lumerest.Shell1 on the session bus; see
// data/gnome-shell-extension/org.lumerest.Shell1.xml). The extension obeys the first process
// that calls it until that process leaves the bus. Calls block the main thread (without turning
// its event loop) until the extension answers, bounded by the timeout; signals arrive through
// the main loop. Main thread only.
class ShellExtensionClient final : public QObject {
    Q_OBJECT

public:
    static inline const QString service = QStringLiteral("org.lumerest.Shell");
    static inline const QString objectPath = QStringLiteral("/org/lumerest/Shell");
    static inline const QString interface = QStringLiteral("org.lumerest.Shell1");

    // Whether the extension answers on the session bus of the environment within `timeout`:
    // asked through libdbus, so that it can run before Qt starts.
    [[nodiscard]] static bool answers(std::chrono::milliseconds timeout);

    struct Events {
        std::function<void(std::uint32_t action)> keyPressed;
        // The shell ended the covers by itself ("locked").
        std::function<void(const std::string& reason)> coversEnded;
        // The extension went: "locked" (the shell disables it at every lock), "disabled", or
        // "vanished" (its name went without a word).
        std::function<void(const std::string& reason)> left;
        // The extension is back on the bus (after an unlock, or enabled again).
        std::function<void()> returned;
    };

    explicit ShellExtensionClient(QDBusConnection bus,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(3));
    ShellExtensionClient(const ShellExtensionClient&) = delete;
    ShellExtensionClient& operator=(const ShellExtensionClient&) = delete;
    ~ShellExtensionClient() override;

    void setEvents(Events events) { events_ = std::move(events); }

    // Covers on these connectors' monitors (replacing any before), the keyboard held when
    // `takeInput`; returns after their first frame. The problem for messages on failure.
    [[nodiscard]] std::optional<std::string> cover(const std::vector<std::string>& connectors,
                                                   bool takeInput);
    [[nodiscard]] std::optional<std::string> uncover();
    struct Grab {
        std::uint32_t action = 0;
        // False when the shell keeps the combination: only a blackout holding the keyboard hears it.
        bool bound = false;
    };
    // A new grab; empty when the extension did not answer (lastProblem() says why).
    [[nodiscard]] std::optional<Grab> grabKey(const ShellKey& key);
    void ungrabKey(std::uint32_t action);

    // False from the moment the extension said it leaves until it is back.
    [[nodiscard]] bool present() const { return present_; }
    [[nodiscard]] bool lockedOut() const { return lockedOut_; }
    [[nodiscard]] const std::string& lastProblem() const { return lastProblem_; }

private Q_SLOTS:
    void keyPressed(const QDBusMessage& message);
    void coversEnded(const QDBusMessage& message);
    void leaving(const QDBusMessage& message);
    void ownerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    [[nodiscard]] std::optional<QDBusMessage> call(const QString& method, const QList<QVariant>& arguments);
    void gone(const std::string& reason);

    QDBusConnection bus_;
    std::chrono::milliseconds timeout_;
    QDBusServiceWatcher watcher_;
    Events events_;
    bool present_ = true;
    bool lockedOut_ = false;
    std::string lastProblem_;
};

} // namespace lumerest::gnome
