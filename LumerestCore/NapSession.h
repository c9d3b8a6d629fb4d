#pragma once

#include <cstdint>
#include <set>

namespace lumerest {

// The window server's number for a display (the same number the display-ID APIs use).
using DisplayID = std::uint32_t;
// Unordered in meaning; kept sorted so that copies compare and print deterministically.
using DisplaySet = std::set<DisplayID>;

// What the user has asked for: which displays are blacked out, whether the machine stays
// awake, and whether the blackout follows displays that come and go.
class NapSession {
public:
    NapSession() = default;

    [[nodiscard]] bool keepsAwake() const { return keepsAwake_; }
    [[nodiscard]] const DisplaySet& blackedOutDisplays() const { return blackedOutDisplays_; }
    [[nodiscard]] bool followsAllDisplays() const { return followsAllDisplays_; }

    // Both sleep assertions are held exactly while this is true.
    [[nodiscard]] bool needsAwakeAssertion() const;

    void setKeepsAwake(bool keepsAwake);
    void blackoutAll(DisplaySet displays);
    void toggleDisplay(DisplayID display);
    void reconcileDisplays(const DisplaySet& connected);
    void restoreAll();

    friend bool operator==(const NapSession&, const NapSession&) = default;

private:
    bool keepsAwake_ = false;
    DisplaySet blackedOutDisplays_;
    bool followsAllDisplays_ = false;
};

} // namespace lumerest
