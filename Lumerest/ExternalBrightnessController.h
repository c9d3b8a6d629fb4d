#pragma once

#include "Lumerest/ModelCollaborators.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumerest {

namespace platform {
class UserDefaults;
class WindowServer;
} // namespace platform

// Turns the hardware brightness of blacked-out external Dell monitors down to 0 over DDC/CI
// and puts each one back once it is no longer blacked out. Every level still to be put back is
// kept by the monitor's identity, in memory and in the user defaults, so a failed or cut-short
// restoration is retried later, also at the next start. Talks to monitors through the DDC
// transport's functions, with whatever layer is installed. Main thread only; the transfers
// block it for tens to hundreds of milliseconds each.
class ExternalBrightnessController final : public ExternalBrightnessControlling {
public:
    // Where the levels still to be restored are kept: identity → raw DDC brightness.
    static constexpr const char* originalsKey = "Lumerest.externalBrightness";

    // Loads the saved levels. Both must outlive the controller.
    ExternalBrightnessController(platform::UserDefaults& defaults, const platform::WindowServer& windowServer);
    ExternalBrightnessController(const ExternalBrightnessController&) = delete;
    ExternalBrightnessController& operator=(const ExternalBrightnessController&) = delete;
    ~ExternalBrightnessController() override = default;

    // Dims the Dell monitors in the set (saving each level first), restores every other
    // connected one that has a saved level. Returns the message of the last failing monitor in
    // screen order.
    [[nodiscard]] Message apply(const DisplaySet& displays) override;

    // Puts back the saved level of each of `displays` that has one, without the window server's
    // list (it may be gone): for identifiers the DDC transport can reach on its own. No name
    // test, since only a monitor that was dimmed has an entry. A failed write keeps its entry;
    // entries of monitors not among them stay. Returns the last failure's message.
    [[nodiscard]] Message restoreWithoutDisplayList(const std::vector<DisplayID>& displays);

    // The levels still to be put back, by display identity.
    [[nodiscard]] const std::map<std::string, std::uint16_t>& originals() const { return originals_; }

    static constexpr const char* cannotIdentifyText =
        "Couldn’t identify the Dell hardware connection. Its screen is covered, but hardware brightness "
        "was left unchanged.";
    [[nodiscard]] static std::string cannotReadText(const std::string& reason);
    [[nodiscard]] static std::string cannotDimText(const std::string& reason);
    [[nodiscard]] static std::string cannotRestoreText(const std::string& reason);

private:
    // Writes the table whole, or removes the key once it is empty; the store's text on failure.
    [[nodiscard]] Message persist();
    // The entry saved under the display's former identity, moved to `identity` and persisted
    // (a failure to persist becomes `message`); the end of the table when there is none.
    // Writes the saved level back; the entry goes on success, stays with a message on failure.
    void restoreEntry(DisplayID display, std::map<std::string, std::uint16_t>::iterator saved,
                      Message& message);
    std::map<std::string, std::uint16_t>::iterator
    adoptFormerEntry(DisplayID display, const std::string& identity, Message& message);

    platform::UserDefaults& defaults_;
    const platform::WindowServer& windowServer_;
    std::map<std::string, std::uint16_t> originals_;
    // Saved entries left out at load, named for the user; given by the first apply.
    Message loadNote_;
};

// The display's identity as the DDC transport reports it, well-formed UTF-8; none without one.
[[nodiscard]] std::optional<std::string> displayIdentity(DisplayID display);
// The identity an earlier version gave the same display, when it was another; none otherwise.
[[nodiscard]] std::optional<std::string> formerDisplayIdentity(DisplayID display);

} // namespace lumerest
