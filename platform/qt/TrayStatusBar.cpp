#include "platform/qt/TrayStatusBar.h"

#include "platform/qt/DrawingPainter.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QString>

namespace lumerest::qt {

TrayStatusItemButton::TrayStatusItemButton(bool withIcon)
{
    if (withIcon) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        connect(tray_.get(), &QSystemTrayIcon::activated, this, &TrayStatusItemButton::onActivated);
    }
    repaint_.setSingleShot(true);
    repaint_.setInterval(repaintDelay);
    connect(&repaint_, &QTimer::timeout, this, &TrayStatusItemButton::paintIcon);
    // Palette and screen changes (light to dark, another pixel ratio) need a new painting.
    qApp->installEventFilter(this);
}

TrayStatusItemButton::~TrayStatusItemButton()
{
    if (tray_) {
        tray_->hide();
    }
}

void TrayStatusItemButton::makeIcon()
{
    if (tray_) {
        return;
    }
    tray_ = std::make_unique<QSystemTrayIcon>();
    connect(tray_.get(), &QSystemTrayIcon::activated, this, &TrayStatusItemButton::onActivated);
    tray_->setToolTip(QString::fromStdString(toolTip_));
    paintIcon();
    if (image_) {
        tray_->show();
    }
}

void TrayStatusItemButton::setImage(const platform::drawing::Image& image)
{
    image_ = image;
    if (!tray_) {
        return; // painted when the icon is made
    }
    if (!tray_->isVisible() && !showPending_) {
        // The first image is painted at once, but docking the icon with the tray host takes
        // a while: it happens in a later turn, so start-up reaches its hot keys first.
        paintIcon();
        showPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                showPending_ = false;
                tray_->show();
            },
            Qt::QueuedConnection);
        return;
    }
    // Painted a little later, once for every change meanwhile. A blackout changes the image
    // before its covers go up; painted at once, or in the next turn, the icon and the tray
    // host's redraw of it keep the display server busy while it puts the covers on screen
    // (0.4 to 0.8 ms later black in the benchmark). A restore likewise.
    if (!repaint_.isActive()) {
        repaint_.start();
    }
}

void TrayStatusItemButton::setToolTip(const std::string& toolTip)
{
    toolTip_ = toolTip;
    if (tray_) {
        tray_->setToolTip(QString::fromStdString(toolTip));
    }
}

platform::Rect TrayStatusItemButton::bounds() const
{
    const QRect geometry = globalGeometry();
    return {0, 0, static_cast<double>(geometry.width()), static_cast<double>(geometry.height())};
}

QRect TrayStatusItemButton::globalGeometry() const
{
    return tray_ ? tray_->geometry() : QRect();
}

bool TrayStatusItemButton::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange)) {
        paintIcon();
    }
    return QObject::eventFilter(watched, event);
}

void TrayStatusItemButton::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A primary click; a double click arrives after its first click already toggled.
    const bool acts = reason == QSystemTrayIcon::Trigger ||
                      (reason == QSystemTrayIcon::DoubleClick && doubleClickActs_ && doubleClickActs_());
    if (!acts) {
        return;
    }
    if (const auto action = action_) {
        action();
    }
}

void TrayStatusItemButton::trigger()
{
    if (const auto action = action_) {
        action();
    }
}

void TrayStatusItemButton::paintIcon()
{
    if (!image_ || !tray_) {
        return;
    }
    const QColor ink = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    tray_->setIcon(DrawingPainter::icon(*image_, qApp->devicePixelRatio(), ink));
}

TrayStatusItem::TrayStatusItem(bool withIcon) : button_(withIcon) {}

std::unique_ptr<platform::StatusItem> TrayStatusBar::statusItem(double /*length*/)
{
    // The tray decides the icon's size: a square slot as tall as the panel.
    auto item = std::make_unique<TrayStatusItem>(!(iconWaits_ && iconWaits_()));
    if (const auto itemMade = itemMade_) {
        itemMade(item->trayButton());
    }
    return item;
}

} // namespace lumerest::qt
