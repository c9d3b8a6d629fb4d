#include "Lumerest/ExternalBrightnessController.h"

#include "LumerestCore/Unicode.h"
#include "ddc/ddc.h"
#include "platform/UserDefaults.h"
#include "platform/WindowServer.h"

#include <array>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

namespace lumerest {

using platform::Notice;
using Kind = platform::NoticeKind;
namespace {

constexpr std::size_t kIdentityCapacity = 256;
constexpr double kLargestLevel = 65535;

// The levels a monitor can report, and a sentence naming the entries that are none.
struct LoadedOriginals {
    std::map<std::string, std::uint16_t> levels;
    Message note;
    // Entries were left out and a copy of them kept: the table may be written without them.
    bool rewrite = false;
};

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
        names += (i == 0 ? "" : i + 1 == dropped.size() ? " and " : ", ") + dropped[i];
    }
    std::string text = "Lumerest left out the saved Dell brightness for " + names +
                       ": a monitor’s level is a whole number from 0 to 65535.";
    const auto copy = defaults.keepCopy();
    if (copy) {
        text += " " + copy->description;
    }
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

std::optional<std::string> identityText(bool (*lookUp)(std::uint32_t, char*, std::size_t), DisplayID display)
{
    std::array<char, kIdentityCapacity> buffer{};
    if (!lookUp(display, buffer.data(), buffer.size())) {
        return std::nullopt;
    }
    const std::size_t length = strnlen(buffer.data(), buffer.size());
    return unicode::wellFormedUtf8(std::string_view(buffer.data(), length));
}

} // namespace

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
    auto loaded = loadOriginals(defaults);
    originals_ = std::move(loaded.levels);
    loadNote_ = std::move(loaded.note);
    // Once, so the next start finds only levels it can use and makes no second copy; a failure
    // leaves the table as it was, to be tried again then.
    if (loaded.rewrite) {
        static_cast<void>(persist());
    }
}

Message ExternalBrightnessController::apply(const DisplaySet& displays)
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
    return message;
}

Message ExternalBrightnessController::restoreWithoutDisplayList(const std::vector<DisplayID>& displays)
{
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

void ExternalBrightnessController::restoreEntry(DisplayID display,
                                                std::map<std::string, std::uint16_t>::iterator saved,
                                                Message& message)
{
    if (!LRWriteBrightness(display, saved->second)) {
        message = Notice(cannotRestoreText(lastDDCError()), Kind::restoreFailed);
        return;
    }
    originals_.erase(saved);
    if (auto failure = persist()) {
        message = std::move(failure);
    }
}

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
    if (auto failure = persist()) {
        message = std::move(failure);
    }
    return adopted;
}

Message ExternalBrightnessController::persist()
{
    std::optional<platform::UserDefaultsError> error;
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

std::string ExternalBrightnessController::cannotDimText(const std::string& reason)
{
    return "Couldn’t dim the Dell backlight: " + reason +
           ". Its saved brightness will be retried on restore.";
}

std::string ExternalBrightnessController::cannotRestoreText(const std::string& reason)
{
    return "Couldn’t restore Dell brightness: " + reason +
           ". Use its physical controls; Lumerest will retry on next launch.";
}

} // namespace lumerest
