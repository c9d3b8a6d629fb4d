/*
 * Gives tests of AppModel one log of strings in which the order of events can be compared.
 * ModelTest owns the simulator, wraps it in LoggingPlatform and passes that to the model together
 * with two scripted backlight controllers. The observers on the model's properties, the two
 * controllers and, once switched on, the power and hot-key wrappers append to the same Timeline,
 * which asks world() for the simulator's state as it adds an entry. Set-up has an order, kept by
 * startWithTwoDisplays(): screens, model, start, then clearing the logs.
 */
#pragma once

// A simulated desktop, a model on it with scripted backlight controllers, and one timeline of
// everything the model publishes and asks of the backlights, each entry with the state of the
// desktop at that moment (assertions held, Command-Escape registered, which displays covered).

#include "Lumerest/AppModel.h"
#include "LumerestCore/BlackoutShortcut.h"
#include "platform/sim/SimPlatform.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace lumerest::testing {

inline constexpr std::uint32_t controlOptionCommand =
    modifier::controlKey | modifier::optionKey | modifier::cmdKey;

// An empty set gives "none", so an entry never ends in a blank. The separator starts empty and
// becomes a comma after the first number: displays 1 and 2 give "1,2".
inline std::string describe(const DisplaySet& displays)
{
    if (displays.empty()) {
        return "none";
    }
    std::ostringstream out;
    const char* separator = "";
    for (const DisplayID display : displays) {
        out << separator << display;
        separator = ",";
    }
    return out.str();
}

// Adds a suffix for each property that holds, so two displays followed as all and kept awake read
// "1,2 (all) awake".
inline std::string describe(const NapSession& session)
{
    std::string text = describe(session.blackedOutDisplays());
    if (session.followsAllDisplays()) {
        text += " (all)";
    }
    if (session.keepsAwake()) {
        text += " awake";
    }
    return text;
}

// Collects the numbers in a set first, so a list that differs only in order, or in something other
// than the numbers, gives the same text.
inline std::string describe(const std::vector<DisplayInfo>& displays)
{
    DisplaySet ids;
    for (const auto& display : displays) {
        ids.insert(display.id);
    }
    return describe(ids);
}

// A string literal passed to describe() would land here, since a pointer converts to bool before a
// std::string is considered; texts must come as std::string or optional.
inline std::string describe(bool value)
{
    return value ? "true" : "false";
}

inline std::string describe(const std::optional<std::string>& text)
{
    return text ? *text : "none";
}

inline std::string describe(const BlackoutShortcut& shortcut)
{
    return shortcut.label();
}

// The log both scripted backlight controllers write to.
struct Timeline {
    std::vector<std::string> entries;
    // Has to be set before the first add(), because calling an empty std::function throws.
    // ModelTest does so in its constructor.
    std::function<std::string()> world;

    // The state is read now and not when the log is compared. An entry looks like "builtIn.restore
    // | assertions 0, escape off, covers none".
    void add(const std::string& what) { entries.push_back(what + " | " + world()); }
};

// A backlight controller that records each call and answers with the next scripted message.
class ScriptedBuiltIn final : public BuiltInBrightnessControlling {
public:
    explicit ScriptedBuiltIn(Timeline& timeline) : timeline_(timeline) {}
    // Logs before it answers, so the entry shows the desktop as it was when the model made the
    // call, ahead of its reaction to the message.
    Message apply(const DisplaySet& displays) override
    {
        timeline_.add("builtIn.apply " + describe(displays));
        return next(applyMessages);
    }
    Message restore() override
    {
        timeline_.add("builtIn.restore");
        return next(restoreMessages);
    }
    // Scripted texts, of no kind: the notice reads them by their words.
    std::deque<std::optional<std::string>> applyMessages;
    // Apart from applyMessages, so a scripted failure to restore is not used up by a call of
    // apply().
    std::deque<std::optional<std::string>> restoreMessages;

private:
    // Takes one script entry per call, and an exhausted script means success. An entry without
    // text is a success too, which lets a later call fail: with nullopt followed by "x", the first
    // call is silent and the second returns "x".
    static Message next(std::deque<std::optional<std::string>>& messages)
    {
        if (messages.empty()) {
            return std::nullopt;
        }
        auto message = messages.front();
        messages.pop_front();
        return message ? Message(platform::Notice(*message, platform::NoticeKind::unsorted)) : std::nullopt;
    }
    Timeline& timeline_;
};

// Has one method to log, since this controller is told to restore by a smaller or empty set passed
// to apply(). Its script follows the same rule: nothing left means success.
class ScriptedExternal final : public ExternalBrightnessControlling {
public:
    explicit ScriptedExternal(Timeline& timeline) : timeline_(timeline) {}
    Message apply(const DisplaySet& displays) override
    {
        timeline_.add("external.apply " + describe(displays));
        if (messages.empty()) {
            return std::nullopt;
        }
        auto message = messages.front();
        messages.pop_front();
        return message ? Message(platform::Notice(*message, platform::NoticeKind::unsorted)) : std::nullopt;
    }
    // Scripted texts, of no kind.
    std::deque<std::optional<std::string>> messages;

private:
    Timeline& timeline_;
};

// The simulated desktop as the model sees it, except that power-manager and hot-key calls can be
// written to the timeline, to show where they fall among the rest.
class LoggingPlatform final : public platform::Platform {
public:
    LoggingPlatform(sim::SimPlatform& sim, Timeline& timeline)
        : sim_(sim), power_(sim.powerManager(), timeline, logsPower),
          hotKeys_(sim.hotKeyEventManager(), timeline, logsHotKeys)
    {
    }

    // Hands out the simulator's own object, as most of these methods do; the power manager and the
    // hot-key manager are replaced by wrappers that pass calls on.
    platform::WindowServer& windowServer() override { return sim_.windowServer(); }
    platform::PowerManager& powerManager() override { return power_; }
    platform::HotKeyEventManager& hotKeyEventManager() override { return hotKeys_; }
    platform::UserDefaults& userDefaults() override { return sim_.userDefaults(); }
    platform::LoginItemService& loginItems() override { return sim_.loginItems(); }
    platform::MainLoop& mainLoop() override { return sim_.mainLoop(); }
    platform::NotificationCenter& notificationCenter() override { return sim_.notificationCenter(); }
    const platform::PlatformWords& words() const override { return sim_.words(); }
    std::optional<platform::Notice> limitation() const override { return sim_.limitation(); }
    std::optional<std::string> fullBlackoutRefusal() const override { return sim_.fullBlackoutRefusal(); }

    // The wrappers hold references to these two switches, so a change takes effect at the next
    // call, even after the model was created.
    bool logsPower = false;
    bool logsHotKeys = false;

private:
    // Adds to the timeline only while its switch is on.
    class SwitchedLog {
    public:
        SwitchedLog(Timeline& timeline, const bool& enabled) : timeline_(timeline), enabled_(enabled) {}
        void operator()(const std::string& what) const
        {
            if (enabled_) {
                timeline_.add(what);
            }
        }

    private:
        Timeline& timeline_;
        const bool& enabled_;
    };

    // Passes calls to the simulator first and logs afterwards, so the count of assertions in an
    // entry already includes the change. The entry is added whatever the status, so it proves the
    // call and not its success.
    class Power final : public platform::PowerManager {
    public:
        Power(platform::PowerManager& inner, Timeline& timeline, const bool& logs)
            : inner_(inner), log_(timeline, logs)
        {
        }
        platform::PowerStatus createAssertion(const std::string& type, platform::AssertionLevel level,
                                              const std::string& name, platform::AssertionID& id) override
        {
            const auto status = inner_.createAssertion(type, level, name, id);
            log_("power.create " + type);
            return status;
        }
        platform::PowerStatus releaseAssertion(platform::AssertionID id) override
        {
            const auto status = inner_.releaseAssertion(id);
            log_("power.release");
            return status;
        }
        platform::Subscription subscribeToLosses(std::function<void(platform::PowerStatus)> handler) override
        {
            return inner_.subscribeToLosses(std::move(handler));
        }

    private:
        platform::PowerManager& inner_;
        SwitchedLog log_;
    };

    // Logs registrations ("hotKey.register 53/0x100") and their releases after they happened.
    class HotKeys final : public platform::HotKeyEventManager {
    public:
        HotKeys(platform::HotKeyEventManager& inner, Timeline& timeline, const bool& logs)
            : inner_(inner), log_(timeline, logs)
        {
        }
        platform::OSStatus installEventHandler(platform::HotKeyEventHandler handler,
                                               std::span<const platform::EventTypeSpec> types, void* userData,
                                               platform::EventHandlerRef& ref) override
        {
            return inner_.installEventHandler(handler, types, userData, ref);
        }
        platform::OSStatus removeEventHandler(platform::EventHandlerRef ref) override
        {
            return inner_.removeEventHandler(ref);
        }
        platform::OSStatus registerEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers,
                                               platform::HotKeyID id, platform::HotKeyOptions options,
                                               platform::HotKeyRef& ref) override
        {
            const auto status = inner_.registerEventHotKey(keyCode, modifiers, id, options, ref);
            // std::hex affects only what is written after it, so the key code stays decimal and
            // the modifiers come out in hexadecimal.
            std::ostringstream what;
            what << "hotKey.register " << keyCode << "/0x" << std::hex << modifiers;
            log_(what.str());
            return status;
        }
        platform::OSStatus unregisterEventHotKey(platform::HotKeyRef ref) override
        {
            // The reference is released before the entry is added, so "escape" reads off in the
            // entry for the release of a held Command-Escape.
            const auto status = inner_.unregisterEventHotKey(ref);
            log_("hotKey.unregister");
            return status;
        }
        bool reachesPastCovers() const override { return inner_.reachesPastCovers(); }
        platform::HotKeyReach reachOf(platform::HotKeyRef ref) override { return inner_.reachOf(ref); }
        void hearPastGrabs(std::span<const platform::HotKeyRef> refs) override { inner_.hearPastGrabs(refs); }
        bool canHearPastGrabs() const override { return inner_.canHearPastGrabs(); }

    private:
        platform::HotKeyEventManager& inner_;
        SwitchedLog log_;
    };

    sim::SimPlatform& sim_;
    Power power_;
    HotKeys hotKeys_;
};

class ModelTest : public ::testing::Test {
protected:
    static constexpr DisplayID builtInID = 1;
    static constexpr DisplayID externalID = 2;

    ModelTest()
    {
        // Set here so that the timeline is usable before a test connects a screen or creates the
        // model.
        timeline.world = [this] { return world(); };
    }

    // Connects a screen with an identifier and a frame of its own, so covers can be told apart.
    sim::SimWindowServer::ScreenKey connect(DisplayID id, bool isBuiltIn = false)
    {
        // The number decides the position: display 1 starts at 2000 and display 2 at 4000, each
        // 1920 wide. Different numbers thus never share a frame, which coveredDisplays() depends
        // on.
        const platform::Rect frame{static_cast<double>(id) * 2000.0, 0, 1920, 1080};
        frames[id] = frame;
        return sim.windowServer().connectScreen(
            {id, isBuiltIn ? "Built-in Display" : "DELL U2720Q", frame, isBuiltIn, std::nullopt});
    }

    // A built-in panel and one external monitor.
    void connectTwo()
    {
        builtInScreen = connect(builtInID, true);
        externalScreen = connect(externalID);
    }

    // Connects the recorders before start() is called, so what starting publishes reaches the
    // timeline as well.
    void makeModel()
    {
        auto builtInDouble = std::make_unique<ScriptedBuiltIn>(timeline);
        auto externalDouble = std::make_unique<ScriptedExternal>(timeline);
        // Ownership moves to the model below; these plain pointers let a test script messages and
        // are valid only while the model keeps the controllers.
        builtIn = builtInDouble.get();
        external = externalDouble.get();
        model = AppModel::create(desktop, std::move(builtInDouble), std::move(externalDouble));
        record(model->session(), "session");
        record(model->displays(), "displays");
        record(model->shortcutAvailable(), "shortcutAvailable");
        record(model->launchAtLogin(), "launchAtLogin");
        record(model->loginNeedsApproval(), "loginNeedsApproval");
        record(model->blackoutShortcut(), "blackoutShortcut");
        record(model->blackoutShortcutAvailable(), "blackoutShortcutAvailable");
        record(model->isRecordingBlackoutShortcut(), "isRecordingBlackoutShortcut");
        record(model->errorMessage(), "errorMessage");
    }

    // Two displays, a started model, and a clean timeline and call logs.
    void startWithTwoDisplays()
    {
        connectTwo();
        makeModel();
        model->start();
        // Removes what starting produced, so a test sees the effects of its own actions alone.
        clearLogs();
    }

    void clearLogs()
    {
        timeline.entries.clear();
        sim.powerManager().clearCalls();
        sim.hotKeyEventManager().clearCalls();
    }

    // Leaves the log empty, so the next call returns just the entries added since this one.
    std::vector<std::string> takeTimeline() { return std::exchange(timeline.entries, {}); }

    // Asks the simulator what is registered, independently of what the model publishes about its
    // shortcuts.
    [[nodiscard]] bool restoreKeyHeld()
    {
        return sim.hotKeyEventManager().isRegistered(keycode::escape, modifier::cmdKey);
    }
    [[nodiscard]] bool backupKeyHeld()
    {
        return sim.hotKeyEventManager().isRegistered(keycode::n, controlOptionCommand);
    }
    [[nodiscard]] bool shortcutHeld(const BlackoutShortcut& shortcut)
    {
        return sim.hotKeyEventManager().isRegistered(shortcut.keyCode(), shortcut.modifiers());
    }

    // The displays whose screen carries a cover right now, told apart by frame.
    [[nodiscard]] DisplaySet coveredDisplays()
    {
        DisplaySet covered;
        for (const auto serial : sim.windowServer().covers()) {
            const platform::Rect& frame = sim.windowServer().panel(serial).frame;
            for (const auto& [id, screenFrame] : frames) {
                // Compares frames for exact equality, so a cover has to take over its screen's
                // frame unchanged. One that matches no recorded frame is left out, and two covers
                // on the same display count once.
                if (screenFrame == frame) {
                    covered.insert(id);
                }
            }
        }
        return covered;
    }

    [[nodiscard]] std::string world()
    {
        // With one assertion held, Command-Escape registered and both displays covered this gives
        // "assertions 1, escape on, covers 1,2".
        return "assertions " + std::to_string(sim.powerManager().held().size()) + ", escape " +
               (restoreKeyHeld() ? "on" : "off") + ", covers " + describe(coveredDisplays());
    }

    // Works for a property whose type has a describe() overload. The name is captured by copy
    // because the handler outlives this call, and the subscription is kept for as long as the
    // fixture lives.
    template <class T> void record(const Observable<T>& property, const std::string& name)
    {
        subscriptions.push_back(property.subscribe(
            [this, name](const T& value) { timeline.add(name + ": " + describe(value)); }));
    }

    sim::SimPlatform sim;
    Timeline timeline;
    // Refers to both members above it, so it has to be declared after them and before the model
    // that uses it.
    LoggingPlatform desktop{sim, timeline};
    std::map<DisplayID, platform::Rect> frames;
    sim::SimWindowServer::ScreenKey builtInScreen = 0;
    sim::SimWindowServer::ScreenKey externalScreen = 0;
    ScriptedBuiltIn* builtIn = nullptr;
    ScriptedExternal* external = nullptr;
    std::shared_ptr<AppModel> model;
    // Declared last and so destroyed first, before the model they observe and the timeline their
    // handlers write to.
    std::vector<platform::Subscription> subscriptions;
};

} // namespace lumerest::testing
