#pragma once

#include "platform/Subscription.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumerest::platform {

// One connected display as a remote caller sees it.
struct ControlDisplay {
    std::uint32_t id = 0;
    std::string name;
    bool builtIn = false;
    // The display server's name of its connector ("eDP-1", "HEADLESS-2"; several joined by
    // "+"); empty when it has none.
    std::string connector = {};
    // The name the popup shows for it ("Built-in display").
    std::string shownName = {};

    friend bool operator==(const ControlDisplay&, const ControlDisplay&) = default;
};

// What a remote caller can read: a copy, taken when the application's state was settled.
struct ControlState {
    // Blacked-out displays, ascending.
    std::vector<std::uint32_t> hiddenDisplays;
    bool keepsAwake = false;
    // The connected displays, in screen order.
    std::vector<ControlDisplay> displays;
    // The attention notice's text; empty when there is none.
    std::string message;
    bool canBlackout = false;

    friend bool operator==(const ControlState&, const ControlState&) = default;
};

// The readable properties, for telling which of them changed.
enum class ControlProperty { hiddenDisplays, keepsAwake, displays, message, canBlackout };

// Why a request was not carried out, with a complete sentence for the caller.
struct ControlError {
    enum class Kind {
        // The application does not allow it now (no backup restore key, no display).
        refused,
        // No connected display has that identifier or name.
        unknownDisplay,
        // It was tried and did not take effect (the keep-awake request failed, for example).
        failed,
    };
    Kind kind = Kind::refused;
    std::string text;

    friend bool operator==(const ControlError&, const ControlError&) = default;
};

// What the control interface asks of the running application. Main thread only. Each request
// goes through the application's own operations, so every rule holds as it does for the popup.
class ControlTarget {
public:
    ControlTarget() = default;
    ControlTarget(const ControlTarget&) = delete;
    ControlTarget& operator=(const ControlTarget&) = delete;
    virtual ~ControlTarget() = default;

    // Empty when the request took effect.
    [[nodiscard]] virtual std::optional<ControlError> blackoutAll() = 0;
    [[nodiscard]] virtual std::optional<ControlError> restoreAll() = 0;
    // `display`: an identifier in decimal as listed, or a display's name (exact first, then
    // ignoring ASCII case); a name shared by several displays is not accepted.
    [[nodiscard]] virtual std::optional<ControlError> toggleDisplay(std::string_view display) = 0;
    [[nodiscard]] virtual std::optional<ControlError> setKeepAwake(bool keepAwake) = 0;
    // Clears the attention notice; cannot fail.
    virtual void dismissMessage() = 0;

    [[nodiscard]] virtual ControlState state() const = 0;
    // `observer` runs in a later turn of the main loop after changes, once for any number of
    // changes made in one turn, with the new state and the properties that differ from what it
    // was last told (never an empty list), until the token is released.
    using ChangeObserver = std::function<void(const ControlState&, const std::vector<ControlProperty>&)>;
    [[nodiscard]] virtual Subscription subscribeToChanges(ChangeObserver observer) = 0;
};

} // namespace lumerest::platform
