#pragma once

#include "Lumerest/Observable.h"
#include "platform/ControlTarget.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumerest {

class AppModel;

namespace platform {
class MainLoop;
struct PlatformWords;
} // namespace platform

// The running model as the control interface sees it: requests go through the model's own
// operations and guards; a request that the model silently declines or that does not take
// effect becomes an error with a sentence, never a quiet success. Changes are announced in a
// later turn of the main loop, coalesced, because the model notifies before it stores a value.
//
// The model, the loop and the words must outlive it. Main thread only.
class ControlService final : public platform::ControlTarget {
public:
    // A display's connector name as the display server gives it ("eDP-1"); empty when none.
    using ConnectorName = std::function<std::string(std::uint32_t display)>;

    ControlService(AppModel& model, platform::MainLoop& mainLoop, const platform::PlatformWords& words,
                   ConnectorName connectorName = {});
    ControlService(const ControlService&) = delete;
    ControlService& operator=(const ControlService&) = delete;
    ~ControlService() override;

    [[nodiscard]] std::optional<platform::ControlError> blackoutAll() override;
    [[nodiscard]] std::optional<platform::ControlError> restoreAll() override;
    [[nodiscard]] std::optional<platform::ControlError> toggleDisplay(std::string_view display) override;
    [[nodiscard]] std::optional<platform::ControlError> setKeepAwake(bool keepAwake) override;
    void dismissMessage() override;

    [[nodiscard]] platform::ControlState state() const override;
    [[nodiscard]] platform::Subscription subscribeToChanges(ChangeObserver observer) override;

private:
    // The model's guards for blacking anything out, as a refusal with its reason.
    [[nodiscard]] std::optional<platform::ControlError> blackoutRefusal() const;
    // Runs `operation`, then `tookEffect`; when it did not, the failure with the message the
    // model reported during the operation, or `fallback`.
    template <class Operation, class Check>
    [[nodiscard]] std::optional<platform::ControlError> attempt(Operation operation, Check tookEffect,
                                                                const char* fallback);
    void scheduleAnnouncement();
    void announce();

    AppModel& model_;
    platform::MainLoop& mainLoop_;
    const platform::PlatformWords& words_;
    ConnectorName connectorName_;
    platform::ControlState announced_;
    bool announcementPending_ = false;
    Signal<const platform::ControlState&, const std::vector<platform::ControlProperty>&> changed_;
    platform::Subscription modelChanges_;
    // Held weakly by posted work, so an announcement queued for a destroyed service does nothing.
    std::shared_ptr<ControlService*> self_;
};

} // namespace lumerest
