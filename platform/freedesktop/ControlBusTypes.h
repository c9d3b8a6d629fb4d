#pragma once

#include "platform/ControlTarget.h"

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>

namespace lumerest::freedesktop {

// The names of the control interface on the session bus.
namespace controlBus {
inline constexpr const char* serviceName = "org.lumerest.Lumerest1";
inline constexpr const char* objectPath = "/org/lumerest/Lumerest1";
inline constexpr const char* interfaceName = "org.lumerest.Lumerest1";
inline constexpr const char* refusedError = "org.lumerest.Lumerest1.Error.Refused";
inline constexpr const char* unknownDisplayError = "org.lumerest.Lumerest1.Error.UnknownDisplay";
inline constexpr const char* failedError = "org.lumerest.Lumerest1.Error.Failed";
} // namespace controlBus

// One entry of the Displays property, (usbss) on the bus: identifier, name, built in,
// connector, the name the popup shows.
struct BusDisplay {
    uint id = 0;
    QString name;
    bool builtIn = false;
    QString connector = {};
    QString shownName = {};
};
using BusDisplayList = QList<BusDisplay>;

QDBusArgument& operator<<(QDBusArgument& argument, const BusDisplay& display);
const QDBusArgument& operator>>(const QDBusArgument& argument, BusDisplay& display);

// Makes the types above known to Qt's meta-type system and to QtDBus; safe to call repeatedly.
void registerControlBusTypes();

[[nodiscard]] BusDisplayList toBus(const std::vector<platform::ControlDisplay>& displays);
[[nodiscard]] std::vector<platform::ControlDisplay> fromBus(const BusDisplayList& displays);

} // namespace lumerest::freedesktop

Q_DECLARE_METATYPE(lumerest::freedesktop::BusDisplay)
