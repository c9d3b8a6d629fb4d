/*
 * Finds and opens the I2C service that belongs to one display. The display's framebuffer location
 * is resolved to a registry entry ID, then the whole registry is walked from its root and the
 * external service proxies that follow that framebuffer are offered to the layer's create
 * function. The first service that opens is returned. Each step that fails writes its reason to
 * the last-error text and returns null.
 */
#include "ServiceLookup.h"

#include "LastError.h"

#include <string>
#include <string_view>

namespace lumerest::ddc {
namespace {

// The framebuffer location is copied into a path buffer of this size, terminator included.
constexpr std::size_t kPathCapacity = 1024;

std::unique_ptr<I2CService> fail(std::string_view message, Status code)
{
    lastError::setStatus(message, code);
    return nullptr;
}

// The size must stay below the capacity to leave room for the terminator, so 1023 bytes is the
// longest path accepted. An embedded NUL would end the path early and could name another entry.
bool usableAsPath(const PropertyValue& location)
{
    return location.isText() && location.text.size() < kPathCapacity &&
           location.text.find('\0') == std::string::npos;
}

bool isExternalServiceProxy(const RegistryEntry& entry)
{
    return entry.name() == registry::kServiceProxyName &&
           entry.searchProperty(registry::kLocationKey).isText(registry::kExternalLocation);
}

} // namespace

std::unique_ptr<I2CService> copyDDCService(DdcLayer& layer, std::uint32_t displayID)
{
    const I2CServiceFunctions::CreateService createService = layer.serviceFunctions().findCreateService();
    if (!createService) {
        return fail("DDC transport API unavailable", kIOReturnUnsupported);
    }

    const std::optional<DisplayInformation> information =
        layer.displayInformation().informationFor(displayID);
    if (!information) {
        return fail("Display information unavailable", kIOReturnNotFound);
    }
    if (!usableAsPath(information->framebufferLocation)) {
        return fail("Display framebuffer location unavailable", kIOReturnNotFound);
    }

    Registry& registry = layer.registry();
    // Only the ID outlives the block below; the walk compares IDs because it meets the framebuffer
    // as a separate entry object.
    std::uint64_t targetFramebufferID = 0;
    {
        const std::unique_ptr<RegistryEntry> framebuffer =
            registry.entryFromPath(information->framebufferLocation.text);
        if (!framebuffer) {
            return fail("Display framebuffer entry unavailable", kIOReturnNotFound);
        }
        if (const Status status = framebuffer->readEntryID(targetFramebufferID); status != kIOReturnSuccess) {
            return fail("Cannot identify framebuffer", status);
        }
    }

    std::unique_ptr<RegistryIterator> iterator;
    {
        const std::unique_ptr<RegistryEntry> root = registry.rootEntry();
        if (!root) {
            return fail("Display registry unavailable", kIOReturnNotFound);
        }
        if (const Status status = registry.createIterator(*root, iterator); status != kIOReturnSuccess) {
            return fail("Cannot inspect display registry", status);
        }
        // A success status may still come without an iterator, which the loop below would
        // dereference.
        if (!iterator) {
            return fail("Cannot inspect display registry", kIOReturnNotFound);
        }
    }

    // Candidates count only between the display's own framebuffer and the next one met.
    bool afterTarget = false;
    // Tells "no candidate found" apart from "candidates found, none opened" once the walk ends.
    bool tried = false;
    while (const std::unique_ptr<RegistryEntry> entry = iterator->next()) {
        if (entry->conformsTo(registry::kFramebufferClass)) {
            std::uint64_t id = 0;
            // Every framebuffer resets the flag, and one whose ID cannot be read counts as
            // foreign. In the order target, proxy A, other framebuffer, proxy B, only A is tried.
            afterTarget = entry->readEntryID(id) == kIOReturnSuccess && id == targetFramebufferID;
            continue;
        }
        if (afterTarget && isExternalServiceProxy(*entry)) {
            tried = true;
            if (std::unique_ptr<I2CService> service = createService(*entry)) {
                return service;
            }
        }
    }
    if (!tried) {
        return fail("No DDC service matched this framebuffer", kIOReturnNotFound);
    }
    if (const auto failure = layer.serviceFunctions().lastOpenFailure()) {
        return fail("DDC service could not be opened: " + failure->reason, failure->code);
    }
    return fail("DDC service could not be opened", kIOReturnNotFound);
}

} // namespace lumerest::ddc
