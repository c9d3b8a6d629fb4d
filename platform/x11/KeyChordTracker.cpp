/*
 * Tracks the held keys as a set and, on each new press, compares the chord matched with that key
 * against the one matched without it, so only a changed match is reported.
 */
#include "platform/x11/KeyChordTracker.h"

namespace lumerest::x11 {

void KeyChordTracker::reset(std::span<const std::uint8_t> held)
{
    down_.clear();
    down_.insert(held.begin(), held.end());
}

std::optional<platform::HotKeyID> KeyChordTracker::press(std::uint8_t keycode)
{
    if (!down_.insert(keycode).second) {
        return std::nullopt;
    }
    // A second key on a row already held changes nothing, so a combination completed before
    // this press does not fire again.
    const Chord* after = complete();
    if (after == nullptr) {
        return std::nullopt;
    }
    // Both results point into chords_, which stays untouched in between, so comparing addresses is
    // enough. The key must go back in, or its repeats would count as new presses.
    down_.erase(keycode);
    const Chord* before = complete();
    down_.insert(keycode);
    if (before == after) {
        return std::nullopt;
    }
    return after->id;
}

void KeyChordTracker::release(std::uint8_t keycode)
{
    down_.erase(keycode);
}

const KeyChordTracker::Chord* KeyChordTracker::complete() const
{
    std::uint16_t held = 0;
    for (const std::uint8_t key : down_) {
        held = static_cast<std::uint16_t>(held | masks_.keyBits[key]);
    }
    const std::uint16_t modifiers = masks_.significant(held);
    // Modifiers must match exactly, so an extra held Shift blocks a chord without it; the first
    // match in list order wins.
    for (const Chord& chord : chords_) {
        if (chord.modifiers == modifiers && down_.contains(chord.keycode)) {
            return &chord;
        }
    }
    return nullptr;
}

} // namespace lumerest::x11
