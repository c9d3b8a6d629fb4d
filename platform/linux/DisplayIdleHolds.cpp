/*
 * Spreads one idle hold over several inhibitors and remembers which of them granted it. Each
 * successful hold() pushes a record with one entry per part, and release() pops the newest, so
 * parts must be added before the first hold.
 */
#include "platform/linux/DisplayIdleHolds.h"

#include <algorithm>
#include <utility>

namespace lumerest::linuxdesktop {

void DisplayIdleHolds::add(platform::DisplayIdleInhibitor* inhibitor, std::string missing)
{
    parts_.push_back({inhibitor, std::move(missing)});
}

bool DisplayIdleHolds::hold()
{
    std::vector<bool> granted(parts_.size(), false);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        granted[i] = parts_[i].inhibitor != nullptr && parts_[i].inhibitor->hold();
    }
    // A hold no part granted leaves no record, so the caller owes no release() for it. With grants
    // {false, true} the record is kept, and its release reaches the second part only.
    if (std::none_of(granted.begin(), granted.end(), [](bool held) { return held; })) {
        return false;
    }
    holds_.push_back(std::move(granted));
    return true;
}

void DisplayIdleHolds::release()
{
    if (holds_.empty()) {
        return;
    }
    const std::vector<bool> granted = std::move(holds_.back());
    holds_.pop_back();
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (granted[i]) {
            parts_[i].inhibitor->release();
        }
    }
}

std::string DisplayIdleHolds::unavailableReason() const
{
    std::string reason;
    for (const Part& part : parts_) {
        std::string missing = part.inhibitor != nullptr ? part.inhibitor->unavailableReason() : part.missing;
        if (missing.empty()) {
            continue;
        }
        reason += (reason.empty() ? "" : ", and ") + missing;
    }
    return reason;
}

} // namespace lumerest::linuxdesktop
