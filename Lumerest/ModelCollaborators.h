#pragma once

// What passes between AppModel and the five collaborators it drives. The model relies on
// nothing beyond these operations; the concrete controllers implement them.

#include "Lumerest/Errors.h"
#include "LumerestCore/BlackoutShortcut.h"
#include "LumerestCore/NapSession.h"
#include "platform/Notice.h"

#include <optional>
#include <string>
#include <vector>

namespace lumerest {

// One connected display. Within lists its identity is its id.
struct DisplayInfo {
    DisplayID id = 0;
    std::string name;
    bool isBuiltIn = false;

    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// A complete user-facing sentence from a backlight controller, with what it is about, or
// nothing to report.
using Message = std::optional<platform::Notice>;

class PowerControlling {
public:
    virtual ~PowerControlling() = default;
    // true: both sleep assertions held afterwards; false: both released. Repeating a value
    // changes nothing. An assertion taken by a failing call is released again. Empty on success.
    [[nodiscard]] virtual std::optional<PowerError> update(bool keepAwake) = 0;
};

class DisplayControlling {
public:
    virtual ~DisplayControlling() = default;
    // The displays connected now, in screen order; may be empty.
    [[nodiscard]] virtual std::vector<DisplayInfo> connectedDisplays() const = 0;
    // Afterwards exactly the requested displays that are connected are covered.
    virtual void apply(const DisplaySet& displays) = 0;
    // Afterwards no cover is on screen.
    virtual void removeAll() = 0;
};

class BuiltInBrightnessControlling {
public:
    virtual ~BuiltInBrightnessControlling() = default;
    // Built-in display in the set: captured, persisted, dimmed. Otherwise a pending level is put back.
    [[nodiscard]] virtual Message apply(const DisplaySet& displays) = 0;
    // Puts a pending level back when possible, keeps it for later otherwise.
    [[nodiscard]] virtual Message restore() = 0;
};

class ExternalBrightnessControlling {
public:
    virtual ~ExternalBrightnessControlling() = default;
    // Supported monitors in the set are dimmed (levels saved first); every other connected one
    // with a saved level gets it back. The empty set restores everything restorable.
    [[nodiscard]] virtual Message apply(const DisplaySet& displays) = 0;
};

// Which restore keys reach the application right now: held, and not taken first by the desktop
// (or heard past its grabs).
struct WorkingRestoreKeys {
    bool restore = true; // Command-Escape
    bool backup = true;  // Control-Option-Command-N

    friend bool operator==(const WorkingRestoreKeys&, const WorkingRestoreKeys&) = default;
};

class HotKeyRegistrar {
public:
    virtual ~HotKeyRegistrar() = default;
    // Meaningful during a blackout, once setBlackoutActive(true) ran.
    [[nodiscard]] virtual WorkingRestoreKeys workingRestoreKeys() { return {}; }
    // The backup restore hot key runs onRestore afterwards; on failure nothing stays registered.
    [[nodiscard]] virtual std::optional<ShortcutError> install() = 0;
    // Command-Escape held (registration may silently fail) or released.
    virtual void setBlackoutActive(bool active) = 0;
    // On success the shortcut runs onBlackout and the previous one is released; on failure the
    // previous one stays. An error that isRegistered is a success the desktop may defeat.
    [[nodiscard]] virtual std::optional<BlackoutShortcutError> registerBlackoutAction(
        const BlackoutShortcut& shortcut) = 0;
    virtual void unregisterBlackoutAction() = 0;
    // No hot key of ours stays registered and the event handler is gone.
    virtual void unregisterAll() = 0;
};

} // namespace lumerest
