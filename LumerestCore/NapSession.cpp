/*
 * Keeps the set of blacked-out displays together with a flag that decides whether
 * reconcileDisplays replaces the set or only trims it.
 */
#include "LumerestCore/NapSession.h"

#include <utility>

namespace lumerest {

bool NapSession::needsAwakeAssertion() const
{
    return keepsAwake_ || !blackedOutDisplays_.empty();
}

void NapSession::setKeepsAwake(bool keepsAwake)
{
    keepsAwake_ = keepsAwake;
}

void NapSession::blackoutAll(DisplaySet displays)
{
    blackedOutDisplays_ = std::move(displays);
    // Reads the member because displays has been moved from; an empty set turns following off.
    followsAllDisplays_ = !blackedOutDisplays_.empty();
}

void NapSession::toggleDisplay(DisplayID display)
{
    followsAllDisplays_ = false;
    if (!blackedOutDisplays_.insert(display).second) {
        blackedOutDisplays_.erase(display);
    }
}

void NapSession::reconcileDisplays(const DisplaySet& connected)
{
    if (followsAllDisplays_) {
        blackedOutDisplays_ = connected;
        return;
    }
    // A hand-picked set only shrinks: {1, 2} with {2, 3} connected becomes {2}.
    std::erase_if(blackedOutDisplays_, [&](DisplayID id) { return !connected.contains(id); });
}

void NapSession::restoreAll()
{
    blackedOutDisplays_.clear();
    followsAllDisplays_ = false;
}

} // namespace lumerest
