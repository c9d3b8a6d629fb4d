/*
 * Plugs simulated monitors in and out by keeping three places in step: the owned monitor objects,
 * the display information and the registry nodes. The path built from the display ID ties them
 * together, since connecting writes it into both the information and the framebuffer node, and
 * disconnecting finds that node by it.
 */
#include "SimDdcLayer.h"

namespace lumerest::sim {

SimDdcLayer::SimDdcLayer() : functions_(registry_, clock_)
{
}

std::string SimDdcLayer::framebufferPath(std::uint32_t displayID)
{
    return "IOService:/sim/dispext" + std::to_string(displayID) + "/IOMobileFramebufferShim";
}

SimDdcMonitor& SimDdcLayer::connectMonitor(std::uint32_t displayID, std::string identity,
                                           std::uint16_t brightness, std::uint16_t maximum)
{
    // Connecting a display twice replaces its monitor; otherwise two framebuffers would share one
    // path.
    disconnectMonitor(displayID);
    auto& monitor = connected_[displayID];
    monitor = std::make_unique<SimDdcMonitor>(brightness, maximum);
    const std::string path = framebufferPath(displayID);
    displays_.set(displayID,
                  {ddc::PropertyValue::ofText(std::move(identity)), ddc::PropertyValue::ofText(path), {}});
    registry_.addFramebuffer(registry_.nextEntryID(), path);
    registry_.addServiceProxy(monitor.get()); // below the framebuffer, so it goes with it

    return *monitor;
}

void SimDdcLayer::disconnectMonitor(std::uint32_t displayID)
{
    const auto found = connected_.find(displayID);
    if (found == connected_.end()) {
        return;
    }
    if (const std::size_t framebuffer = registry_.indexOfPath(framebufferPath(displayID));
        framebuffer != SimDdcRegistry::npos) {
        registry_.remove(framebuffer);
    }
    displays_.remove(displayID);
    // Kept rather than destroyed, because services already opened onto the monitor refer to it.
    unplugged_.push_back(std::move(found->second));
    connected_.erase(found);
}

SimDdcMonitor* SimDdcLayer::monitor(std::uint32_t displayID)
{
    const auto found = connected_.find(displayID);
    return found == connected_.end() ? nullptr : found->second.get();
}

} // namespace lumerest::sim
