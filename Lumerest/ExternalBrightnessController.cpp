/*
 * Turns the backlight of matching external monitors down to 0 over DDC/CI and later puts back the
 * level each one had. The levels to put back live in originals_, keyed by monitor identity and
 * mirrored in the user defaults, so an entry means a restore is pending, even from an earlier run.
 * Without transfers, apply() does all its work before returning, through applyNow(); after
 * useTransfers() a pass walks steps_ one monitor at a time, and each transfer's `done` leads on to
 * the next. Both ways save a level before writing 0 and erase it only once the restoring write has
 * succeeded.
 */
#include "Lumerest/ExternalBrightnessController.h"

#include "Lumerest/DdcTransfers.h"
#include "LumerestCore/Unicode.h"
#include "ddc/ddc.h"
#include "platform/UserDefaults.h"
#include "platform/WindowServer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace lumerest {

using platform::Notice;
using Kind = platform::NoticeKind;
namespace {

constexpr std::size_t kIdentityCapacity = 256;
// The largest std::uint16_t, held as a double because stored numbers are compared with it before
// they are cast.
constexpr double kLargestLevel = 65535;

// The levels a monitor can report, and a sentence naming the entries that are none.
struct LoadedOriginals {
    std::map<std::string, std::uint16_t> levels;
    Message note;
    // Entries were left out and a copy of them kept: the table may be written without them.
    bool rewrite = false;
};

// Splits the stored table into usable levels and a notice about the rest: 70 is kept, while 70.5,
// -1 and 70000 are dropped and named. A missing table gives no levels and no notice.
LoadedOriginals loadOriginals(platform::UserDefaults& defaults)
{
    std::map<std::string, std::uint16_t> originals;
    const auto stored = defaults.dictionary(ExternalBrightnessController::originalsKey);
    if (!stored) {
        return {originals, std::nullopt, false};
    }
    // Only whole numbers a monitor can report. Any write of the table drops the others, so the
    // settings as they are go into a copy first; the caller then writes the table once.
    std::vector<std::string> dropped;
    for (const auto& [identity, level] : *stored) {
        // These tests must come before the cast, since converting a double that does not fit
        // std::uint16_t is undefined. The last one rejects fractions: trunc(70.5) is 70, which
        // differs from 70.5.
        if (std::isfinite(level) && level >= 0 && level <= kLargestLevel && std::trunc(level) == level) {
            originals.emplace(identity, static_cast<std::uint16_t>(level));
        } else {
            dropped.push_back("“" + identity + "”");
        }
    }
    if (dropped.empty()) {
        return {originals, std::nullopt, false};
    }
    std::string names;
    for (std::size_t i = 0; i < dropped.size(); ++i) {
        // With three names, i = 0 adds no separator, i = 1 a comma and i = 2, the last, “ and ”,
        // which gives “A”, “B” and “C”.
        names += (i == 0 ? "" : i + 1 == dropped.size() ? " and " : ", ") + dropped[i];
    }
    std::string text = "Lumerest left out the saved Dell brightness for " + names +
                       ": a monitor’s level is a whole number from 0 to 65535.";
    const auto copy = defaults.keepCopy();
    if (copy) {
        text += " " + copy->description;
    }
    // `rewrite` is set only if the copy was really kept; otherwise the constructor leaves the
    // stored table alone, because writing it would lose the dropped entries.
    return {originals, Notice(std::move(text), Kind::settings), copy && copy->kept};
}

// Only Dell monitors: a case-folded "dell" anywhere in the name the system shows.
bool isDellName(const std::string& name)
{
    return unicode::caseFoldedContains(name, "dell");
}

std::string lastDDCError()
{
    return LRLastDDCError();
}

} // namespace

namespace {

// Runs either DDC identity lookup, which share this signature, and returns nullopt when the lookup
// fails.
std::optional<std::string> identityText(bool (*lookUp)(std::uint32_t, char*, std::size_t), DisplayID display)
{
    std::array<char, kIdentityCapacity> buffer{};
    if (!lookUp(display, buffer.data(), buffer.size())) {
        return std::nullopt;
    }
    // strnlen stops at the end of the buffer, so a text that fills all of it without a terminator
    // is not read past.
    const std::size_t length = strnlen(buffer.data(), buffer.size());
    return unicode::wellFormedUtf8(std::string_view(buffer.data(), length));
}

} // namespace

// The key under which a monitor's level is saved. On nullopt the callers leave the monitor
// untouched, since there is nothing to file its level under.
std::optional<std::string> displayIdentity(DisplayID display)
{
    return identityText(LRDisplayIdentity, display);
}

std::optional<std::string> formerDisplayIdentity(DisplayID display)
{
    return identityText(LRDisplayFormerIdentity, display);
}

ExternalBrightnessController::ExternalBrightnessController(platform::UserDefaults& defaults,
                                                           const platform::WindowServer& windowServer)
    : defaults_(defaults), windowServer_(windowServer)
{
    // Levels are loaded before names because a name is accepted only if its identity has an entry
    // in originals_.
    auto loaded = loadOriginals(defaults);
    originals_ = std::move(loaded.levels);
    loadNote_ = std::move(loaded.note);
    if (const auto stored = defaults.data(namesKey)) {
        const std::string text(stored->begin(), stored->end());
        std::size_t start = 0;
        while (start < text.size()) {
            // min() turns npos into the end of the text, so a last line without a newline is still
            // read; `start` then lies past the end and the loop stops.
            const std::size_t end = std::min(text.find('\n', start), text.size());
            const std::string line = text.substr(start, end - start);
            // The first tab separates identity from name, so a further tab stays part of the name.
            // Lines without a tab are skipped.
            if (const std::size_t tab = line.find('\t');
                tab != std::string::npos && originals_.contains(line.substr(0, tab))) {
                names_.emplace(line.substr(0, tab), line.substr(tab + 1));
            }
            start = end + 1;
        }
    }
    // Once, so the next start finds only levels it can use and makes no second copy; a failure
    // leaves the table as it was, to be tried again then.
    if (loaded.rewrite) {
        static_cast<void>(persist());
    }
}

// From here on apply() works in passes instead of finishing before it returns. Only a pointer is
// kept, so `transfers` must stay alive as long as this object may use it. `report` receives what a
// pass has to say, as apply() cannot return it.
void ExternalBrightnessController::useTransfers(DdcTransfers& transfers,
                                                std::function<void(platform::Notice)> report)
{
    transfers_ = &transfers;
    report_ = std::move(report);
}

// With transfers, a call only replaces the wish and starts a pass if none is running. A running
// pass sees the changed count at its next step and gives way, so of several quick calls only the
// last wish needs to be carried through.
Message ExternalBrightnessController::apply(const DisplaySet& displays)
{
    if (transfers_ == nullptr) {
        return applyNow(displays);
    }
    target_ = displays;
    ++wanted_;
    if (!busy_) {
        startPass();
    }
    // The note from loading is handed out once; the exchange empties it for later calls.
    return std::exchange(loadNote_, std::nullopt);
}

// Brings the latest wish to its end before returning, for callers that cannot wait for more turns
// of the main loop. Does nothing if no pass is running, apart from waiting for transfers already
// given.
Message ExternalBrightnessController::finish()
{
    if (transfers_ == nullptr) {
        return std::nullopt;
    }
    const bool pending = busy_;
    // Taken now because the stopped pass will never reach endPass(), which would have reported it.
    Message unfinished = std::exchange(passMessage_, std::nullopt);
    stopPasses();
    // applyNow() talks to the monitors directly, so the transfer under way must have ended first.
    // Its `done` may still come, but finds a newer epoch and returns.
    transfers_->wait();
    if (!pending) {
        return std::nullopt;
    }
    // Starts again from originals_, not from the step reached. If a restoring write ended but its
    // `done` had not run, the entry is still there and the same level is simply written once more.
    Message message = applyNow(target_);
    return message ? message : unfinished;
}

void ExternalBrightnessController::stopPasses()
{
    // Callbacks carry the epoch in which they were made. Raising it makes those still queued
    // return without touching originals_ or starting another step.
    ++epoch_;
    busy_ = false;
    steps_.clear();
}

// Takes a snapshot of the wish and the screens, then starts on the first monitor. Call it only
// when no pass is running, since it overwrites the state of the pass.
void ExternalBrightnessController::startPass()
{
    busy_ = true;
    // Remembers which wish this pass serves: if it holds 5 and apply() raises wanted_ to 6, the
    // next runStep() sees the difference and ends the pass.
    passWanted_ = wanted_;
    passMessage_.reset();
    steps_.clear();
    for (const platform::Screen& screen : windowServer_.screens()) {
        if (!isDellName(screen.localizedName) || !screen.identifier ||
            windowServer_.isBuiltIn(*screen.identifier)) {
            continue;
        }
        steps_.push_back({*screen.identifier, target_.contains(*screen.identifier), screen.localizedName});
    }
    runStep(0);
}

void ExternalBrightnessController::endPass()
{
    // Cleared before anything is reported, so that an apply() made from within report_ can start a
    // pass of its own.
    busy_ = false;
    steps_.clear();
    connected_ = connectedIdentities();
    // Nothing to return here: with transfers set, noticeAway() reports by itself.
    static_cast<void>(noticeAway());
    if (Message message = std::exchange(passMessage_, std::nullopt); message && report_) {
        report_(*message);
    }
    // True when the pass gave way to a newer wish. If report_ already led to a new pass, that pass
    // has brought the two counts level, unless a still newer wish came.
    if (passWanted_ != wanted_) {
        startPass();
    }
}

// Goes through the steps from `index` until one needs a transfer, then returns; that transfer's
// `done` calls back with the next index. Monitors with nothing to do are passed within the loop,
// without a turn of the main loop.
void ExternalBrightnessController::runStep(std::size_t index)
{
    // A newer wish takes over between monitors; the transfer under way has finished by now.
    for (;; ++index) {
        if (passWanted_ != wanted_ || index >= steps_.size()) {
            endPass();
            return;
        }
        const Step step = steps_[index];
        // The identity is looked up here, on the main thread, which also lets the DDC layer learn
        // the display's connector before a transfer to it runs elsewhere.
        const std::optional<std::string> identity = displayIdentity(step.display);
        if (!identity) {
            if (step.dim) {
                passMessage_ = Notice(cannotIdentifyText, Kind::brightness);
            }
            continue;
        }
        auto saved = originals_.find(*identity);
        if (saved == originals_.end()) {
            saved = adoptFormerEntry(step.display, *identity, passMessage_);
        }
        // An entry in originals_ means dimmed. Work remains only when the wish and the entry
        // disagree: dim without an entry, or restore with one.
        if (step.dim == (saved != originals_.end())) {
            continue; // dimmed already, or nothing to put back
        }
        struct Result {
            bool ok = false;
            std::uint16_t current = 0;
            std::string error;
        };
        // Shared by the transfer, which fills it, and `done`, which reads it afterwards. The
        // transfers capture this and plain values but not `this`, so members are used only on the
        // main loop.
        const auto result = std::make_shared<Result>();
        const DisplayID display = step.display;
        const std::uint64_t epoch = epoch_;
        const auto next = [this, index, epoch] {
            if (epoch == epoch_) {
                runStep(index + 1);
            }
        };
        if (!step.dim) {
            // Copied, because the iterator might no longer be valid when `done` runs in a later
            // turn; `done` looks the entry up again by identity.
            const std::uint16_t level = saved->second;
            transfers_->run(
                [result, display, level] {
                    result->ok = LRWriteBrightness(display, level);
                    result->error = result->ok ? std::string() : lastDDCError();
                },
                [this, result, identity, level, epoch, next] {
                    if (epoch != epoch_) {
                        return;
                    }
                    // A failed write leaves the entry in place, so the level can be tried again.
                    // After a good write the entry goes only if it still holds the level that was
                    // written.
                    if (!result->ok) {
                        passMessage_ = Notice(cannotRestoreText(result->error), Kind::restoreFailed);
                    } else if (const auto entry = originals_.find(*identity);
                               entry != originals_.end() && entry->second == level) {
                        originals_.erase(entry);
                        if (auto failure = persist()) {
                            passMessage_ = std::move(failure);
                        }
                    }
                    next();
                });
            return;
        }
        // Dimming takes two transfers: read the level, then write 0. The saving happens between
        // them, in the first `done`, so the write is not even queued until the level is stored.
        transfers_->run(
            [result, display] {
                std::uint16_t maximum = 0;
                result->ok = LRReadBrightness(display, &result->current, &maximum);
                result->error = result->ok ? std::string() : lastDDCError();
            },
            [this, result, identity, display, epoch, next, name = step.name] {
                if (epoch != epoch_) {
                    return;
                }
                if (!result->ok) {
                    passMessage_ = Notice(cannotReadText(result->error), Kind::brightness);
                    next();
                    return;
                }
                // If the monitor reports 70, then 70 is stored here, 0 is written next, and a
                // later restore writes 70 and erases the entry.
                originals_[*identity] = result->current;
                // A level that could not be saved would be lost by a crash: that monitor stays lit.
                if (auto failure = persist()) {
                    originals_.erase(*identity);
                    passMessage_ = std::move(failure);
                    next();
                    return;
                }
                rememberName(*identity, name);
                const auto dimmed = std::make_shared<Result>();
                transfers_->run(
                    [dimmed, display] {
                        dimmed->ok = LRWriteBrightness(display, 0);
                        dimmed->error = dimmed->ok ? std::string() : lastDDCError();
                    },
                    [this, dimmed, epoch, next] {
                        if (epoch != epoch_) {
                            return;
                        }
                        // The entry stays although the write failed: the monitor may or may not
                        // have taken the 0, and the saved level can still be written back.
                        if (!dimmed->ok) {
                            passMessage_ = Notice(cannotDimText(dimmed->error), Kind::restoreFailed);
                        }
                        next();
                    });
            });
        return;
    }
}

// Does the same work as a pass, but finishes before it returns. One monitor's failure does not
// stop the others; as there is a single message, a later failure replaces an earlier one.
Message ExternalBrightnessController::applyNow(const DisplaySet& displays)
{
    // Entries that could not be used are news once, at the first call (the model's start);
    // any failure of this call is newer.
    Message message = std::exchange(loadNote_, std::nullopt);
    for (const platform::Screen& screen : windowServer_.screens()) {
        if (!isDellName(screen.localizedName) || !screen.identifier) {
            continue;
        }
        const DisplayID display = *screen.identifier;
        if (windowServer_.isBuiltIn(display)) {
            continue;
        }
        const bool dim = displays.contains(display);
        const std::optional<std::string> identity = displayIdentity(display);
        if (!identity) {
            if (dim) {
                message = Notice(cannotIdentifyText, Kind::brightness);
            }
            continue;
        }
        auto saved = originals_.find(*identity);
        if (saved == originals_.end()) {
            saved = adoptFormerEntry(display, *identity, message);
        }
        if (dim) {
            // Dimmed already (maybe by an earlier run): not read again, 0 not written again.
            if (saved != originals_.end()) {
                continue;
            }
            std::uint16_t current = 0;
            std::uint16_t maximum = 0;
            if (!LRReadBrightness(display, &current, &maximum)) {
                message = Notice(cannotReadText(lastDDCError()), Kind::brightness);
                continue;
            }
            originals_[*identity] = current;
            // A level that could not be saved would be lost by a crash: that monitor stays lit.
            if (auto failure = persist()) {
                originals_.erase(*identity);
                message = std::move(failure);
                continue;
            }
            rememberName(*identity, screen.localizedName);
            // Its level is saved and waits for the restore, which the notice then offers.
            if (!LRWriteBrightness(display, 0)) {
                message = Notice(cannotDimText(lastDDCError()), Kind::restoreFailed);
            }
        } else {
            if (saved != originals_.end()) {
                restoreEntry(display, saved, message);
            }
        }
    }
    // Refreshed before noticeAway(), which compares the pending entries with this list. Its
    // message is used only if nothing else is to be told.
    connected_ = connectedIdentities();
    if (Message away = noticeAway(); away && !message) {
        message = std::move(away);
    }
    return message;
}

std::vector<std::string> ExternalBrightnessController::connectedIdentities() const
{
    std::vector<std::string> identities;
    for (const platform::Screen& screen : windowServer_.screens()) {
        if (screen.identifier && isDellName(screen.localizedName)) {
            if (auto identity = displayIdentity(*screen.identifier)) {
                identities.push_back(std::move(*identity));
            }
        }
    }
    return identities;
}

// Gives one element for each pending level whose monitor is not in connected_, with an empty
// string where no name is known, so the size is also the number of absent monitors.
std::vector<std::string> ExternalBrightnessController::away() const
{
    std::vector<std::string> names;
    for (const auto& [identity, level] : originals_) {
        if (std::find(connected_.begin(), connected_.end(), identity) == connected_.end()) {
            const auto name = names_.find(identity);
            names.push_back(name != names_.end() ? name->second : std::string());
        }
    }
    return names;
}

// Without transfers the notice is returned on each call while a monitor is away. With transfers it
// goes through report_ and only when its text changes, and the return value is nullopt.
Message ExternalBrightnessController::noticeAway()
{
    const std::vector<std::string> names = away();
    const std::string text = names.empty() ? std::string() : awayText(names);
    if (transfers_ == nullptr) {
        return names.empty() ? std::nullopt : Message(Notice(text, Kind::restoreFailed));
    }
    if (text == awayShown_) {
        return std::nullopt;
    }
    // The old notice is withdrawn before the new one is reported. When the last absent monitor is
    // back, `text` is empty and only the withdrawal happens.
    if (!awayShown_.empty() && withdraw_) {
        withdraw_(Notice(awayShown_, Kind::restoreFailed));
    }
    awayShown_ = text;
    if (!text.empty() && report_) {
        report_(Notice(text, Kind::restoreFailed));
    }
    return std::nullopt;
}

// Call it only after the identity has its entry in originals_: persistNames() discards names
// without one.
void ExternalBrightnessController::rememberName(const std::string& identity, const std::string& name)
{
    if (names_[identity] != name) {
        names_[identity] = name;
        persistNames();
    }
}

// Writes one line for each name, identity and name separated by a tab, as the constructor reads
// it. Names whose level is no longer pending are also erased from names_ on the way.
void ExternalBrightnessController::persistNames()
{
    // Only names of pending levels; a failure costs only the name in a later notice.
    std::string text;
    for (auto it = names_.begin(); it != names_.end();) {
        if (!originals_.contains(it->first)) {
            it = names_.erase(it);
            continue;
        }
        text += it->first + "\t" + it->second + "\n";
        ++it;
    }
    if (text.empty()) {
        static_cast<void>(defaults_.remove(namesKey));
    } else {
        static_cast<void>(
            defaults_.setData(namesKey, platform::UserDefaults::Data(text.begin(), text.end())));
    }
}

// Expects at least one element. For “A” and two empty names, `shown` holds A and one entry
// counting the 2 others, joined by “ and ”; three names in total choose “they are”. A single empty
// name gives “a Dell monitor” and “it is”.
std::string ExternalBrightnessController::awayText(const std::vector<std::string>& names)
{
    std::vector<std::string> shown;
    std::size_t unnamed = 0;
    for (const std::string& name : names) {
        if (name.empty()) {
            ++unnamed;
        } else {
            shown.push_back(name);
        }
    }
    if (unnamed != 0) {
        shown.push_back(unnamed == 1 ? (shown.empty() ? "a Dell monitor" : "another Dell monitor")
                                     : std::to_string(unnamed) +
                                           (shown.empty() ? " Dell monitors" : " other Dell monitors"));
    }
    std::string list;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == shown.size() ? " and " : ", ") + shown[i];
    }
    const bool one = names.size() == 1;
    return "The saved brightness of " + list + " will be restored when " + (one ? "it is" : "they are") +
           " connected again.";
}

// Restores by display ID alone, for when the window server can no longer list the screens. Monitor
// names are not checked here; having a saved level is what selects a display, and the others are
// left as they are.
Message ExternalBrightnessController::restoreWithoutDisplayList(const std::vector<DisplayID>& displays)
{
    // The transfer under way ends first; a pass stops here, since its displays are gone.
    if (transfers_ != nullptr) {
        stopPasses();
        transfers_->wait();
    }
    Message message;
    for (const DisplayID display : displays) {
        const std::optional<std::string> identity = displayIdentity(display);
        if (!identity) {
            continue;
        }
        auto saved = originals_.find(*identity);
        if (saved == originals_.end()) {
            saved = adoptFormerEntry(display, *identity, message);
        }
        if (saved != originals_.end()) {
            restoreEntry(display, saved, message);
        }
    }
    return message;
}

// `saved` must point to an entry of originals_ and is invalid after a successful write, which
// erases it. A failed write keeps both the entry and its stored copy.
void ExternalBrightnessController::restoreEntry(DisplayID display,
                                                std::map<std::string, std::uint16_t>::iterator saved,
                                                Message& message)
{
    if (!LRWriteBrightness(display, saved->second)) {
        message = Notice(cannotRestoreText(lastDDCError()), Kind::restoreFailed);
        return;
    }
    originals_.erase(saved);
    // If this fails, the monitor has its level back but the stored table still lists it, so the
    // user is told.
    if (auto failure = persist()) {
        message = std::move(failure);
    }
}

// Returns the entry now filed under `identity`, or end() if there is none to take over. Callers
// must first have found no entry under `identity`; emplace() would otherwise keep that one and the
// former level would be lost.
std::map<std::string, std::uint16_t>::iterator
ExternalBrightnessController::adoptFormerEntry(DisplayID display, const std::string& identity,
                                               Message& message)
{
    // A level saved under the identity an earlier version gave this monitor is still its own:
    // it moves to today's identity, so an upgrade loses no pending level.
    const std::optional<std::string> former = formerDisplayIdentity(display);
    if (!former || *former == identity) {
        return originals_.end();
    }
    const auto old = originals_.find(*former);
    if (old == originals_.end()) {
        return originals_.end();
    }
    const std::uint16_t level = old->second;
    originals_.erase(old);
    const auto adopted = originals_.emplace(identity, level).first;
    // A failed save is reported, but the entry is still returned, so the level can be used in this
    // run.
    if (auto failure = persist()) {
        message = std::move(failure);
    }
    return adopted;
}

// Writes the whole table, not just a change, so originals_ must already be in its new state.
// Returns a notice on failure and leaves it to the caller to undo its change, as the dimming code
// does.
Message ExternalBrightnessController::persist()
{
    // Names follow their levels: once a level is gone, its name is dropped from memory and
    // settings too.
    if (std::any_of(names_.begin(), names_.end(),
                    [this](const auto& entry) { return !originals_.contains(entry.first); })) {
        persistNames();
    }
    std::optional<platform::UserDefaultsError> error;
    // With no level pending the key is removed rather than stored as an empty table.
    if (originals_.empty()) {
        error = defaults_.remove(originalsKey);
    } else {
        platform::UserDefaults::NumberDictionary table;
        for (const auto& [identity, level] : originals_) {
            table.emplace(identity, level);
        }
        error = defaults_.setDictionary(originalsKey, table);
    }
    if (error) {
        return Notice(error->description, Kind::settings);
    }
    return std::nullopt;
}

std::string ExternalBrightnessController::cannotReadText(const std::string& reason)
{
    return "Couldn’t read Dell brightness: " + reason + ". The black overlay still works.";
}

// Used only after the level has been saved, which the last sentence of the text relies on.
std::string ExternalBrightnessController::cannotDimText(const std::string& reason)
{
    return "Couldn’t dim the Dell backlight: " + reason +
           ". Its saved brightness will be retried on restore.";
}

// The retry promised here rests on the entry staying in the stored table when the restoring write
// fails.
std::string ExternalBrightnessController::cannotRestoreText(const std::string& reason)
{
    return "Couldn’t restore Dell brightness: " + reason +
           ". Use its physical controls; Lumerest will retry on next launch.";
}

} // namespace lumerest
