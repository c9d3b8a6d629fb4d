/*
 * Keeps status items and their buttons in memory and writes what happens to them into one shared
 * log. The bar gives ownership of an item to the caller and keeps a plain pointer, which the
 * item's destructor takes back out.
 */
#include "platform/sim/SimStatusBar.h"

#include <algorithm>
#include <string>

namespace lumerest::sim {

namespace {

const char* moodName(const platform::drawing::Image& image)
{
    return image.isTemplate ? "template" : "plain";
}

} // namespace

void SimStatusItemButton::setImage(const platform::drawing::Image& image)
{
    image_ = image;
    ++imageChanges_;
    log_.note(std::string("button.setImage ") + moodName(image));
}

void SimStatusItemButton::setToolTip(const std::string& toolTip)
{
    toolTip_ = toolTip;
    log_.note("button.setToolTip " + toolTip);
}

void SimStatusItemButton::click()
{
    // Logged before the action runs, so entries the action writes come after the click.
    log_.note("button.click");
    // A copy: the action may replace itself.
    if (const auto action = action_) {
        action();
    }
}

SimStatusItem::SimStatusItem(SimStatusBar& bar, SimShellLog& log, double length, bool hasButton)
    : bar_(bar), log_(log), length_(length),
      button_(hasButton ? std::make_unique<SimStatusItemButton>(log) : nullptr)
{
}

SimStatusItem::~SimStatusItem()
{
    log_.note("statusItem.removed");
    bar_.forget(this);
}

std::unique_ptr<platform::StatusItem> SimStatusBar::statusItem(double length)
{
    // std::to_string prints a double with six decimals, so a length of 24 is logged as
    // "24.000000".
    log_.note("statusBar.statusItem " + std::to_string(length));
    auto item = std::make_unique<SimStatusItem>(*this, log_, length, givesButtons_);
    items_.push_back(item.get());
    return item;
}

void SimStatusBar::forget(const SimStatusItem* item)
{
    items_.erase(std::remove(items_.begin(), items_.end(), item), items_.end());
}

} // namespace lumerest::sim
