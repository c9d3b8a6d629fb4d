/*
 * Turns the error values into sentences for the user, inserting the platform's own words for the
 * machine and its keys. The notice() methods in the header call these functions and pair each text
 * with a notice kind, so a change of wording here changes what those notices show.
 */
#include "Lumerest/Errors.h"

#include "platform/PlatformWords.h"

namespace lumerest {

std::string PowerError::description(const platform::PlatformWords& words) const
{
    // The sign is kept: a status of -5 appears as “(-5)” in the texts below.
    const std::string code = std::to_string(status_);
    switch (kind_) {
    case Kind::creationFailed:
        return "Couldn’t keep your " + words.machine + " awake (" + code +
               "). Try again before starting a nap.";
    case Kind::releaseFailed:
        return "Couldn’t release the keep-awake request (" + code + "). Quit Lumerest to release it.";
    case Kind::lost:
        return "Couldn’t keep your " + words.machine + " awake (" + code +
               ") after a system service restarted. Restore the displays or turn keep-awake off and on to "
               "try again.";
    // With status -5 and the reason “no service answers”, the first sentence ends “awake (-5): no
    // service answers.” With an empty reason the colon goes too, and it ends “awake (-5).”
    case Kind::unavailable:
        return "Couldn’t keep your " + words.machine + "’s display awake (" + code + ")" +
               (reason_.empty() ? std::string() : ": " + reason_) +
               ". Nothing else on this desktop can hold it awake, so blackouts and keep-awake stay off "
               "here.";
    }
    // Each Kind returns inside the switch; this line serves only a value outside the enumerators.
    return {};
}

std::string ShortcutError::description(const platform::PlatformWords& words) const
{
    return "The backup restore shortcut (" + words.backupKeys() +
           ") couldn’t be registered. Another app may be using it. Blackout is disabled until you "
           "relaunch Lumerest with that shortcut available.";
}

std::string BlackoutShortcutError::description(const platform::PlatformWords& words) const
{
    const std::string& super = words.command.alone;
    switch (kind_) {
    // Leaves the switch for the general text at the end, the only one of the three that says
    // registration itself failed.
    case Kind::registrationFailed:
        break;
    case Kind::takenByAnotherProgram:
        return "The blackout shortcut was registered, but another app on this " + words.machine +
               " takes every press of " + super +
               " first, so the shortcut never reaches Lumerest. Click the blackout shortcut keys at the "
               "bottom of Lumerest to choose a combination without " +
               super + ".";
    case Kind::keptByWindowManager:
        return "The blackout shortcut was registered, but this desktop’s window manager keeps " + super +
               " for itself, so the shortcut may not reach Lumerest when " + super +
               " is the first key you press. Click the blackout shortcut keys at the bottom of Lumerest "
               "to choose a combination without " +
               super + ".";
    }
    return "The blackout shortcut couldn’t be registered. Another app may be using it. Click the "
           "blackout shortcut keys at the bottom of Lumerest to choose another combination.";
}

} // namespace lumerest
