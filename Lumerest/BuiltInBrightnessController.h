#pragma once

#include "Lumerest/ModelCollaborators.h"
#include "LumerestCore/BrightnessSnapshot.h"
#include "platform/BacklightServices.h"
#include "platform/UserDefaults.h"

#include <memory>
#include <optional>
#include <string>

namespace lumerest {

namespace platform {
struct PlatformWords;
class UserDefaults;
class WindowServer;
} // namespace platform

// Turns the built-in panel's backlight fully down while that display is blacked out and puts
// the level from before back afterwards. The level is kept in the user defaults until it has
// been put back, so a restoration that failed or was cut short is retried at the next start.
// Main thread only.
class BuiltInBrightnessController final : public BuiltInBrightnessControlling {
public:
    // Where the level still to be restored is kept, as a number, when the controller knows no
    // machine (and where versions before the per-machine entries kept it).
    static constexpr const char* originalBrightnessKey = "Lumerest.originalBuiltInBrightness";
    // With a machine, the key is this one followed by "." and the machine's id: one number per
    // computer, so that a home folder shared by several never puts one's level on another's panel.

    // Looks both backlight functions up once and loads a pending level. Everything passed in
    // must outlive the controller except `services`, which it owns. `machine` names this
    // computer (its machine id) for the per-machine entry; empty, the single number is used.
    BuiltInBrightnessController(platform::UserDefaults& defaults, const platform::WindowServer& windowServer,
                                std::unique_ptr<platform::BacklightServices> services,
                                const platform::PlatformWords& words, std::string machine = {});
    BuiltInBrightnessController(const BuiltInBrightnessController&) = delete;
    BuiltInBrightnessController& operator=(const BuiltInBrightnessController&) = delete;
    ~BuiltInBrightnessController() override;

    [[nodiscard]] Message apply(const DisplaySet& displays) override;
    [[nodiscard]] Message restore() override;
    // restore() for when the window server is gone and cannot say which display is the built-in
    // one: the level goes to the backlight services with `unlistedDisplay`, for services that
    // find the panel themselves (the kernel's backlight class does). Kept pending on failure.
    [[nodiscard]] Message restoreWithoutDisplayList();

    // The identifier restoreWithoutDisplayList() hands the backlight services: no display's.
    static constexpr DisplayID unlistedDisplay = 0;

    [[nodiscard]] const BrightnessSnapshot& snapshot() const { return snapshot_; }

    // The user-facing texts, in this desktop's words.
    [[nodiscard]] std::string unavailableText() const;
    [[nodiscard]] std::string couldNotDimText() const;
    [[nodiscard]] std::string couldNotRestoreText() const;
    [[nodiscard]] std::string displayAbsentText() const;

private:
    [[nodiscard]] std::optional<DisplayID> builtInDisplayID() const;
    [[nodiscard]] Message restoreOn(DisplayID builtIn);
    [[nodiscard]] BrightnessSnapshot loadSnapshot();
    [[nodiscard]] std::optional<platform::UserDefaultsError> savePending(float level);
    [[nodiscard]] std::optional<platform::UserDefaultsError> forgetPending();

    platform::UserDefaults& defaults_;
    const platform::WindowServer& windowServer_;
    const platform::PlatformWords& words_;
    std::unique_ptr<platform::BacklightServices> services_;
    platform::BacklightServices::GetBrightness getBrightness_;
    platform::BacklightServices::SetBrightness setBrightness_;
    std::string machine_;
    // Where this computer's pending level is kept.
    std::string key_;
    // The pending level came from the single number an older version wrote.
    bool fromSharedNumber_ = false;
    BrightnessSnapshot snapshot_;
};

} // namespace lumerest
