#pragma once

#include "platform/Subscription.h"

#include <cstdint>
#include <functional>
#include <string>

namespace lumerest::platform {

// Opaque handle of one held assertion, handed out by the power manager; never 0.
using AssertionID = std::uint32_t;

// 0 is success; anything else is the power manager's own failure code, shown to the user as is.
using PowerStatus = std::int32_t;

// Status codes an implementation reports for failures that have no more specific code of its own.
namespace powerStatus {
inline constexpr PowerStatus success = 0;
// The generic I/O failure (0xE00002BC as a signed 32-bit number).
inline constexpr PowerStatus error = -536870212;
// An empty type or name, or a level the power manager does not know (0xE00002C2).
inline constexpr PowerStatus badArgument = -536870206;
// No assertion of ours has that identifier (0xE00002F0).
inline constexpr PowerStatus notFound = -536870160;
// Nothing on this desktop can grant the assertion; asking again does not help (0xE00002C7).
inline constexpr PowerStatus unavailable = -536870201;
} // namespace powerStatus

// How strongly an assertion holds; the value is what the power manager receives.
enum class AssertionLevel : std::uint32_t { on = 255 };

// The system's power-management assertions: while one is held, the kind of sleep its type names
// does not happen; the system drops whatever is left when the process ends.
class PowerManager {
public:
    PowerManager() = default;
    PowerManager(const PowerManager&) = delete;
    PowerManager& operator=(const PowerManager&) = delete;
    virtual ~PowerManager() = default;

    // Takes an assertion of `type` at `level`, shown under `name`; on success stores its
    // identifier in `id`, on failure leaves `id` untouched.
    [[nodiscard]] virtual PowerStatus createAssertion(const std::string& type, AssertionLevel level,
                                                      const std::string& name, AssertionID& id) = 0;
    // Releases the assertion `id`; on failure it stays held.
    [[nodiscard]] virtual PowerStatus releaseAssertion(AssertionID id) = 0;

    // Runs `handler` with the status whenever a held assertion stopped working behind the
    // caller's back and could not be taken again (the service that held it restarted and its
    // successor refused). The assertion stays held with what is left, and releasing it works as
    // ever. Runs on the main thread, never inside a call to this manager.
    [[nodiscard]] virtual Subscription subscribeToLosses(std::function<void(PowerStatus)> handler) = 0;

    // After a take refused with powerStatus::unavailable: what is missing, as a clause for the
    // user ("no … answers"); empty when there is nothing to say.
    [[nodiscard]] virtual std::string unavailableReason() const { return {}; }
};

} // namespace lumerest::platform
