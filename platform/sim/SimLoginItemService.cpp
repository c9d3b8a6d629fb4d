/*
 * Simulates registering a login item: an attempt is counted first, then either refused or applied
 * to the status.
 */
#include "platform/sim/SimLoginItemService.h"

namespace lumerest::sim {

std::optional<platform::LoginItemError> SimLoginItemService::registerItem()
{
    ++registerCalls_;
    // Reading the failure does not use it up, so it also refuses later calls.
    if (registerFailure_) {
        return platform::LoginItemError{*registerFailure_};
    }
    status_ = statusAfterRegistering_;
    return std::nullopt;
}

std::optional<platform::LoginItemError> SimLoginItemService::unregisterItem()
{
    ++unregisterCalls_;
    if (unregisterFailure_) {
        return platform::LoginItemError{*unregisterFailure_};
    }
    status_ = platform::LoginItemStatus::notRegistered;
    return std::nullopt;
}

} // namespace lumerest::sim
