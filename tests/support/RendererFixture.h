#pragma once

// Qt on its offscreen platform (no X server), light and dark palettes, and a popover scene: a
// simulated desktop with a started model and the real popover content, ready to render.

#include "Lumerest/AppModel.h"
#include "Lumerest/MenuPopover.h"
#include "platform/qt/ViewTreeWidget.h"
#include "platform/sim/SimApplication.h"
#include "platform/sim/SimPlatform.h"
#include "platform/sim/SimResources.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPalette>

#include <functional>
#include <memory>
#include <string>

namespace lumerest::testing {

// One QApplication for the whole process, on the offscreen platform so that no test reaches a
// real display; `offscreen` false takes the platform from the environment (a private X server).
// Ended by endQtApp() before the process exits: Qt must not be torn down by exit handlers.
inline std::unique_ptr<QApplication>& qtAppSlot()
{
    static std::unique_ptr<QApplication> app;
    return app;
}

inline QApplication& qtApp(bool offscreen = true)
{
    static int argc = 1;
    static char name[] = "lumerest-renderer";
    static char* argv[] = {name, nullptr};
    auto& app = qtAppSlot();
    if (!app) {
        if (offscreen) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app = std::make_unique<QApplication>(argc, argv);
    }
    return *app;
}

inline void endQtApp()
{
    qtAppSlot().reset();
}

inline QPalette lightPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xEC, 0xEC, 0xEC));
    p.setColor(QPalette::WindowText, QColor(0x1D, 0x1D, 0x1F));
    p.setColor(QPalette::Base, QColor(Qt::white));
    p.setColor(QPalette::Text, QColor(0x1D, 0x1D, 0x1F));
    p.setColor(QPalette::Button, QColor(0xF6, 0xF6, 0xF6));
    p.setColor(QPalette::ButtonText, QColor(0x1D, 0x1D, 0x1F));
    p.setColor(QPalette::Highlight, QColor(0x00, 0x7A, 0xFF));
    p.setColor(QPalette::HighlightedText, QColor(Qt::white));
    return p;
}

inline QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2D));
    p.setColor(QPalette::WindowText, QColor(0xF2, 0xF2, 0xF7));
    p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x1E));
    p.setColor(QPalette::Text, QColor(0xF2, 0xF2, 0xF7));
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::ButtonText, QColor(0xF2, 0xF2, 0xF7));
    p.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
    p.setColor(QPalette::HighlightedText, QColor(Qt::white));
    return p;
}

// Turns the Qt loop until `done` holds or a second has passed (layout and height reports are
// delivered in later turns).
inline bool spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

inline void spin(int turns = 5)
{
    for (int i = 0; i < turns; ++i) {
        QCoreApplication::processEvents();
    }
}

// Backlights that always succeed: the scene is about what the popover shows.
class QuietBuiltIn final : public BuiltInBrightnessControlling {
public:
    Message apply(const DisplaySet& /*displays*/) override { return std::nullopt; }
    Message restore() override { return std::nullopt; }
};

class QuietExternal final : public ExternalBrightnessControlling {
public:
    Message apply(const DisplaySet& /*displays*/) override { return std::nullopt; }
};

// A started model with `displays` screens (the first built in, the others Dell monitors) and
// the real popover content rendered into a ViewTreeWidget, rebuilt when the popover asks.
class PopoverScene {
public:
    // `words`: the desktop's words (a Mac's words when null); `mascot`: the header
    // picture's file, none when empty.
    explicit PopoverScene(int displays, double visibleHeight = 900, const platform::PlatformWords* words = nullptr,
                          const std::string& mascot = {})
    {
        if (words != nullptr) {
            sim.setWords(*words);
        }
        if (!mascot.empty()) {
            resources.place("mascot", "png", mascot);
        }
        for (int i = 0; i < displays; ++i) {
            const auto id = static_cast<DisplayID>(i + 1);
            const platform::Rect frame{i * 2000.0, 0, 1920, 1080};
            sim.windowServer().connectScreen({id, i == 0 ? "Built-in Retina Display" : "DELL U2720Q " + std::to_string(i),
                                              frame, i == 0, platform::Rect{frame.x, frame.y, 1920, visibleHeight}});
        }
        model = AppModel::create(sim, std::make_unique<QuietBuiltIn>(), std::make_unique<QuietExternal>());
        model->start();
        sim.mainLoop().runPending();
        MenuPopover::Services services{sim.words(), resources, application, sim.mainLoop(),
                                       [visibleHeight] {
                                           return std::optional<platform::Rect>(platform::Rect{0, 0, 1920, visibleHeight});
                                       },
                                       [] {}};
        popover = std::make_unique<MenuPopover>(model, [] {}, services);
        rebuilds = popover->subscribeToRebuilds([this] { render(); });
        render();
    }

    void render() { widget.setRoot(popover->body()); }

    // Lets the simulated loop and Qt's loop run until neither has work left.
    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            spin(3);
            sim.mainLoop().runPending();
        }
    }

    sim::SimPlatform sim;
    sim::SimResources resources;
    sim::SimApplication application;
    std::shared_ptr<AppModel> model;
    std::unique_ptr<MenuPopover> popover;
    platform::Subscription rebuilds;
    qt::ViewTreeWidget widget;
};

} // namespace lumerest::testing
