#pragma once

#include "platform/Notice.h"

#include <cstdint>
#include <string>
#include <utility>

namespace lumerest::platform {
struct PlatformWords;
} // namespace lumerest::platform

namespace lumerest {

// Failure to take or release the sleep assertions, with the power manager's status.
class PowerError {
public:
    enum class Kind { creationFailed, releaseFailed, lost, unavailable };

    static PowerError creationFailed(std::int32_t status) { return {Kind::creationFailed, status, {}}; }
    static PowerError releaseFailed(std::int32_t status) { return {Kind::releaseFailed, status, {}}; }
    // A held assertion stopped working and the system would not let it be taken again.
    static PowerError lost(std::int32_t status) { return {Kind::lost, status, {}}; }
    // Nothing on this desktop can hold the display awake; `reason` says what is missing, as a
    // clause ("no … answers"), or is empty when the power manager cannot tell.
    static PowerError unavailable(std::int32_t status, std::string reason)
    {
        return {Kind::unavailable, status, std::move(reason)};
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    [[nodiscard]] std::int32_t status() const { return status_; }
    // A complete sentence for the user, with the status as a signed decimal number.
    [[nodiscard]] std::string description(const platform::PlatformWords& words) const;
    // A desktop that cannot hold the display awake is no failure worth retrying.
    [[nodiscard]] platform::NoticeKind noticeKind() const
    {
        return kind_ == Kind::unavailable ? platform::NoticeKind::desktopLimitation
                                          : platform::NoticeKind::power;
    }
    [[nodiscard]] platform::Notice notice(const platform::PlatformWords& words) const
    {
        return {description(words), noticeKind()};
    }

    friend bool operator==(const PowerError&, const PowerError&) = default;

private:
    PowerError(Kind kind, std::int32_t status, std::string reason)
        : kind_(kind), status_(status), reason_(std::move(reason))
    {
    }
    Kind kind_;
    std::int32_t status_;
    std::string reason_;
};

// The backup restore hot key (or its event handler) could not be installed.
class ShortcutError {
public:
    enum class Kind { registrationFailed };

    static ShortcutError registrationFailed(std::int32_t status) { return ShortcutError(status); }

    [[nodiscard]] Kind kind() const { return Kind::registrationFailed; }
    // Kept for diagnosis; the user-facing text does not show it.
    [[nodiscard]] std::int32_t status() const { return status_; }
    [[nodiscard]] std::string description(const platform::PlatformWords& words) const;
    [[nodiscard]] platform::Notice notice(const platform::PlatformWords& words) const
    {
        return {description(words), platform::NoticeKind::restoreShortcut};
    }

    friend bool operator==(const ShortcutError&, const ShortcutError&) = default;

private:
    explicit ShortcutError(std::int32_t status) : status_(status) {}
    std::int32_t status_;
};

// The user's blackout hot key could not be registered, or was registered but the desktop takes
// its presses before they reach us.
class BlackoutShortcutError {
public:
    enum class Kind {
        registrationFailed,
        // Registered; another program grabs the Super key with every modifier.
        takenByAnotherProgram,
        // Registered; the window manager keeps the Super key for itself.
        keptByWindowManager,
    };

    static BlackoutShortcutError registrationFailed()
    {
        return BlackoutShortcutError(Kind::registrationFailed);
    }
    static BlackoutShortcutError takenByAnotherProgram()
    {
        return BlackoutShortcutError(Kind::takenByAnotherProgram);
    }
    static BlackoutShortcutError keptByWindowManager()
    {
        return BlackoutShortcutError(Kind::keptByWindowManager);
    }

    [[nodiscard]] Kind kind() const { return kind_; }
    // The shortcut is registered all the same (and stays so).
    [[nodiscard]] bool isRegistered() const { return kind_ != Kind::registrationFailed; }
    [[nodiscard]] std::string description(const platform::PlatformWords& words) const;
    [[nodiscard]] platform::Notice notice(const platform::PlatformWords& words) const
    {
        return {description(words), platform::NoticeKind::blackoutShortcut};
    }

    friend bool operator==(const BlackoutShortcutError&, const BlackoutShortcutError&) = default;

private:
    explicit BlackoutShortcutError(Kind kind) : kind_(kind) {}
    Kind kind_;
};

} // namespace lumerest
