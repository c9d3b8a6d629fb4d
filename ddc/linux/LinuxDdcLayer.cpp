/*
 * Presents the DRM connectors under a root folder as display information, registry entries and I2C
 * services. The connector's path ties these together: informationFor finds a display's connector
 * and gives its path, entryFromPath turns that path into an entry, and the walk from
 * createIterator yields an entry with the same ID, followed by the adapters that reach its
 * monitor. The function from findCreateService then opens an adapter's device node. Connectors are
 * listed anew for each walk or lookup, while the hints last heard per display and the last open
 * failure are kept between calls.
 */
#include "ddc/linux/LinuxDdcLayer.h"

#include "ddc/linux/DrmConnectors.h"
#include "ddc/linux/Edid.h"
#include "ddc/linux/EdidIdentity.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace lumerest::ddc::linuxlayer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmbeddedLocation = "Embedded";

// Entry IDs are derived from names, so the walk and a path lookup agree without any state.
std::uint64_t stableID(std::string_view text)
{
    std::uint64_t hash = 0xCBF29CE484222325ULL; // FNV-1a
    for (const char character : text) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and
        // would flip the upper bits of the hash too.
        hash ^= static_cast<unsigned char>(character);
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

// Compares 128 bytes and no more, so a block without extensions matches the same block read with
// them. A shorter EDID matches nothing, not even an equal one: two monitors without an EDID must
// not count as the same.
bool sameBaseBlock(const std::vector<std::uint8_t>& left, const std::vector<std::uint8_t>& right)
{
    return left.size() >= kEdidBlockLength && right.size() >= kEdidBlockLength &&
           std::equal(left.begin(), left.begin() + kEdidBlockLength, right.begin());
}

// Goes from the surest evidence to the weakest in three passes: name and EDID, EDID alone, name
// alone. Each pass tries the hints in their order, so an earlier hint wins only within a pass.
std::optional<DrmConnector> matchConnector(const fs::path& root, const std::vector<ConnectorHint>& hints)
{
    if (hints.empty()) {
        return std::nullopt;
    }
    std::vector<DrmConnector> connectors = listDrmConnectors(root);
    std::erase_if(connectors, [](const DrmConnector& connector) { return !connector.connected; });
    const auto sameName = [](const ConnectorHint& hint, const DrmConnector& connector) {
        return !hint.name.empty() && (hint.name == connector.portName || hint.name == connector.name);
    };
    // The name with the EDID as its confirmation first: two identical monitors have the same
    // EDID, and only the port tells them apart.
    for (const ConnectorHint& hint : hints) {
        for (const DrmConnector& connector : connectors) {
            if (sameName(hint, connector) && sameBaseBlock(hint.edid, connector.edid)) {
                return connector;
            }
        }
    }
    // X and the kernel may name the same port differently: then an EDID that only one
    // connected monitor has. One that several have cannot say which of them this is.
    bool ambiguous = false;
    for (const ConnectorHint& hint : hints) {
        std::vector<const DrmConnector*> sameEdid;
        for (const DrmConnector& connector : connectors) {
            if (sameBaseBlock(hint.edid, connector.edid)) {
                sameEdid.push_back(&connector);
            }
        }
        // With two identical monitors the count is 2, so this hint decides nothing, but a later
        // hint of the same display may still have an EDID with a count of 1.
        if (sameEdid.size() == 1) {
            return *sameEdid.front();
        }
        ambiguous = ambiguous || sameEdid.size() > 1;
    }
    // Falling through to the names would be wrong here: the first pass has already shown that no
    // connector with an ambiguous hint's name carries its EDID, so a name match would contradict
    // the EDID.
    if (ambiguous) {
        return std::nullopt;
    }
    // Reached only when no hint's EDID is found on a connected connector, for example because the
    // window server or the kernel has none.
    for (const ConnectorHint& hint : hints) {
        for (const DrmConnector& connector : connectors) {
            if (sameName(hint, connector)) {
                return connector;
            }
        }
    }
    return std::nullopt;
}

// The ID is a hash of the path's text, so an entry from entryFromPath and one from the walk agree
// only while both spell the path alike.
class FramebufferEntry final : public RegistryEntry {
public:
    explicit FramebufferEntry(std::string path) : path_(std::move(path)) {}
    bool conformsTo(std::string_view className) const override { return className == registry::kFramebufferClass; }
    std::string name() const override { return fs::path(path_).filename().string(); }
    Status readEntryID(std::uint64_t& id) const override
    {
        id = stableID(path_);
        return kIOReturnSuccess;
    }
    PropertyValue searchProperty(std::string_view) const override { return PropertyValue::missing(); }

private:
    std::string path_;
};

// Conforms to no class, so it is known by its name and location. The create-service function
// recovers the adapter number through a dynamic_cast to this type.
class AdapterEntry final : public RegistryEntry {
public:
    AdapterEntry(unsigned adapter, bool builtIn) : adapter_(adapter), builtIn_(builtIn) {}
    bool conformsTo(std::string_view) const override { return false; }
    std::string name() const override { return std::string(registry::kServiceProxyName); }
    Status readEntryID(std::uint64_t& id) const override
    {
        id = stableID("i2c-" + std::to_string(adapter_));
        return kIOReturnSuccess;
    }
    PropertyValue searchProperty(std::string_view key) const override
    {
        if (key != registry::kLocationKey) {
            return PropertyValue::missing();
        }
        return PropertyValue::ofText(std::string(builtIn_ ? kEmbeddedLocation : registry::kExternalLocation));
    }
    [[nodiscard]] unsigned adapter() const { return adapter_; }

private:
    unsigned adapter_;
    bool builtIn_;
};

class RootEntry final : public RegistryEntry {
public:
    bool conformsTo(std::string_view) const override { return false; }
    std::string name() const override { return "Root"; }
    Status readEntryID(std::uint64_t& id) const override
    {
        id = 0;
        return kIOReturnSuccess;
    }
    PropertyValue searchProperty(std::string_view) const override { return PropertyValue::missing(); }
};

// A single pass over entries collected beforehand, so changes in sysfs cannot disturb it. Each
// entry's ownership goes to the caller.
class ConnectorWalk final : public RegistryIterator {
public:
    explicit ConnectorWalk(std::vector<std::unique_ptr<RegistryEntry>> entries) : entries_(std::move(entries)) {}
    std::unique_ptr<RegistryEntry> next() override
    {
        if (position_ >= entries_.size()) {
            return nullptr;
        }
        return std::move(entries_[position_++]);
    }

private:
    std::vector<std::unique_ptr<RegistryEntry>> entries_;
    std::size_t position_ = 0;
};

} // namespace

class LinuxDdcLayer::Information final : public DisplayInformationSource {
public:
    Information(fs::path root, ConnectorHints hints) : root_(std::move(root)), hints_(std::move(hints)) {}

    std::vector<std::uint32_t> addressConnectorsDirectly()
    {
        // Numbers follow the filtered list, not the ports: with eDP-1 built in, DP-1 connected,
        // DP-2 empty and DP-3 connected, DP-1 becomes 1 and DP-3 becomes 2.
        std::vector<ConnectorHint> direct;
        for (DrmConnector& connector : listDrmConnectors(root_)) {
            // Without an EDID a monitor has no identity, so nothing can be saved for it.
            if (connector.connected && !connector.builtIn && !connector.edid.empty()) {
                direct.push_back({std::move(connector.name), std::move(connector.edid)});
            }
        }
        std::vector<std::uint32_t> displays;
        for (std::uint32_t display = 1; display <= direct.size(); ++display) {
            displays.push_back(display);
        }
        {
            const std::lock_guard<std::mutex> guard(heardLock_);
            // Hints heard under the old numbering would lead other threads to the wrong monitor.
            // Until the owner thread asks for a display again, those threads find nothing for it.
            heard_.clear();
        }
        // The sysfs entry's own name ("card0-DP-1") matches only that connector.
        hints_ = [direct = std::move(direct)](std::uint32_t display) -> std::vector<ConnectorHint> {
            if (display == 0 || display > direct.size()) {
                return {};
            }
            return {direct[display - 1]};
        };
        return displays;
    }

    std::optional<DisplayInformation> informationFor(std::uint32_t displayID) override
    {
        if (!hints_) {
            return std::nullopt;
        }
        // The hints come from the display server, which only the thread that made the layer may
        // ask: transfers on another thread use what that thread last heard for the display.
        std::vector<ConnectorHint> hints;
        if (std::this_thread::get_id() == owner_) {
            hints = hints_(displayID);
            const std::lock_guard<std::mutex> guard(heardLock_);
            heard_[displayID] = hints;
        } else {
            const std::lock_guard<std::mutex> guard(heardLock_);
            // A display the owner thread has not asked about yet has no hints, and so gives no
            // information here.
            if (const auto found = heard_.find(displayID); found != heard_.end()) {
                hints = found->second;
            }
        }
        const std::optional<DrmConnector> connector = matchConnector(root_, hints);
        if (!connector) {
            return std::nullopt;
        }
        DisplayInformation information;
        information.framebufferLocation = PropertyValue::ofText(connector->path.string());
        // An empty or unreadable EDID gives no identity: nothing would tell this monitor apart.
        if (const std::optional<Edid> edid = parseEdid(connector->edid)) {
            information.identity =
                PropertyValue::ofText(monitorIdentity(*edid, connector->edid, connector->name));
            if (auto former = formerMonitorIdentity(*edid, connector->edid, connector->name)) {
                information.formerIdentity = PropertyValue::ofText(std::move(*former));
            }
        }
        return information;
    }

private:
    fs::path root_;
    ConnectorHints hints_;
    std::thread::id owner_ = std::this_thread::get_id();
    std::mutex heardLock_;
    std::map<std::uint32_t, std::vector<ConnectorHint>> heard_;
};

class LinuxDdcLayer::SysfsRegistry final : public Registry {
public:
    explicit SysfsRegistry(fs::path root) : root_(std::move(root)) {}

    std::unique_ptr<RegistryEntry> entryFromPath(std::string_view path) override
    {
        const fs::path location(path);
        // Compares the parent's text first, so a path with another parent is refused before
        // anything is read from it.
        if (location.parent_path() != drmClassFolder(root_) || !readDrmConnector(location)) {
            return nullptr;
        }
        return std::make_unique<FramebufferEntry>(std::string(path));
    }

    std::unique_ptr<RegistryEntry> rootEntry() override { return std::make_unique<RootEntry>(); }

    // Ignores the starting entry. Position is the one tie between an adapter and its connector:
    // DP-1 with adapters 4 and 7 gives its framebuffer, then 4, then 7, so the order must stay.
    // Without connectors the walk is empty and the call still succeeds.
    Status createIterator(const RegistryEntry&, std::unique_ptr<RegistryIterator>& iterator) override
    {
        std::vector<std::unique_ptr<RegistryEntry>> entries;
        for (const DrmConnector& connector : listDrmConnectors(root_)) {
            if (!connector.connected) {
                continue;
            }
            entries.push_back(std::make_unique<FramebufferEntry>(connector.path.string()));
            for (const unsigned adapter : connector.adapters) {
                entries.push_back(std::make_unique<AdapterEntry>(adapter, connector.builtIn));
            }
        }
        iterator = std::make_unique<ConnectorWalk>(std::move(entries));
        return kIOReturnSuccess;
    }

private:
    fs::path root_;
};

class LinuxDdcLayer::Functions final : public I2CServiceFunctions {
public:
    Functions(fs::path root, std::unique_ptr<I2CDeviceOpener> devices)
        : root_(std::move(root)), devices_(std::move(devices))
    {
    }

    CreateService findCreateService() override
    {
        // The returned function captures this object, so it must not be called after the layer is
        // gone.
        return [this](const RegistryEntry& entry) -> std::unique_ptr<I2CService> {
            // Cleared first, so lastOpenFailure speaks only of the latest attempt, and an entry
            // that is no adapter leaves none.
            lastFailure_.reset();
            const auto* adapter = dynamic_cast<const AdapterEntry*>(&entry);
            if (adapter == nullptr) {
                return nullptr;
            }
            OpenFailure failure;
            auto service = devices_->open(root_ / "dev" / ("i2c-" + std::to_string(adapter->adapter())), failure);
            if (!service) {
                lastFailure_ = std::move(failure);
            }
            return service;
        };
    }
    WriteI2C findWriteI2C() override { return serviceWrite(); }
    ReadI2C findReadI2C() override { return serviceRead(); }
    std::optional<OpenFailure> lastOpenFailure() const override { return lastFailure_; }

private:
    fs::path root_;
    std::unique_ptr<I2CDeviceOpener> devices_;
    std::optional<OpenFailure> lastFailure_;
};

// The helpers take root_, already initialised as the first member, since root has been moved from.
// The thread that runs this constructor becomes the owner that may call the hints.
LinuxDdcLayer::LinuxDdcLayer(fs::path root, ConnectorHints hints, std::unique_ptr<I2CDeviceOpener> devices,
                             std::unique_ptr<Sleeper> sleeper)
    : root_(std::move(root)), information_(std::make_unique<Information>(root_, std::move(hints))),
      registry_(std::make_unique<SysfsRegistry>(root_)),
      functions_(std::make_unique<Functions>(root_, std::move(devices))), sleeper_(std::move(sleeper))
{
}

// Defined here because the unique_ptr members need the nested classes complete to delete them.
LinuxDdcLayer::~LinuxDdcLayer() = default;

DisplayInformationSource& LinuxDdcLayer::displayInformation()
{
    return *information_;
}

Registry& LinuxDdcLayer::registry()
{
    return *registry_;
}

I2CServiceFunctions& LinuxDdcLayer::serviceFunctions()
{
    return *functions_;
}

Sleeper& LinuxDdcLayer::sleeper()
{
    return *sleeper_;
}

std::vector<std::uint32_t> LinuxDdcLayer::addressConnectorsDirectly()
{
    return information_->addressConnectorsDirectly();
}

std::optional<std::vector<std::uint8_t>> connectorEdid(const fs::path& root, const std::vector<ConnectorHint>& hints)
{
    std::optional<DrmConnector> connector = matchConnector(root, hints);
    if (!connector || connector->edid.empty()) {
        return std::nullopt;
    }
    // The connector is this function's own copy, so its EDID can be moved out. It includes any
    // extension blocks and has not been checked by parseEdid.
    return std::move(connector->edid);
}

} // namespace lumerest::ddc::linuxlayer
