#pragma once

#include "platform/Platform.h"
#include "platform/sim/SimHotKeyEventManager.h"
#include "platform/sim/SimLoginItemService.h"
#include "platform/sim/SimMainLoop.h"
#include "platform/sim/SimNotificationCenter.h"
#include "platform/sim/SimPowerManager.h"
#include "platform/sim/SimUserDefaults.h"
#include "platform/sim/SimWindowServer.h"

#include <optional>
#include <string>
#include <utility>

namespace lumerest::sim {

// A complete simulated desktop. Every facility is handed out with its control surface, and a
// change of the screens is announced like the system does: as a screen-parameters notification,
// delivered in a later turn of the main loop.
class SimPlatform final : public platform::Platform {
public:
    SimPlatform();
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;
    ~SimPlatform() override;

    [[nodiscard]] SimWindowServer& windowServer() override { return windowServer_; }
    [[nodiscard]] SimPowerManager& powerManager() override { return powerManager_; }
    [[nodiscard]] SimHotKeyEventManager& hotKeyEventManager() override { return hotKeys_; }
    [[nodiscard]] SimUserDefaults& userDefaults() override { return userDefaults_; }
    [[nodiscard]] SimLoginItemService& loginItems() override { return loginItems_; }
    [[nodiscard]] SimMainLoop& mainLoop() override { return mainLoop_; }
    [[nodiscard]] SimNotificationCenter& notificationCenter() override { return notifications_; }
    // A Mac's words unless a test chooses others.
    [[nodiscard]] const platform::PlatformWords& words() const override { return *words_; }
    // `words` must outlive the platform (the two built-in sets always do).
    void setWords(const platform::PlatformWords& words) { words_ = &words; }
    [[nodiscard]] std::optional<platform::Notice> limitation() const override { return limitation_; }
    // What the simulated desktop says it cannot do, from now on.
    void setLimitation(std::optional<std::string> limitation,
                       platform::NoticeKind kind = platform::NoticeKind::desktopLimitation)
    {
        limitation_.reset();
        if (limitation) {
            limitation_.emplace(std::move(*limitation), kind);
        }
    }

    [[nodiscard]] std::optional<std::string> fullBlackoutRefusal() const override
    {
        return fullBlackoutRefusal_;
    }
    // Why the simulated desktop refuses a blackout of every display, from now on.
    void setFullBlackoutRefusal(std::optional<std::string> why) { fullBlackoutRefusal_ = std::move(why); }

private:
    // The main loop first: the notification center posts to it.
    SimMainLoop mainLoop_;
    SimNotificationCenter notifications_{mainLoop_};
    SimWindowServer windowServer_;
    SimPowerManager powerManager_;
    SimHotKeyEventManager hotKeys_;
    SimUserDefaults userDefaults_;
    SimLoginItemService loginItems_;
    const platform::PlatformWords* words_ = &platform::PlatformWords::mac();
    std::optional<platform::Notice> limitation_;
    std::optional<std::string> fullBlackoutRefusal_;
};

} // namespace lumerest::sim
