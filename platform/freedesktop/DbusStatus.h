#pragma once

#include "platform/PowerManager.h"

class QDBusError;

namespace lumerest::freedesktop {

// The power status codes a failed D-Bus request becomes, so the user's message carries a number
// that says what went wrong (the table is in docs/services.md). All are negative and none
// collides with the shared codes in platform::powerStatus.
namespace dbusStatus {
// Nobody on the bus owns the service's name.
inline constexpr platform::PowerStatus serviceMissing = -1001;
// The service is there but has no such object, interface or method.
inline constexpr platform::PowerStatus notSupported = -1002;
// The service refused the request (policy, missing authorization).
inline constexpr platform::PowerStatus accessDenied = -1003;
// No answer within the time limit.
inline constexpr platform::PowerStatus noReply = -1004;
// There is no connection to that bus.
inline constexpr platform::PowerStatus noBus = -1005;
// The answer did not have the expected form (wrong types, no usable descriptor); never from
// the service's own error names.
inline constexpr platform::PowerStatus badReply = -1006;
// Any other error the service sent.
inline constexpr platform::PowerStatus otherError = -1000;
} // namespace dbusStatus

// Turns D-Bus errors into the codes above.
class DbusStatus {
public:
    DbusStatus() = delete;

    // The code for an error, by its name.
    [[nodiscard]] static platform::PowerStatus of(const QDBusError& error);
};

} // namespace lumerest::freedesktop
