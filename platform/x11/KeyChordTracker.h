#pragma once

#include "platform/HotKeyEventManager.h"
#include "platform/x11/ModifierMasks.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

namespace lumerest::x11 {

// Recognises key combinations from bare key presses and releases, with no key state from the
// server: the modifiers are the rows of the keys held. A combination fires on the press that
// completes it, whatever order its keys came in, and only once until it is broken again; a
// press of a key already down (auto-repeat) completes nothing. Pure C++.
class KeyChordTracker {
public:
    struct Chord {
        std::uint8_t keycode = 0;
        // X modifier bits, locks excluded.
        std::uint16_t modifiers = 0;
        platform::HotKeyID id{};

        friend bool operator==(const Chord&, const Chord&) = default;
    };

    void setMasks(const ModifierMasks& masks) { masks_ = masks; }
    void setChords(std::vector<Chord> chords) { chords_ = std::move(chords); }
    [[nodiscard]] const std::vector<Chord>& chords() const { return chords_; }
    // Forgets every key and takes `held` as the keys down right now.
    void reset(std::span<const std::uint8_t> held);

    // The combination this press completes, if any.
    [[nodiscard]] std::optional<platform::HotKeyID> press(std::uint8_t keycode);
    void release(std::uint8_t keycode);

private:
    [[nodiscard]] const Chord* complete() const;

    ModifierMasks masks_;
    std::vector<Chord> chords_;
    std::set<std::uint8_t> down_;
};

} // namespace lumerest::x11
