/*
 * Turns one keep-awake flag into two power-manager assertions, one against idle system sleep and
 * one against idle display sleep. Each assertion's stored identifier doubles as its held flag, and
 * take() and release() decide from it what is left to do. A call that ends half done therefore
 * leaves state from which the next update() can carry on.
 */
#include "Lumerest/PowerController.h"

#include <utility>

namespace lumerest {

SleepAssertion::SleepAssertion(std::string type, std::string reason)
    : type_(std::move(type)), reason_(std::move(reason))
{
}

// Call only while nothing is held: a second success would overwrite id_, and the first assertion
// could no longer be released.
platform::PowerStatus SleepAssertion::take(platform::PowerManager& powerManager)
{
    // A local receives the identifier, so a failed creation leaves id_ empty and isHeld() false.
    platform::AssertionID id = 0;
    const platform::PowerStatus status =
        powerManager.createAssertion(type_, platform::AssertionLevel::on, reason_, id);
    if (status == platform::powerStatus::success) {
        id_ = id;
    }
    return status;
}

platform::PowerStatus SleepAssertion::release(platform::PowerManager& powerManager)
{
    if (!id_) {
        return platform::powerStatus::success;
    }
    const platform::PowerStatus status = powerManager.releaseAssertion(*id_);
    if (status == platform::powerStatus::success) {
        id_.reset();
    }
    return status;
}

PowerController::PowerController(platform::PowerManager& powerManager)
    : system_("PreventUserIdleSystemSleep", "Lumerest is keeping your tasks running"),
      display_("PreventUserIdleDisplaySleep", "Lumerest is keeping your display session awake"),
      powerManager_(powerManager)
{
}

std::optional<PowerError> PowerController::update(bool keepAwake)
{
    return keepAwake ? take() : release();
}

std::optional<PowerError> PowerController::take()
{
    // Marks what this call itself took, which is all a failure further down may undo.
    bool systemTakenNow = false;
    if (!system_.isHeld()) {
        const platform::PowerStatus status = system_.take(powerManager_);
        if (status != platform::powerStatus::success) {
            return creationError(status);
        }
        systemTakenNow = true;
    }
    // Reached with the display still held when, for example, an earlier release() dropped the
    // system assertion but was refused the display one.
    if (display_.isHeld()) {
        return std::nullopt;
    }
    const platform::PowerStatus status = display_.take(powerManager_);
    if (status == platform::powerStatus::success) {
        return std::nullopt;
    }
    // Half a take is worth nothing; one that was held before the call stays held. Should this
    // release fail, the assertion stays marked and the next release retries it; the user is
    // told about the creation, which is what they have to act on.
    if (systemTakenNow) {
        (void)system_.release(powerManager_);
    }
    return creationError(status);
}

PowerError PowerController::creationError(platform::PowerStatus status) const
{
    if (status == platform::powerStatus::unavailable) {
        return PowerError::unavailable(status, powerManager_.unavailableReason());
    }
    return PowerError::creationFailed(status);
}

std::optional<PowerError> PowerController::release()
{
    // A refused display release does not stop the system release. If both fail, the system's
    // status replaces the display's in the result.
    std::optional<PowerError> error;
    if (display_.isHeld()) {
        const platform::PowerStatus status = display_.release(powerManager_);
        if (status != platform::powerStatus::success) {
            error = PowerError::releaseFailed(status);
        }
    }
    if (system_.isHeld()) {
        const platform::PowerStatus status = system_.release(powerManager_);
        if (status != platform::powerStatus::success) {
            error = PowerError::releaseFailed(status);
        }
    }
    return error;
}

} // namespace lumerest
