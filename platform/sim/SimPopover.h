#pragma once

#include "platform/Popover.h"
#include "platform/sim/SimShellLog.h"

#include <cstddef>
#include <functional>

namespace lumerest::sim {

// A popover that records how it was set up, opens and closes on request, and closes like a
// transient one on a simulated click outside.
class SimPopover final : public platform::Popover {
public:
    explicit SimPopover(SimShellLog& log) : log_(log) {}

    void setBehavior(platform::PopoverBehavior behavior) override { behavior_ = behavior; }
    void setAnimates(bool animates) override { animates_ = animates; }
    void setDidClose(std::function<void()> didClose) override { didClose_ = std::move(didClose); }
    void setContent(std::function<view::Element()> body) override;
    void contentDidChange() override;
    void show(platform::StatusItemButton& button, platform::RectEdge edge) override;
    void performClose() override;
    void close() override;
    [[nodiscard]] bool isShown() const override { return shown_; }

    // --- control surface for tests ---

    // A click anywhere outside the popover: closes it when it is transient.
    void clickOutside();
    [[nodiscard]] platform::PopoverBehavior behavior() const { return behavior_; }
    [[nodiscard]] bool animates() const { return animates_; }
    [[nodiscard]] bool hasContent() const { return static_cast<bool>(body_); }
    [[nodiscard]] bool hasDidClose() const { return static_cast<bool>(didClose_); }
    // The content's body, to build the tree the popover would show.
    [[nodiscard]] const std::function<view::Element()>& body() const { return body_; }
    [[nodiscard]] std::size_t contentChanges() const { return contentChanges_; }
    // Where it was last opened from.
    [[nodiscard]] const platform::StatusItemButton* shownFrom() const { return shownFrom_; }
    [[nodiscard]] platform::RectEdge shownEdge() const { return shownEdge_; }

private:
    void closeAs(const char* how);

    SimShellLog& log_;
    platform::PopoverBehavior behavior_ = platform::PopoverBehavior::applicationDefined;
    bool animates_ = true;
    std::function<void()> didClose_;
    std::function<view::Element()> body_;
    std::size_t contentChanges_ = 0;
    bool shown_ = false;
    const platform::StatusItemButton* shownFrom_ = nullptr;
    platform::RectEdge shownEdge_ = platform::RectEdge::minY;
};

} // namespace lumerest::sim
