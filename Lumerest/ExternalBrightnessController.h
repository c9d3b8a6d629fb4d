#pragma once

#include "Lumerest/ModelCollaborators.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumerest {

class DdcTransfers;

namespace platform {
class UserDefaults;
class WindowServer;
} // namespace platform

// Turns the hardware brightness of blacked-out external Dell monitors down to 0 over DDC/CI
// and puts each one back once it is no longer blacked out. Every level still to be put back is
// kept by the monitor's identity, in memory and in the user defaults, so a failed or cut-short
// restoration is retried later, also at the next start. Talks to monitors through the DDC
// transport's functions, with whatever layer is installed. Main thread only. Without transfers
// set, the transfers block it for tens to hundreds of milliseconds each; with them, they run
// there and apply() only says what it wants (see useTransfers).
class ExternalBrightnessController final : public ExternalBrightnessControlling {
public:
    // Where the levels still to be restored are kept: identity → raw DDC brightness.
    static constexpr const char* originalsKey = "Lumerest.externalBrightness";

    // Loads the saved levels. Both must outlive the controller.
    ExternalBrightnessController(platform::UserDefaults& defaults, const platform::WindowServer& windowServer);

    // From now on the transfers run through `transfers` (which must outlive the controller) and
    // apply() returns at once: it sets what the monitors should be, and passes over the Dell
    // monitors bring them there one transfer at a time, in the same order of steps as before
    // (read, level saved, 0 written; or the level written, then its entry removed). A newer
    // apply() during a pass takes over at the next monitor, after the transfer under way; what
    // the finished pass found wrong goes to `report`.
    void useTransfers(DdcTransfers& transfers, std::function<void(platform::Notice)> report);
    // Where a notice that stops being true goes (a monitor that was away is back): it is taken
    // back if it is still the one shown.
    void setWithdraw(std::function<void(const platform::Notice&)> withdraw)
    {
        withdraw_ = std::move(withdraw);
    }
    // Waits for the transfer under way and then brings the monitors where the last apply()
    // wanted them, on this thread: for the end of the process. Its message, or else that of
    // the pass it stopped.
    [[nodiscard]] Message finish();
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
    // Names the monitors (as the system showed them when they were dimmed) whose levels wait
    // for them to be connected again.
    [[nodiscard]] static std::string awayText(const std::vector<std::string>& names);
    // Where the names of dimmed monitors are kept, for that notice after a restart: data, one
    // "identity TAB name" line each.
    static constexpr const char* namesKey = "Lumerest.externalBrightnessNames";

    // The names of monitors with a pending level that were not among the connected screens at
    // the last apply, in identity order.
    [[nodiscard]] std::vector<std::string> away() const;

private:
    // One monitor's part of a pass.
    struct Step {
        DisplayID display = 0;
        bool dim = false;
        std::string name;
    };
    [[nodiscard]] Message applyNow(const DisplaySet& displays);
    void startPass();
    void runStep(std::size_t index);
    void endPass();
    // Stops whatever pass is under way; its transfers' results are dropped.
    void stopPasses();
    // The identities of the Dell screens connected now.
    [[nodiscard]] std::vector<std::string> connectedIdentities() const;
    // The notice of monitors away, as a message for apply() without transfers, or through
    // report and withdraw with them.
    [[nodiscard]] Message noticeAway();
    void rememberName(const std::string& identity, const std::string& name);
    void persistNames();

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

    DdcTransfers* transfers_ = nullptr;
    std::function<void(platform::Notice)> report_;
    DisplaySet target_;
    // Counts apply() calls, so a pass knows whether it is still the latest.
    std::uint64_t wanted_ = 0;
    std::uint64_t passWanted_ = 0;
    // Counts passes stopped, so results of a stopped one are dropped.
    std::uint64_t epoch_ = 0;
    bool busy_ = false;
    std::vector<Step> steps_;
    Message passMessage_;
    std::function<void(const platform::Notice&)> withdraw_;
    std::map<std::string, std::string> names_;
    std::vector<std::string> connected_;
    // The notice of monitors away last reported, to take back once it no longer holds.
    std::string awayShown_;
};

// The display's identity as the DDC transport reports it, well-formed UTF-8; none without one.
[[nodiscard]] std::optional<std::string> displayIdentity(DisplayID display);
// The identity an earlier version gave the same display, when it was another; none otherwise.
[[nodiscard]] std::optional<std::string> formerDisplayIdentity(DisplayID display);

} // namespace lumerest
