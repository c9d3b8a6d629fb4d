/*
 * Converts the display list between the program's own structs and the form that travels over
 * D-Bus. toBus() and fromBus() change only the string types, the stream operators marshal one
 * entry, and registerControlBusTypes() lets QtDBus find those operators.
 */
#include "platform/freedesktop/ControlBusTypes.h"

#include <QDBusMetaType>

namespace lumerest::freedesktop {

QDBusArgument& operator<<(QDBusArgument& argument, const BusDisplay& display)
{
    argument.beginStructure();
    argument << display.id << display.name << display.builtIn << display.connector << display.shownName;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, BusDisplay& display)
{
    // An entry is consumed front to back, so this order must match operator<< and the signature
    // (usbss). Swapping name and connector on one side would still fit that signature and go
    // unnoticed.
    argument.beginStructure();
    argument >> display.id >> display.name >> display.builtIn >> display.connector >> display.shownName;
    argument.endStructure();
    return argument;
}

void registerControlBusTypes()
{
    qDBusRegisterMetaType<BusDisplay>();
    qDBusRegisterMetaType<BusDisplayList>();
    // Travels as au, the form HiddenDisplays is read in.
    qDBusRegisterMetaType<QList<uint>>();
}

BusDisplayList toBus(const std::vector<platform::ControlDisplay>& displays)
{
    BusDisplayList list;
    for (const auto& display : displays) {
        list.push_back({display.id, QString::fromStdString(display.name), display.builtIn,
                        QString::fromStdString(display.connector), QString::fromStdString(display.shownName)});
    }
    return list;
}

std::vector<platform::ControlDisplay> fromBus(const BusDisplayList& displays)
{
    std::vector<platform::ControlDisplay> list;
    for (const auto& display : displays) {
        list.push_back({display.id, display.name.toStdString(), display.builtIn, display.connector.toStdString(),
                        display.shownName.toStdString()});
    }
    return list;
}

} // namespace lumerest::freedesktop
