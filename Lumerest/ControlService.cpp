/*
 * Turns outside requests into operations on the model and reports whether each worked. A blackout
 * request first passes the shared guards, then runs inside attempt(), which reads the session
 * straight afterwards and turns a missing effect into an error. In the other direction, a model
 * change only queues one announcement on the main loop; when it runs, a fresh state() is compared
 * with the last announced one and observers hear just the differences. Both directions read the
 * model anew, so the only copy kept here is the last announced state.
 */
#include "Lumerest/ControlService.h"

#include "Lumerest/AppModel.h"
#include "Lumerest/Errors.h"
#include "Lumerest/MenuPopover.h"
#include "LumerestCore/Unicode.h"
#include "platform/MainLoop.h"
#include "platform/PlatformWords.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace lumerest {

namespace {

using platform::ControlError;
using platform::ControlProperty;
using platform::ControlState;

constexpr const char* noDisplayText = "No display is connected, so there is nothing to black out.";

// Digits only, so a sign, a space or a name like "2nd" gives none. A number too large for
// DisplayID is also none rather than a wrapped value, and the text can then still match a display
// by connector or name.
std::optional<DisplayID> parseIdentifier(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    DisplayID value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string quoted(std::string_view text)
{
    return "“" + std::string(text) + "”";
}

} // namespace

// The starting state is taken silently as the baseline for the first comparison. state() runs here
// while members are still being initialized, so whatever it reads must be declared before
// `announced_`, as the model and `connectorName_` are.
ControlService::ControlService(AppModel& model, platform::MainLoop& mainLoop, const platform::PlatformWords& words,
                               ConnectorName connectorName)
    : model_(model), mainLoop_(mainLoop), words_(words), connectorName_(std::move(connectorName)),
      announced_(state()),
      self_(std::make_shared<ControlService*>(this))
{
    // Only schedules: inside this observer the model still holds the old value.
    modelChanges_ = model_.subscribeToChanges([this] { scheduleAnnouncement(); });
}

ControlService::~ControlService() = default;

std::optional<ControlError> ControlService::blackoutRefusal() const
{
    // First: it is the reason that goes away by itself.
    if (model_.isSessionLocked()) {
        return ControlError{ControlError::Kind::refused, AppModel::sessionLockedMessage(words_)};
    }
    if (!model_.shortcutAvailable().get()) {
        return ControlError{ControlError::Kind::refused,
                            ShortcutError::registrationFailed(0).description(words_)};
    }
    // Without this guard the check in blackoutAll() would pass over an empty list and report a
    // success with nothing covered.
    if (model_.displays().get().empty()) {
        return ControlError{ControlError::Kind::refused, noDisplayText};
    }
    return std::nullopt;
}

// The operation must do its work before it returns, since `tookEffect` is asked immediately
// afterwards. The effect alone decides: a message reported during an operation that did work is
// not returned as an error.
template <class Operation, class Check>
std::optional<ControlError> ControlService::attempt(Operation operation, Check tookEffect, const char* fallback)
{
    std::optional<std::string> reported;
    {
        // The text is taken from the notification itself and kept outside the block, so it
        // outlives the subscription, which lasts only for the operation. If several messages
        // arrive, the last one is used; clearing the message does not erase it.
        const auto watch = model_.errorMessage().subscribe([&reported](const std::optional<std::string>& text) {
            if (text) {
                reported = *text;
            }
        });
        operation();
    }
    if (tookEffect()) {
        return std::nullopt;
    }
    return ControlError{ControlError::Kind::failed, reported.value_or(fallback)};
}

// Both refusals come before runBeforeBlackout(), so a refused request leaves the popover as it
// was.
std::optional<ControlError> ControlService::blackoutAll()
{
    if (auto refusal = blackoutRefusal()) {
        return refusal;
    }
    if (auto why = model_.fullBlackoutRefusal()) {
        return ControlError{ControlError::Kind::refused, std::move(*why)};
    }
    // As for the hot key: the popover does not stay open over a blackout.
    model_.runBeforeBlackout();
    return attempt([this] { model_.blackoutAll(); },
                   [this] {
                       // Every connected display must be hidden; further identifiers in the set
                       // don't matter. With displays 1 and 2 connected and only 1 hidden, the
                       // request counts as failed.
                       const DisplaySet& hidden = model_.session().get().blackedOutDisplays();
                       return std::all_of(model_.displays().get().begin(), model_.displays().get().end(),
                                          [&hidden](const DisplayInfo& d) { return hidden.contains(d.id); });
                   },
                   "The blackout didn’t take effect.");
}

std::optional<ControlError> ControlService::restoreAll()
{
    // Always runs to the end and always removes every cover; problems on the way (a backlight
    // that could not be put back) are left in the notice, as they are from the popup.
    model_.restoreAll();
    return std::nullopt;
}

std::optional<ControlError> ControlService::toggleDisplay(std::string_view display)
{
    const ControlState now = state();
    // The first kind of name that matches decides: the identifier, the connector (one of a
    // display's connectors), the name exactly, then the name ignoring case; a name is the
    // model's or the one the popup shows.
    const auto connectorMatches = [display](const std::string& connectors) {
        // Tries each part between plus signs. For "DP-1+DP-2" and the request "dp-2", the first
        // part differs, the rest becomes "DP-2" and matches. An empty connector never enters the
        // loop and so matches nothing.
        std::string_view rest = connectors;
        while (!rest.empty()) {
            const std::size_t plus = rest.find('+');
            if (unicode::caseFoldedEqual(rest.substr(0, plus), display)) {
                return true;
            }
            rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        }
        return false;
    };
    // Order is precedence: for the request "2", the display with identifier 2 wins over another
    // one named "2". Text that is no identifier compares as an empty optional, which equals no
    // display's id.
    const std::vector<std::function<bool(const platform::ControlDisplay&)>> kinds{
        [identifier = parseIdentifier(display)](const platform::ControlDisplay& d) { return identifier == d.id; },
        [&](const platform::ControlDisplay& d) { return connectorMatches(d.connector); },
        [display](const platform::ControlDisplay& d) { return d.name == display || d.shownName == display; },
        [display](const platform::ControlDisplay& d) {
            return unicode::caseFoldedEqual(d.name, display) || unicode::caseFoldedEqual(d.shownName, display);
        },
    };
    // These point into `now`, which must stay alive and unchanged until the target is chosen. A
    // kind is tried on all displays before the search stops, so two monitors with the same name
    // are both found and reported as ambiguous instead of the first being picked.
    std::vector<const platform::ControlDisplay*> matches;
    for (const auto& matchesKind : kinds) {
        for (const platform::ControlDisplay& candidate : now.displays) {
            if (matchesKind(candidate)) {
                matches.push_back(&candidate);
            }
        }
        if (!matches.empty()) {
            break;
        }
    }
    if (matches.empty()) {
        return ControlError{ControlError::Kind::unknownDisplay,
                            "No connected display has the identifier or name " + quoted(display) + "."};
    }
    if (matches.size() > 1) {
        std::string choices;
        for (const platform::ControlDisplay* match : matches) {
            choices += (choices.empty() ? "" : ", ") + std::to_string(match->id);
            if (!match->connector.empty()) {
                choices += " (" + match->connector + ")";
            }
        }
        return ControlError{ControlError::Kind::unknownDisplay, "Several displays are called " + quoted(display) +
                                                                    "; name one by its identifier: " + choices +
                                                                    "."};
    }
    // Comes after the lookup, so an unknown or ambiguous name is reported as such even while the
    // session is locked.
    if (auto refusal = blackoutRefusal()) {
        return refusal;
    }
    const DisplayID target = matches.front()->id;
    // Remembered before anything runs, because success means that this value has flipped.
    const bool wasHidden = model_.session().get().blackedOutDisplays().contains(target);
    if (!wasHidden) {
        model_.runBeforeBlackout();
    }
    return attempt([this, target] { model_.toggleDisplay(target); },
                   [this, target, wasHidden] {
                       return model_.session().get().blackedOutDisplays().contains(target) != wasHidden;
                   },
                   "The display didn’t change.");
}

// Asking for the setting already in force succeeds, since the check compares with the wanted value
// and not with the earlier one.
std::optional<ControlError> ControlService::setKeepAwake(bool keepAwake)
{
    return attempt([this, keepAwake] { model_.setKeepsAwake(keepAwake); },
                   [this, keepAwake] { return model_.session().get().keepsAwake() == keepAwake; },
                   "Keep awake didn’t change.");
}

void ControlService::dismissMessage()
{
    model_.dismissErrorMessage();
}

// No message and an empty message both become "". The connector lookup is optional, and calling an
// empty std::function would throw, hence the test before it.
ControlState ControlService::state() const
{
    ControlState state;
    const NapSession& session = model_.session().get();
    state.hiddenDisplays.assign(session.blackedOutDisplays().begin(), session.blackedOutDisplays().end());
    state.keepsAwake = session.keepsAwake();
    for (const DisplayInfo& info : model_.displays().get()) {
        state.displays.push_back({info.id, info.name, info.isBuiltIn, connectorName_ ? connectorName_(info.id) : "",
                                  MenuPopover::displayTitle(info)});
    }
    state.message = model_.errorMessage().get().value_or("");
    state.canBlackout = model_.canBlackout();
    return state;
}

platform::Subscription ControlService::subscribeToChanges(ChangeObserver observer)
{
    return changed_.subscribe(std::move(observer));
}

void ControlService::scheduleAnnouncement()
{
    // Several changes before the loop's next turn share one announcement.
    if (announcementPending_) {
        return;
    }
    announcementPending_ = true;
    mainLoop_.post([weakSelf = std::weak_ptr<ControlService*>(self_)] {
        if (const auto self = weakSelf.lock()) {
            (*self)->announce();
        }
    });
}

void ControlService::announce()
{
    // Cleared before observers run, so a change that one of them causes queues a new announcement
    // instead of being lost.
    announcementPending_ = false;
    ControlState now = state();
    std::vector<ControlProperty> changed;
    if (now.hiddenDisplays != announced_.hiddenDisplays) {
        changed.push_back(ControlProperty::hiddenDisplays);
    }
    if (now.keepsAwake != announced_.keepsAwake) {
        changed.push_back(ControlProperty::keepsAwake);
    }
    if (now.displays != announced_.displays) {
        changed.push_back(ControlProperty::displays);
    }
    if (now.message != announced_.message) {
        changed.push_back(ControlProperty::message);
    }
    if (now.canBlackout != announced_.canBlackout) {
        changed.push_back(ControlProperty::canBlackout);
    }
    // Changes that cancel out are not announced: a display hidden and shown again before this turn
    // leaves nothing different.
    if (changed.empty()) {
        return;
    }
    // Stored before the emit, so observers receive the new state and the next comparison starts
    // from it. `now` has been moved from and must not be read after this.
    announced_ = std::move(now);
    changed_.emit(announced_, changed);
}

} // namespace lumerest
