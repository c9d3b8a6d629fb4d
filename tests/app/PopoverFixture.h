#pragma once

// The popover on the simulated desktop with the real model: screens by name, the resources, the
// application shell, and `beforeBlackout` written to the model's timeline, so that its place
// among the model's changes shows.

#include "Lumerest/MenuPopover.h"
#include "platform/ViewTreeQuery.h"
#include "platform/sim/SimApplication.h"
#include "platform/sim/SimKeyboard.h"
#include "platform/sim/SimResources.h"
#include "tests/app/ModelFixture.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace lumerest::testing {

namespace q = view::query;

class PopoverTest : public ModelTest {
protected:
    // A screen named `name`; its visible frame is its whole frame unless given.
    sim::SimWindowServer::ScreenKey connectNamed(DisplayID id, const std::string& name,
                                                 bool isBuiltIn = false,
                                                 std::optional<platform::Rect> visibleFrame = std::nullopt)
    {
        const platform::Rect frame{static_cast<double>(id) * 2000.0, 0, 1920, 1080};
        frames[id] = frame;
        return sim.windowServer().connectScreen({id, name, frame, isBuiltIn, visibleFrame});
    }

    // The model started on what is connected, and the popover on it.
    void open()
    {
        makeModel();
        model->start();
        popover = std::make_unique<MenuPopover>(
            model, [this] { timeline.add("beforeBlackout"); },
            MenuPopover::Services::of(desktop, resources, application));
        clearLogs();
    }

    void openWithTwoDisplays()
    {
        connectTwo();
        open();
    }

    [[nodiscard]] view::Element tree() const { return popover->body(); }

    // The timeline entries without the desktop state, only the given kinds ("beforeBlackout",
    // "session").
    std::vector<std::string> take(const std::vector<std::string>& kinds)
    {
        std::vector<std::string> kept;
        for (const auto& entry : takeTimeline()) {
            const std::string what = entry.substr(0, entry.find(" | "));
            const std::string kind = what.substr(0, what.find(':'));
            if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) {
                kept.push_back(what);
            }
        }
        return kept;
    }

    sim::SimResources resources;
    sim::SimApplication application;
    std::unique_ptr<MenuPopover> popover;
};

} // namespace lumerest::testing
