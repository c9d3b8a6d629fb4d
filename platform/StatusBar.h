#pragma once

#include "platform/Drawing.h"
#include "platform/Geometry.h"

#include <functional>
#include <memory>
#include <string>

namespace lumerest::platform {

// The clickable part of a status item.
class StatusItemButton {
public:
    StatusItemButton() = default;
    StatusItemButton(const StatusItemButton&) = delete;
    StatusItemButton& operator=(const StatusItemButton&) = delete;
    virtual ~StatusItemButton() = default;

    // Shows `image`, drawn at the status bar's own scale (and colour, for a template image).
    virtual void setImage(const drawing::Image& image) = 0;
    // The text shown while the pointer rests on the button.
    virtual void setToolTip(const std::string& toolTip) = 0;
    // Runs `action` on every primary click, on the main loop; an empty action does nothing.
    virtual void setAction(std::function<void()> action) = 0;
    // The button's own rectangle (origin 0, 0).
    [[nodiscard]] virtual Rect bounds() const = 0;
};

// One item in the status bar; removed from the bar when destroyed.
class StatusItem {
public:
    StatusItem() = default;
    StatusItem(const StatusItem&) = delete;
    StatusItem& operator=(const StatusItem&) = delete;
    virtual ~StatusItem() = default;

    // The item's button; null where the status bar gives the item none.
    [[nodiscard]] virtual StatusItemButton* button() = 0;
};

// The desktop's status bar (menu bar extras, system tray).
class StatusBar {
public:
    // An item exactly as wide as the bar is tall.
    static constexpr double squareLength = -2.0;

    StatusBar() = default;
    StatusBar(const StatusBar&) = delete;
    StatusBar& operator=(const StatusBar&) = delete;
    virtual ~StatusBar() = default;

    // A new item of `length` points (or squareLength), shown until it is destroyed.
    [[nodiscard]] virtual std::unique_ptr<StatusItem> statusItem(double length) = 0;
};

} // namespace lumerest::platform
