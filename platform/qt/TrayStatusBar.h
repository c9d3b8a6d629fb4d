#pragma once

#include "platform/StatusBar.h"

#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumerest::qt {

// A status item button over QSystemTrayIcon: a StatusNotifierItem where the desktop has a host
// for them, the XEmbed system tray otherwise. The image is painted for the tray's pixel ratio
// in the palette's window-text colour, and painted again when the palette changes.
class TrayStatusItemButton final : public QObject, public platform::StatusItemButton {
    Q_OBJECT

public:
    // How long after a change of image the icon is painted again: about two frames.
    static constexpr std::chrono::milliseconds repaintDelay{40};

    // `withIcon` false: Qt's icon is made only by makeIcon(), once the desktop has a tray host.
    // Qt chooses how to show an icon once, when the first one is made: made where no host
    // runs yet, it never reaches one that starts later on Wayland.
    explicit TrayStatusItemButton(bool withIcon = true);
    TrayStatusItemButton(const TrayStatusItemButton&) = delete;
    TrayStatusItemButton& operator=(const TrayStatusItemButton&) = delete;
    ~TrayStatusItemButton() override;

    void setImage(const platform::drawing::Image& image) override;
    void setToolTip(const std::string& toolTip) override;
    void setAction(std::function<void()> action) override { action_ = std::move(action); }
    // Qt turns the second press of two quick ones into a double click. It runs the action only
    // when this says so: the popup the first press opened has gone meanwhile (an action inside
    // it closed it), so the press is a new click and not the end of a double click.
    void setDoubleClickActs(std::function<bool()> acts) { doubleClickActs_ = std::move(acts); }
    [[nodiscard]] platform::Rect bounds() const override;

    // Where the icon is on the screen, in device-independent pixels; empty when the tray does
    // not say (a StatusNotifierItem host usually does not).
    [[nodiscard]] QRect globalGeometry() const;
    // Makes Qt's icon (with the image and tooltip set so far) and shows it; nothing when made.
    void makeIcon();
    [[nodiscard]] bool hasIcon() const { return tray_ != nullptr; }
    // Qt's icon; only while hasIcon().
    [[nodiscard]] QSystemTrayIcon& trayIcon() { return *tray_; }
    // Runs the action as a click on the icon would.
    void trigger();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void paintIcon();

    std::unique_ptr<QSystemTrayIcon> tray_;
    std::string toolTip_;
    std::function<void()> action_;
    std::function<bool()> doubleClickActs_;
    std::optional<platform::drawing::Image> image_;
    QTimer repaint_;
    bool showPending_ = false;
};

class TrayStatusItem final : public platform::StatusItem {
public:
    explicit TrayStatusItem(bool withIcon = true);
    [[nodiscard]] platform::StatusItemButton* button() override { return &button_; }
    [[nodiscard]] TrayStatusItemButton& trayButton() { return button_; }

private:
    TrayStatusItemButton button_;
};

// The desktop's system tray. Needs a QApplication.
class TrayStatusBar final : public platform::StatusBar {
public:
    // Shown at once; the tray shows it as soon as the desktop has a tray (Qt watches for one).
    [[nodiscard]] std::unique_ptr<platform::StatusItem> statusItem(double length) override;
    // Told of every item made, so the shell can open the popup where the desktop has no tray.
    void setItemMade(std::function<void(TrayStatusItemButton& button)> itemMade)
    {
        itemMade_ = std::move(itemMade);
    }
    // Asked when an item is made: true makes it without Qt's icon for now (see
    // TrayStatusItemButton::makeIcon).
    void setIconWaits(std::function<bool()> iconWaits) { iconWaits_ = std::move(iconWaits); }

private:
    std::function<void(TrayStatusItemButton& button)> itemMade_;
    std::function<bool()> iconWaits_;
};

} // namespace lumerest::qt
