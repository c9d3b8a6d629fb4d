/*
 * Keeps a copy of the monitor layout that mutter reports over D-Bus. refresh() makes one blocking
 * call, hands the reply to parseCurrentState() and replaces monitors_ only when both succeed;
 * monitorsChanged() takes the same path on mutter's signal and then tells the observer.
 * parseCurrentState() joins two lists of the reply by connector: mode sizes and names come from
 * the physical monitors, position, scale and rotation from the logical ones. The constructor only
 * subscribes, so monitors() is empty until a first refresh() succeeds.
 */
#include "platform/gnome/MutterDisplayConfig.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QVariantMap>
#include <map>

namespace lumerest::gnome {

namespace {

// mutter's layout modes: logical (sizes are the mode divided by the scale) or physical.
constexpr unsigned physicalLayout = 2;

struct MonitorIds {
    QString connector;
    QString vendor;
    QString product;
    QString serial;
};

// Reads one (ssss) structure and leaves the cursor just behind it. The argument is const because
// QDBusArgument reads through its const functions; the non-const beginStructure() is for writing.
MonitorIds readMonitorIds(const QDBusArgument& argument)
{
    MonitorIds ids;
    argument.beginStructure();
    argument >> ids.connector >> ids.vendor >> ids.product >> ids.serial;
    argument.endStructure();
    return ids;
}

// What the logical monitors need from a physical one. A width of 0 marks a monitor without a
// current mode, and no result is made from it.
struct Physical {
    int width = 0;
    int height = 0;
    QString displayName;
    bool builtIn = false;
};

} // namespace

std::optional<std::vector<MutterMonitor>> parseCurrentState(const QDBusMessage& reply)
{
    // The full signature is compared before anything is unpacked: it guarantees the four arguments
    // indexed below and the type and order of each field read from them.
    if (reply.type() != QDBusMessage::ReplyMessage ||
        reply.signature() != QStringLiteral("ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv}")) {
        return std::nullopt;
    }
    const auto arguments = reply.arguments();
    std::map<QString, Physical> physical;
    {
        const auto monitors = arguments[1].value<QDBusArgument>();
        monitors.beginArray();
        while (!monitors.atEnd()) {
            monitors.beginStructure();
            const MonitorIds ids = readMonitorIds(monitors);
            Physical found;
            monitors.beginArray();
            // atEnd() speaks of the innermost open container, so this array must be closed with
            // endArray() before the outer loop tests it again.
            while (!monitors.atEnd()) {
                QString id;
                int width = 0;
                int height = 0;
                double refresh = 0;
                double preferredScale = 0;
                QList<double> scales;
                QVariantMap properties;
                monitors.beginStructure();
                monitors >> id >> width >> height >> refresh >> preferredScale >> scales >> properties;
                monitors.endStructure();
                // A mode without the property gives an invalid variant, which reads as false.
                if (properties.value(QStringLiteral("is-current")).toBool()) {
                    found.width = width;
                    found.height = height;
                }
            }
            monitors.endArray();
            QVariantMap properties;
            monitors >> properties;
            monitors.endStructure();
            found.displayName = properties.value(QStringLiteral("display-name")).toString();
            found.builtIn = properties.value(QStringLiteral("is-builtin")).toBool();
            physical[ids.connector] = found;
        }
        monitors.endArray();
    }
    // Without a "layout-mode" property the default of 1 applies, so sizes are divided by the
    // scale.
    const auto layoutProperties = qdbus_cast<QVariantMap>(arguments[3]);
    const bool logicalSizes =
        layoutProperties.value(QStringLiteral("layout-mode"), 1u).toUInt() != physicalLayout;

    std::vector<MutterMonitor> result;
    const auto logical = arguments[2].value<QDBusArgument>();
    logical.beginArray();
    while (!logical.atEnd()) {
        int x = 0;
        int y = 0;
        double scale = 1;
        unsigned transform = 0;
        bool primary = false;
        logical.beginStructure();
        logical >> x >> y >> scale >> transform >> primary;
        std::vector<MonitorIds> logicalIds;
        logical.beginArray();
        while (!logical.atEnd()) {
            logicalIds.push_back(readMonitorIds(logical));
        }
        logical.endArray();
        QVariantMap properties;
        logical >> properties;
        logical.endStructure();
        // front() below needs at least one monitor, so a logical monitor without any is left out.
        if (logicalIds.empty()) {
            continue;
        }
        const auto found = physical.find(logicalIds.front().connector);
        if (found == physical.end() || found->second.width <= 0) {
            continue;
        }
        double width = found->second.width;
        double height = found->second.height;
        // Odd transforms turn the monitor by 90 or 270 degrees.
        if (transform % 2 == 1) {
            std::swap(width, height);
        }
        // A 3840x2160 mode with transform 1 and scale 2 was swapped to 2160x3840 and becomes
        // 1080x1920 here. In the physical layout it stays 2160x3840. The test of the scale keeps a
        // zero from dividing.
        if (logicalSizes && scale > 0) {
            width /= scale;
            height /= scale;
        }
        MutterMonitor monitor{logicalIds.front().connector.toStdString(), found->second.displayName.toStdString(),
                              found->second.builtIn, primary,
                              platform::Rect{static_cast<double>(x), static_cast<double>(y), width, height}};
        // Inserting the primary at the front leaves the others in the order they were read.
        if (primary) {
            result.insert(result.begin(), std::move(monitor));
        } else {
            result.push_back(std::move(monitor));
        }
    }
    logical.endArray();
    return result;
}

MutterDisplayConfig::MutterDisplayConfig(QDBusConnection bus, std::chrono::milliseconds timeout)
    : bus_(std::move(bus)), timeout_(timeout)
{
    bus_.connect(service, objectPath, interface, QStringLiteral("MonitorsChanged"), this,
                 SLOT(monitorsChanged()));
}

MutterDisplayConfig::~MutterDisplayConfig()
{
    // Takes the same arguments as connect() in the constructor, since the subscription is found by
    // them; change both together.
    bus_.disconnect(service, objectPath, interface, QStringLiteral("MonitorsChanged"), this,
                    SLOT(monitorsChanged()));
}

std::optional<std::string> MutterDisplayConfig::refresh()
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(service, objectPath, interface, QStringLiteral("GetCurrentState"));
    // Block does not turn the event loop, so monitorsChanged() cannot run in the middle of a
    // refresh. A timeout comes back as an error message and takes the branch below.
    const QDBusMessage reply = bus_.call(message, QDBus::Block, static_cast<int>(timeout_.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return "mutter did not describe its monitors: " + reply.errorMessage().toStdString();
    }
    auto parsed = parseCurrentState(reply);
    if (!parsed) {
        return std::string("mutter described its monitors in a form Lumerest does not know (") +
               reply.signature().toStdString() + ").";
    }
    // Replaces the whole vector, so references and iterators to elements obtained through
    // monitors() do not outlive a refresh.
    monitors_ = std::move(*parsed);
    return std::nullopt;
}

void MutterDisplayConfig::monitorsChanged()
{
    // refresh() returns the problem, so an empty result means success. After a failure the
    // observer is not called and the previous layout stays.
    if (!refresh() && observer_) {
        observer_();
    }
}

} // namespace lumerest::gnome
