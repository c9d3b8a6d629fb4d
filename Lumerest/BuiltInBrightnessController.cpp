#include "Lumerest/BuiltInBrightnessController.h"

#include "platform/PlatformWords.h"
#include "platform/UserDefaults.h"
#include "platform/WindowServer.h"

#include <utility>

namespace lumerest {

using platform::Notice;
using Kind = platform::NoticeKind;

BuiltInBrightnessController::BuiltInBrightnessController(
    platform::UserDefaults& defaults, const platform::WindowServer& windowServer,
    std::unique_ptr<platform::BacklightServices> services, const platform::PlatformWords& words,
    std::string machine)
    : defaults_(defaults), windowServer_(windowServer), words_(words), services_(std::move(services)),
      getBrightness_(services_ ? services_->findGetBrightness() : nullptr),
      setBrightness_(services_ ? services_->findSetBrightness() : nullptr), machine_(std::move(machine)),
      key_(machine_.empty() ? std::string(originalBrightnessKey)
                            : std::string(originalBrightnessKey) + "." + machine_),
      snapshot_(loadSnapshot())
{
}

BrightnessSnapshot BuiltInBrightnessController::loadSnapshot()
{
    // A stored value that is not acceptable is ignored and left for the next capture to replace.
    std::optional<double> stored = defaults_.number(key_);
    // Versions before the per-machine keys wrote one number for whichever computer dimmed:
    // taken as they would have taken it, and this machine's key used from then on.
    if (!stored && !machine_.empty()) {
        stored = defaults_.number(originalBrightnessKey);
        fromSharedNumber_ = stored.has_value();
    }
    if (!stored) {
        return {};
    }
    return BrightnessSnapshot(static_cast<float>(*stored));
}

std::optional<platform::UserDefaultsError> BuiltInBrightnessController::savePending(float level)
{
    return defaults_.setNumber(key_, static_cast<double>(level));
}

std::optional<platform::UserDefaultsError> BuiltInBrightnessController::forgetPending()
{
    if (fromSharedNumber_) {
        if (auto error = defaults_.remove(originalBrightnessKey)) {
            return error;
        }
        fromSharedNumber_ = false;
    }
    return defaults_.remove(key_);
}

BuiltInBrightnessController::~BuiltInBrightnessController() = default;

std::optional<DisplayID> BuiltInBrightnessController::builtInDisplayID() const
{
    for (const platform::Screen& screen : windowServer_.screens()) {
        if (screen.identifier && windowServer_.isBuiltIn(*screen.identifier)) {
            return screen.identifier;
        }
    }
    return std::nullopt;
}

Message BuiltInBrightnessController::apply(const DisplaySet& displays)
{
    const std::optional<DisplayID> builtIn = builtInDisplayID();
    if (!builtIn) {
        return std::nullopt;
    }
    if (!displays.contains(*builtIn)) {
        return restore();
    }
    // A level held from an earlier dimming, or from an earlier run, counts as dimmed.
    if (snapshot_.original()) {
        return std::nullopt;
    }
    float level = 0;
    if (!getBrightness_ || getBrightness_(*builtIn, level) != platform::kBacklightSuccess) {
        return Notice(unavailableText(), Kind::brightness);
    }
    if (!snapshot_.capture(level)) {
        return Notice(unavailableText(), Kind::brightness);
    }
    // Persisted before the backlight goes down, so a crash while dimmed still gets it back. A level
    // that could not be saved would be lost by a crash, so the backlight is then left alone.
    if (const auto error = savePending(level)) {
        snapshot_.restorationSucceeded();
        return Notice(error->description, Kind::settings);
    }
    if (setBrightness_ && setBrightness_(*builtIn, 0.0F) == platform::kBacklightSuccess) {
        return std::nullopt;
    }
    // Put back whatever the failed attempt may have changed; that attempt's own text is not news.
    static_cast<void>(restore());
    return Notice(couldNotDimText(), Kind::brightness);
}

Message BuiltInBrightnessController::restore()
{
    if (!snapshot_.original()) {
        return std::nullopt;
    }
    const std::optional<DisplayID> builtIn = builtInDisplayID();
    if (!builtIn) {
        return Notice(displayAbsentText(), Kind::restoreFailed);
    }
    return restoreOn(*builtIn);
}

Message BuiltInBrightnessController::restoreWithoutDisplayList()
{
    if (!snapshot_.original()) {
        return std::nullopt;
    }
    return restoreOn(unlistedDisplay);
}

Message BuiltInBrightnessController::restoreOn(DisplayID builtIn)
{
    if (!setBrightness_ || setBrightness_(builtIn, *snapshot_.original()) != platform::kBacklightSuccess) {
        return Notice(couldNotRestoreText(), Kind::restoreFailed);
    }
    snapshot_.restorationSucceeded();
    // The level is back; a key that stays would only set it once more at the next start.
    if (const auto error = forgetPending()) {
        return Notice(error->description, Kind::settings);
    }
    return std::nullopt;
}

std::string BuiltInBrightnessController::unavailableText() const
{
    return platform::sentenceStart(words_.builtInScreen) +
           " brightness control is unavailable. The black overlay still works.";
}

std::string BuiltInBrightnessController::couldNotDimText() const
{
    return "Couldn’t dim the " + words_.builtInScreen + " backlight. The black overlay still works.";
}

std::string BuiltInBrightnessController::couldNotRestoreText() const
{
    return "Couldn’t restore " + words_.builtInScreen +
           " brightness. Use the brightness keys; Lumerest will retry on its next launch.";
}

std::string BuiltInBrightnessController::displayAbsentText() const
{
    return platform::sentenceStart(words_.builtInScreen) +
           " brightness will be restored when its display is available again.";
}

} // namespace lumerest
