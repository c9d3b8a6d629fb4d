#pragma once

#include "platform/ControlTarget.h"
#include "platform/freedesktop/ControlBusTypes.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>
#include <string>

namespace lumerest::freedesktop {

// The running instance's control interface on the user's session bus (names in controlBus;
// the contract is data/org.lumerest.Lumerest1.xml). Methods and property reads go to the
// control target; its change announcements become PropertiesChanged signals with the new
// values. Calls with the wrong argument types never reach the target: QtDBus answers them
// with an error. Main thread only; the target must outlive it.
class ControlInterface final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.lumerest.Lumerest1")
    Q_PROPERTY(QList<uint> HiddenDisplays READ hiddenDisplays)
    Q_PROPERTY(bool KeepsAwake READ keepsAwake)
    Q_PROPERTY(lumerest::freedesktop::BusDisplayList Displays READ displays)
    Q_PROPERTY(QString Message READ message)
    Q_PROPERTY(bool CanBlackout READ canBlackout)

public:
    ControlInterface(platform::ControlTarget& target, QDBusConnection connection);
    ControlInterface(const ControlInterface&) = delete;
    ControlInterface& operator=(const ControlInterface&) = delete;
    // Leaves the bus: the object and the name go.
    ~ControlInterface() override;

    // Exports the object and takes the well-known name. A sentence for the user when either
    // fails (no session bus, or the name held by another program); the application works on
    // without remote control then.
    [[nodiscard]] std::optional<std::string> publish();
    // What OpenPopup runs: shows the popup (a second launch asks for it, so the user always
    // sees Lumerest). Without one, OpenPopup answers Failed.
    void setOpenPopup(std::function<void()> openPopup) { openPopup_ = std::move(openPopup); }

    [[nodiscard]] QList<uint> hiddenDisplays() const;
    [[nodiscard]] bool keepsAwake() const;
    [[nodiscard]] BusDisplayList displays() const;
    [[nodiscard]] QString message() const;
    [[nodiscard]] bool canBlackout() const;

public Q_SLOTS:
    // The bus's own member names.
    // NOLINTBEGIN(readability-identifier-naming)
    Q_SCRIPTABLE void BlackoutAll();
    Q_SCRIPTABLE void RestoreAll();
    Q_SCRIPTABLE void ToggleDisplay(const QString& display);
    Q_SCRIPTABLE void SetKeepAwake(bool keepAwake);
    Q_SCRIPTABLE void DismissMessage();
    Q_SCRIPTABLE void OpenPopup();
    // NOLINTEND(readability-identifier-naming)

private:
    // Turns a declined request into the D-Bus error reply for the current call.
    void reply(const std::optional<platform::ControlError>& error);
    void announce(const platform::ControlState& state, const std::vector<platform::ControlProperty>& changed);

    platform::ControlTarget& target_;
    QDBusConnection connection_;
    bool registered_ = false;
    bool ownsName_ = false;
    platform::Subscription changes_;
    std::function<void()> openPopup_;
};

} // namespace lumerest::freedesktop
