#pragma once

#include <string>
#include <utility>

namespace lumerest::platform {

// What a message for the user is about. The popover's notice takes its title, advice and
// button from it; a message of no kind is read by its words instead.
enum class NoticeKind {
    // Says nothing about itself: its words decide.
    unsorted,
    // A saved brightness is not back yet; retrying may help.
    restoreFailed,
    // The backup restore shortcut is missing, so nothing can be blacked out.
    restoreShortcut,
    // The user's blackout shortcut could not be registered or does not arrive.
    blackoutShortcut,
    // A backlight could not be dimmed, read or controlled; the covers still work.
    brightness,
    // Keep-awake could not be taken or released.
    power,
    // What this desktop does not let Lumerest do; retrying changes nothing.
    desktopLimitation,
    // The settings could not be read or written.
    settings,
    // Launch at login could not be changed.
    loginItem,
};

// One complete sentence (or a few) for the user, with what it is about.
struct Notice {
    std::string text;
    NoticeKind kind = NoticeKind::unsorted;

    Notice() = default;
    Notice(std::string message, NoticeKind about) : text(std::move(message)), kind(about) {}

    friend bool operator==(const Notice&, const Notice&) = default;
};

} // namespace lumerest::platform
