#pragma once

#include <optional>

namespace lumerest {

// The built-in backlight level from before the first dimming, kept until it has been put back.
class BrightnessSnapshot {
public:
    BrightnessSnapshot() = default;
    // Keeps the level only if it is present, finite and within 0.0…1.0.
    explicit BrightnessSnapshot(std::optional<float> original);

    [[nodiscard]] const std::optional<float>& original() const { return original_; }

    // The first valid level is kept; while one is held every later capture succeeds unchanged.
    [[nodiscard]] bool capture(float level);
    void restorationSucceeded();

    // A level the snapshot would accept: finite and within 0.0…1.0 inclusive.
    [[nodiscard]] static bool isValidLevel(float level);

    friend bool operator==(const BrightnessSnapshot&, const BrightnessSnapshot&) = default;

private:
    std::optional<float> original_;
};

} // namespace lumerest
