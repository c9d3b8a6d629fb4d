/*
 * Builds the brightness controllers with the DDC layer and services they need, and puts changed
 * levels back when no display server can list the displays. makeLinuxBacklights() hands out owning
 * pointers together with plain ones to the same objects, which stay usable after the owners are
 * moved elsewhere. restoreWithoutDisplayServer() works through the plain ones: it notes what is
 * pending, tries each controller, then compares with what is still pending to word its report.
 */
#include "platform/linux/LinuxBacklights.h"

#include "ddc/linux/SimulatedI2CDevices.h"
#include "platform/MainLoop.h"
#include "platform/Platform.h"
#include "platform/PlatformWords.h"
#include "platform/freedesktop/LinuxBacklightServices.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <utility>
#include <vector>

namespace lumerest::linuxdesktop {

namespace {

// This computer's id (systemd's /etc/machine-id: 32 hexadecimal digits), under the hardware root
// when there is one, so that a simulated machine is a computer of its own. Empty when missing or
// not an id: then the one shared number older versions wrote is used.
std::string machineId(const std::filesystem::path& root)
{
    std::ifstream in(root / "etc/machine-id");
    std::string id;
    // Reading with >> takes the first word only, so the newline at the end of the file does not
    // count towards the 32 characters.
    if (in >> id && id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return id;
    }
    return {};
}

} // namespace

Backlights makeLinuxBacklights(platform::Platform& platform, const std::optional<std::filesystem::path>& hardwareRoot,
                               ddc::linuxlayer::ConnectorHints hints, QDBusConnection systemBus)
{
    // One root serves the DDC layer, the backlight services and the machine id, so a simulated
    // machine never mixes its own files with those of the real one.
    const std::filesystem::path root = hardwareRoot.value_or("/");
    std::unique_ptr<ddc::linuxlayer::I2CDeviceOpener> devices =
        hardwareRoot ? std::make_unique<ddc::linuxlayer::SimulatedI2CDevices>(root)
                     : ddc::linuxlayer::kernelI2CDevices();
    Backlights backlights;
    backlights.ddcLayer = std::make_unique<ddc::linuxlayer::LinuxDdcLayer>(root, std::move(hints), std::move(devices));
    // Refers to the layer on the heap, whose address stays the same when the Backlights object is
    // returned or moved.
    backlights.installation = std::make_unique<ddc::LayerInstallation>(*backlights.ddcLayer);
    auto services = std::make_unique<freedesktop::LinuxBacklightServices>(
        root, freedesktop::LinuxBacklightServices::logindOn(std::move(systemBus)));
    // Taken before the controller gets the services, because the unique_ptr is empty after the
    // move. The restore needs this pointer to exchange the logind connection.
    backlights.builtInServices = services.get();
    backlights.builtIn =
        std::make_unique<BuiltInBrightnessController>(platform.userDefaults(), platform.windowServer(),
                                                      std::move(services), platform.words(), machineId(root));
    backlights.external = std::make_unique<ExternalBrightnessController>(platform.userDefaults(), platform.windowServer());
    backlights.transfers = std::make_unique<DdcTransferThread>(platform.mainLoop());
    backlights.builtInController = backlights.builtIn.get();
    backlights.externalController = backlights.external.get();
    return backlights;
}

std::optional<std::string> restoreWithoutDisplayServer(Backlights& backlights,
                                                       const platform::PlatformWords& words)
{
    BuiltInBrightnessController* builtIn = backlights.builtInController;
    ExternalBrightnessController* external = backlights.externalController;
    // Noted before anything is restored, since a level that was put back no longer counts as
    // pending and the report could not tell it from one that never was.
    const bool builtInPending = builtIn != nullptr && builtIn->snapshot().original().has_value();
    const std::size_t externalPending = external != nullptr ? external->originals().size() : 0;
    if (!builtInPending && externalPending == 0) {
        return std::nullopt;
    }
    std::vector<std::string> failures;
    if (builtInPending) {
        // Qt D-Bus calls fail at once while the process ends through exit().
        backlights.builtInServices->setLogind(freedesktop::LinuxBacklightServices::logindWithoutQt());
        if (auto failure = builtIn->restoreWithoutDisplayList()) {
            failures.push_back(std::move(failure->text));
        }
    }
    std::size_t externalLeft = externalPending;
    bool externalFailed = false;
    if (externalPending != 0) {
        // Asked for only when an external level is pending, because from this call on the layer
        // addresses connectors without the display server.
        const std::vector<std::uint32_t> displays = backlights.ddcLayer->addressConnectorsDirectly();
        if (auto failure = external->restoreWithoutDisplayList(displays)) {
            failures.push_back(std::move(failure->text));
            externalFailed = true;
        }
        // Counted again even after a failure, as some monitors may have been restored before it.
        // With 3 pending and 1 left, the report says that 2 external monitors are back and 1 is
        // kept.
        externalLeft = external->originals().size();
    }

    std::vector<std::string> back;
    if (builtInPending && !builtIn->snapshot().original()) {
        back.push_back("the " + words.builtInScreen);
    }
    if (const std::size_t restored = externalPending - externalLeft; restored != 0) {
        back.push_back(std::to_string(restored) +
                       (restored == 1 ? " external monitor" : " external monitors"));
    }
    std::string report;
    // At most two entries exist, the built-in screen and the count of external monitors, so
    // front() and back() cover them. With one entry they are the same, hence the size test.
    if (!back.empty()) {
        report = "Lumerest put back the saved brightness of " + back.front() +
                 (back.size() > 1 ? " and of " + back.back() : std::string()) + ".";
    }
    for (const std::string& failure : failures) {
        report += (report.empty() ? "" : " ") + failure;
    }
    // A failure's own sentence already says its level stays for the next launch.
    if (externalLeft != 0 && !externalFailed) {
        report += (report.empty() ? "" : " ") + std::string("Lumerest keeps the saved brightness of ") +
                  std::to_string(externalLeft) + (externalLeft == 1 ? " monitor" : " monitors") +
                  " it could not find for its next launch.";
    }
    return report;
}

} // namespace lumerest::linuxdesktop
