#pragma once

#include "platform/BacklightServices.h"

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace lumerest::sim {

// A built-in panel's backlight in memory, with the two functions that can go missing and
// statuses that can fail on request.
class SimBacklightServices final : public platform::BacklightServices {
public:
    struct Call {
        enum class Kind { get, set };
        Kind kind = Kind::get;
        DisplayID display = 0;
        float level = 0; // the level set, or the level a get handed back
        platform::BacklightStatus status = platform::kBacklightSuccess;

        friend bool operator==(const Call&, const Call&) = default;
    };

    [[nodiscard]] GetBrightness findGetBrightness() override;
    [[nodiscard]] SetBrightness findSetBrightness() override;

    // --- control surface for tests ---

    // The panel's level; a get hands back exactly this (also values outside 0…1).
    [[nodiscard]] float level() const { return level_; }
    void setLevel(float level) { level_ = level; }
    // Functions looked up afterwards are missing (true) or present (false).
    void setGetMissing(bool missing) { getMissing_ = missing; }
    void setSetMissing(bool missing) { setMissing_ = missing; }
    // Every later get (or set) fails with `status`; 0 ends it. A failed set leaves the level.
    void failGets(platform::BacklightStatus status) { getFailure_ = status; }
    void failSets(platform::BacklightStatus status) { setFailure_ = status; }
    // Only the next set fails with `status`.
    void failNextSet(platform::BacklightStatus status) { nextSetFailure_ = status; }
    // Runs at every get and set, before it returns, with what the call did.
    void onCall(std::function<void(const Call&)> observer) { observer_ = std::move(observer); }
    // Every get and set so far, in order.
    [[nodiscard]] const std::vector<Call>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }

private:
    platform::BacklightStatus get(DisplayID display, float& level);
    platform::BacklightStatus set(DisplayID display, float level);
    void record(const Call& call);

    float level_ = 0.5F;
    bool getMissing_ = false;
    bool setMissing_ = false;
    platform::BacklightStatus getFailure_ = platform::kBacklightSuccess;
    platform::BacklightStatus setFailure_ = platform::kBacklightSuccess;
    std::optional<platform::BacklightStatus> nextSetFailure_;
    std::vector<Call> calls_;
    std::function<void(const Call&)> observer_;
};

} // namespace lumerest::sim
