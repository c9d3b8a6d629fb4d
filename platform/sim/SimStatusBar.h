#pragma once

#include "platform/StatusBar.h"
#include "platform/sim/SimShellLog.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumerest::sim {

// A status item button that remembers what it shows and can be clicked.
class SimStatusItemButton final : public platform::StatusItemButton {
public:
    explicit SimStatusItemButton(SimShellLog& log) : log_(log) {}

    void setImage(const platform::drawing::Image& image) override;
    void setToolTip(const std::string& toolTip) override;
    void setAction(std::function<void()> action) override { action_ = std::move(action); }
    [[nodiscard]] platform::Rect bounds() const override { return bounds_; }

    // --- control surface for tests ---

    // A primary click: runs the action, if any.
    void click();
    [[nodiscard]] bool hasAction() const { return static_cast<bool>(action_); }
    [[nodiscard]] const std::optional<platform::drawing::Image>& image() const { return image_; }
    [[nodiscard]] const std::string& toolTip() const { return toolTip_; }
    [[nodiscard]] std::size_t imageChanges() const { return imageChanges_; }

private:
    SimShellLog& log_;
    std::function<void()> action_;
    std::optional<platform::drawing::Image> image_;
    std::string toolTip_;
    std::size_t imageChanges_ = 0;
    platform::Rect bounds_{0, 0, 24, 24};
};

class SimStatusBar;

// An item of the simulated bar; leaves the bar when destroyed.
class SimStatusItem final : public platform::StatusItem {
public:
    SimStatusItem(SimStatusBar& bar, SimShellLog& log, double length, bool hasButton);
    SimStatusItem(const SimStatusItem&) = delete;
    SimStatusItem& operator=(const SimStatusItem&) = delete;
    ~SimStatusItem() override;

    [[nodiscard]] platform::StatusItemButton* button() override { return button_.get(); }

    [[nodiscard]] double length() const { return length_; }
    [[nodiscard]] SimStatusItemButton* simButton() { return button_.get(); }

private:
    SimStatusBar& bar_;
    SimShellLog& log_;
    double length_;
    std::unique_ptr<SimStatusItemButton> button_;
};

// A status bar whose items tests can reach; items may be made without a button.
class SimStatusBar final : public platform::StatusBar {
public:
    explicit SimStatusBar(SimShellLog& log) : log_(log) {}

    [[nodiscard]] std::unique_ptr<platform::StatusItem> statusItem(double length) override;

    // --- control surface for tests ---

    // Whether items made from now on have a button (they do unless told otherwise).
    void setGivesButtons(bool givesButtons) { givesButtons_ = givesButtons; }
    // The items shown now, oldest first; the bar must outlive them.
    [[nodiscard]] const std::vector<SimStatusItem*>& items() const { return items_; }
    // The newest item shown, else null.
    [[nodiscard]] SimStatusItem* lastItem() const { return items_.empty() ? nullptr : items_.back(); }

private:
    friend class SimStatusItem;
    void forget(const SimStatusItem* item);

    SimShellLog& log_;
    bool givesButtons_ = true;
    std::vector<SimStatusItem*> items_;
};

} // namespace lumerest::sim
