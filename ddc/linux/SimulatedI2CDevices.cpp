/*
 * Plays the I2C adapters of a test rig, with monitors described in a JSON file under the root.
 * Each open reads the file, applies the adapter's values to its simulated monitor and returns a
 * Device that passes transfers to it, with delays and faults as described. After a transfer the
 * brightness goes back into the file, and a wait is marked there, so another process can steer and
 * watch. Monitors and the memory of sets and first waits belong to SimulatedI2CDevices and carry
 * over between openings, so it must outlive its Devices.
 */
#include "ddc/linux/SimulatedI2CDevices.h"

#include "ddc/linux/BoundedFile.h"
#include "ddc/sim/SimDdcMonitor.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace lumerest::ddc::linuxlayer {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// noAcknowledge stops a transfer before it reaches the monitor, ignoresSets changes how the
// monitor takes a set, and the null and checksum faults overwrite parts of a reply the monitor has
// already given.
enum class Fault { none, nullReplies, nullRepliesAfterSet, wrongChecksum, noAcknowledge, ignoresSets };

std::optional<Fault> faultNamed(const std::string& name)
{
    if (name == "none") {
        return Fault::none;
    }
    if (name == "nullReplies") {
        return Fault::nullReplies;
    }
    if (name == "nullRepliesAfterSet") {
        return Fault::nullRepliesAfterSet;
    }
    if (name == "wrongChecksum") {
        return Fault::wrongChecksum;
    }
    if (name == "noAcknowledge") {
        return Fault::noAcknowledge;
    }
    if (name == "ignoresSets") {
        return Fault::ignoresSets;
    }
    return std::nullopt;
}

// A description is a few hundred bytes and three levels deep; a rig's file may be anything.
constexpr std::size_t kLargestDescription = std::size_t{1024} * 1024;
constexpr int kDeepestDescription = 16;

struct TooDeep {};

// The description, or the reason it cannot be used.
std::variant<json, std::string> readDescription(const fs::path& file)
{
    auto read = readBoundedFile(file, kLargestDescription);
    if (const int* error = std::get_if<int>(&read)) {
        if (*error == EFBIG) {
            return file.string() + " is larger than " + std::to_string(kLargestDescription / 1024) + " KiB";
        }
        if (*error == EINVAL) {
            return file.string() + " is not a plain file";
        }
        return file.string() + " cannot be read";
    }
    json description;
    try {
        description = json::parse(
            std::get<std::string>(read),
            [](int depth, json::parse_event_t event, const json&) {
                // The outermost object starts at depth 0, so sixteen levels take depths 0 to 15
                // and the seventeenth throws. Returning false instead would only drop that value
                // and go on parsing.
                if ((event == json::parse_event_t::object_start ||
                     event == json::parse_event_t::array_start) &&
                    depth >= kDeepestDescription) {
                    throw TooDeep{};
                }
                return true;
            },
            false);
    } catch (const TooDeep&) {
        return file.string() + " is nested more than " + std::to_string(kDeepestDescription) + " levels deep";
    }
    if (description.is_discarded() || !description.is_object()) {
        return file.string() + " is not a JSON object";
    }
    return description;
}

// Writes a sibling file and renames it over the old one, so a reader sees either the old text or
// the new, never half of it. The sibling sits in the same folder because a rename cannot cross
// file systems.
std::optional<std::string> replaceFile(const fs::path& file, const std::string& contents)
{
    const fs::path temporary = file.string() + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << contents;
        out.flush();
        if (!out) {
            return temporary.string() + " cannot be written";
        }
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    if (error) {
        fs::remove(temporary, error);
        return file.string() + " cannot be replaced";
    }
    return std::nullopt;
}

} // namespace

// One opening of an adapter. The monitor is borrowed from the owner and null when the description
// has no entry for the adapter; transfers then fail as if nothing answered.
class SimulatedI2CDevices::Device final : public I2CService {
public:
    Device(SimulatedI2CDevices& owner, std::string adapter, sim::SimDdcMonitor* monitor, Fault fault,
           std::chrono::milliseconds hold, std::chrono::milliseconds holdEach)
        : owner_(owner), adapter_(std::move(adapter)), monitor_(monitor), fault_(fault), hold_(hold),
          holdEach_(holdEach)
    {
    }

    Status write(std::uint8_t chipAddress, std::uint8_t dataAddress, std::span<const std::uint8_t> bytes) override
    {
        owner_.holdBeforeFirstTransfer(adapter_, hold_);
        holdOnce();
        if (monitor_ == nullptr || fault_ == Fault::noAcknowledge) {
            return statusForErrno(ENXIO);
        }
        // bytes[0] is the DDC/CI length byte and bytes[1] the command, 0x03 for a set: 84 03 10 00
        // 32 plus a checksum asks for brightness 50.
        const bool isSet = bytes.size() >= 2 && bytes[1] == 0x03;
        // Called on every write, since the monitor outlives this Device: an ignored set hands over
        // the brightness from before it, any other write no value, which replaces what an earlier
        // fault left.
        monitor_->settleAt(fault_ == Fault::ignoresSets && isSet ? std::optional(monitor_->brightness())
                                                                   : std::nullopt);
        const Status status = monitor_->receive(chipAddress, dataAddress, bytes, owner_.now());
        if (fault_ == Fault::nullRepliesAfterSet && isSet && status == kIOReturnSuccess) {
            // Kept in the owner, so reads through a later Device are affected too. A set the
            // monitor refuses does not count.
            owner_.setsReceived_.insert(adapter_);
        }
        owner_.writeBack(adapter_, monitor_->brightness());
        return status;
    }

    Status read(std::uint8_t chipAddress, std::uint8_t offset, std::span<std::uint8_t> buffer) override
    {
        owner_.holdBeforeFirstTransfer(adapter_, hold_);
        holdOnce();
        if (monitor_ == nullptr || fault_ == Fault::noAcknowledge) {
            return statusForErrno(ENXIO);
        }
        const Status status = monitor_->transmit(chipAddress, offset, buffer, owner_.now());
        // A feature reply is 11 bytes, with the checksum at index 10; the check also keeps the
        // writes below inside the buffer.
        if (status == kIOReturnSuccess && buffer.size() >= 11) {
            if (fault_ == Fault::nullReplies ||
                (fault_ == Fault::nullRepliesAfterSet && owner_.setsReceived_.contains(adapter_))) {
                // The DDC/CI null message: its checksum is 0x50 ^ 0x6E ^ 0x80 = 0xBE, so it passes
                // as valid rather than as a garbled reply. Later bytes keep the real answer.
                buffer[0] = 0x6E;
                buffer[1] = 0x80;
                buffer[2] = 0xBE;
            } else if (fault_ == Fault::wrongChecksum) {
                buffer[10] ^= 0x01;
            }
        }
        owner_.writeBack(adapter_, monitor_->brightness());
        return status;
    }

private:
    // A slow monitor: every transport call (one opening of the device) waits before it starts.
    void holdOnce()
    {
        if (holdEach_.count() > 0 && !heldOnce_) {
            heldOnce_ = true;
            owner_.hold(adapter_, holdEach_);
        }
    }

    SimulatedI2CDevices& owner_;
    std::string adapter_;
    sim::SimDdcMonitor* monitor_;
    Fault fault_;
    std::chrono::milliseconds hold_;
    std::chrono::milliseconds holdEach_;
    bool heldOnce_ = false;
};

SimulatedI2CDevices::SimulatedI2CDevices(fs::path root)
    : root_(std::move(root)), start_(std::chrono::steady_clock::now())
{
}

SimulatedI2CDevices::~SimulatedI2CDevices() = default;

fs::path SimulatedI2CDevices::descriptionFile(const fs::path& root)
{
    return root / "monitors.json";
}

std::chrono::milliseconds SimulatedI2CDevices::now() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
}

std::unique_ptr<I2CService> SimulatedI2CDevices::open(const fs::path& device,
                                                      I2CServiceFunctions::OpenFailure& failure)
{
    std::error_code error;
    if (!fs::exists(device, error)) {
        failure = {openFailureReason(device, ENOENT), statusForErrno(ENOENT)};
        return nullptr;
    }
    // Read once per open, so a test outside the process may change it between calls; the
    // transfers of this call work on what was read here.
    auto description = readDescription(descriptionFile(root_));
    if (const auto* problem = std::get_if<std::string>(&description)) {
        failure = {*problem, kIOReturnError};
        return nullptr;
    }
    description_ = std::move(std::get<json>(description));
    const json& adapters = description_.value("adapters", json::object());
    const std::string adapter = device.filename().string();
    // The adapter exists but has no monitor: opening succeeds and each transfer fails with the
    // status for ENXIO.
    if (!adapters.is_object() || !adapters.contains(adapter)) {
        return std::make_unique<Device>(*this, adapter, nullptr, Fault::none, std::chrono::milliseconds(0),
                                        std::chrono::milliseconds(0));
    }
    const json& entry = adapters.at(adapter);
    // A missing key takes the fallback, while a present but unusable one gives no value and fails
    // the open: 70000, -1, 2.5 and "50" are all refused.
    const auto number = [&](const char* key, std::uint16_t fallback) -> std::optional<std::uint16_t> {
        if (!entry.is_object() || !entry.contains(key)) {
            return fallback;
        }
        const json& value = entry.at(key);
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 65535) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(value.get<std::uint64_t>());
    };
    const auto brightness = number("brightness", 50);
    const auto maximum = number("maximum", 100);
    const auto hold = number("holdFirstTransferMs", 0);
    const auto holdEach = number("holdEachTransferMs", 0);
    const auto fault =
        entry.is_object() && entry.contains("fault") && entry.at("fault").is_string()
            ? faultNamed(entry.at("fault").get<std::string>())
            : std::optional(Fault::none);
    if (!brightness || !maximum || !hold || !holdEach || !fault) {
        failure = {descriptionFile(root_).string() + ": the entry for " + adapter +
                       " needs whole numbers 0…65535 and a known fault",
                   kIOReturnError};
        return nullptr;
    }
    auto& monitor = monitors_[adapter];
    if (!monitor) {
        monitor = std::make_unique<sim::SimDdcMonitor>(*brightness, *maximum);
    }
    // While the fault stays the same, a set is remembered across openings. An open with another
    // fault forgets it, so the fault starts fresh when it returns.
    if (*fault != Fault::nullRepliesAfterSet) {
        setsReceived_.erase(adapter);
    }
    monitor->setBrightness(*brightness);
    monitor->setMaximum(*maximum);
    return std::make_unique<Device>(*this, adapter, monitor.get(), *fault, std::chrono::milliseconds(*hold),
                                    std::chrono::milliseconds(*holdEach));
}

// change edits the entry in the description last read and returns whether to save. The whole
// description is written, so members this code does not know survive.
void SimulatedI2CDevices::update(const std::string& adapter, const std::function<bool(json&)>& change)
{
    if (!description_.is_object()) {
        return;
    }
    json& adapters = description_["adapters"];
    if (!adapters.is_object() || !change(adapters[adapter])) {
        return;
    }
    // Failing to record is no bus failure: the monitor itself took the value.
    static_cast<void>(replaceFile(descriptionFile(root_), description_.dump(2) + "\n"));
}

void SimulatedI2CDevices::writeBack(const std::string& adapter, std::uint16_t brightness)
{
    update(adapter, [brightness](json& entry) {
        // Skips rewriting when nothing changed. The fallback -1 lies outside the brightness range,
        // so a missing value always gets recorded.
        if (entry.is_object() && entry.value("brightness", -1) == brightness) {
            return false;
        }
        entry["brightness"] = brightness;
        return true;
    });
}

void SimulatedI2CDevices::holdBeforeFirstTransfer(const std::string& adapter, std::chrono::milliseconds hold)
{
    // A hold of zero returns before the adapter is recorded, so a later description can still ask
    // for its one wait. Otherwise the first insert succeeds and later ones return.
    if (hold.count() <= 0 || !held_.insert(adapter).second) {
        return;
    }
    this->hold(adapter, hold);
}

void SimulatedI2CDevices::hold(const std::string& adapter, std::chrono::milliseconds hold)
{
    const auto mark = [](bool holding) {
        return [holding](json& entry) {
            entry["holding"] = holding;
            return true;
        };
    };
    // The mark is written before the sleep begins, so another process can wait for "holding" and
    // act during the pause.
    update(adapter, mark(true));
    BlockingSleeper().sleep(hold);
    update(adapter, mark(false));
}

} // namespace lumerest::ddc::linuxlayer
