#pragma once

#include "ddc/DisplayInformationSource.h"
#include "ddc/I2CService.h"
#include "ddc/Registry.h"
#include "ddc/Sleeper.h"

namespace lumerest::ddc {

// Everything the transport needs from the system. The exported functions use the one
// installed layer; a simulated one stands in for tests and the demo.
class DdcLayer {
public:
    DdcLayer() = default;
    DdcLayer(const DdcLayer&) = delete;
    DdcLayer& operator=(const DdcLayer&) = delete;
    virtual ~DdcLayer() = default;

    // Identity text and framebuffer location by display identifier.
    [[nodiscard]] virtual DisplayInformationSource& displayInformation() = 0;
    // The device registry walked to find a display's service.
    [[nodiscard]] virtual Registry& registry() = 0;
    // The functions that open services and move bytes over them.
    [[nodiscard]] virtual I2CServiceFunctions& serviceFunctions() = 0;
    // The clock the transport waits on.
    [[nodiscard]] virtual Sleeper& sleeper() = 0;
};

// Makes layer (may be null) the one the exported functions use from now on; returns the
// previous one. The caller keeps the layer alive while it is installed.
DdcLayer* installLayer(DdcLayer* layer) noexcept;
// The layer in use now, or null.
[[nodiscard]] DdcLayer* installedLayer() noexcept;

// Installs a layer for its own lifetime and puts the previous one back afterwards.
class LayerInstallation {
public:
    explicit LayerInstallation(DdcLayer& layer) : previous_(installLayer(&layer)) {}
    LayerInstallation(const LayerInstallation&) = delete;
    LayerInstallation& operator=(const LayerInstallation&) = delete;
    ~LayerInstallation() { installLayer(previous_); }

private:
    DdcLayer* previous_;
};

} // namespace lumerest::ddc
