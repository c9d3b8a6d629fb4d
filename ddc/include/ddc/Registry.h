#pragma once

#include "ddc/PropertyValue.h"
#include "ddc/Status.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumerest::ddc {

// The vocabulary the transport asks the registry about; a layer maps its own devices onto it.
namespace registry {
inline constexpr std::string_view kFramebufferClass = "IOMobileFramebuffer";
inline constexpr std::string_view kServiceProxyName = "DCPAVServiceProxy";
inline constexpr std::string_view kLocationKey = "Location";
inline constexpr std::string_view kExternalLocation = "External";
} // namespace registry

// One object of the device registry; released when destroyed.
class RegistryEntry {
public:
    RegistryEntry() = default;
    RegistryEntry(const RegistryEntry&) = delete;
    RegistryEntry& operator=(const RegistryEntry&) = delete;
    virtual ~RegistryEntry() = default;

    // Whether the entry is of that class or of one derived from it.
    [[nodiscard]] virtual bool conformsTo(std::string_view className) const = 0;
    // The entry's name in the service plane.
    [[nodiscard]] virtual std::string name() const = 0;
    // 0 with id set to the entry's registry-wide ID, or the failure code (id then unchanged).
    [[nodiscard]] virtual Status readEntryID(std::uint64_t& id) const = 0;
    // The property on this entry, else on its descendants in walk order; missing if none has it.
    [[nodiscard]] virtual PropertyValue searchProperty(std::string_view key) const = 0;
};

// Walks the entries below a root, depth first; released when destroyed.
class RegistryIterator {
public:
    RegistryIterator() = default;
    RegistryIterator(const RegistryIterator&) = delete;
    RegistryIterator& operator=(const RegistryIterator&) = delete;
    virtual ~RegistryIterator() = default;

    // The next entry in walk order; none once the walk is over.
    [[nodiscard]] virtual std::unique_ptr<RegistryEntry> next() = 0;
};

// The device registry.
class Registry {
public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    virtual ~Registry() = default;

    // The entry at a registry path (a framebuffer location); none when nothing is there.
    [[nodiscard]] virtual std::unique_ptr<RegistryEntry> entryFromPath(std::string_view path) = 0;
    // The root of the service plane; none when the registry is unavailable.
    [[nodiscard]] virtual std::unique_ptr<RegistryEntry> rootEntry() = 0;
    // 0 with iterator set to a recursive walk below root, or the failure code.
    [[nodiscard]] virtual Status createIterator(const RegistryEntry& root,
                                                std::unique_ptr<RegistryIterator>& iterator) = 0;
};

} // namespace lumerest::ddc
