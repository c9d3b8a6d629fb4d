// A stand-in for the running instance: the model on the simulated desktop, served on the
// session bus of DBUS_SESSION_BUS_ADDRESS. Prints "ready" once the name is taken.
//   --displays N          connect N screens (0..2; default 2: a built-in panel and a DELL)
//   --backup-key-taken    another program holds the backup restore hot key

#include "Lumerest/AppModel.h"
#include "Lumerest/ControlService.h"
#include "platform/freedesktop/ControlInterface.h"
#include "platform/sim/SimPlatform.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

using namespace lumerest;

class QuietBuiltIn final : public BuiltInBrightnessControlling {
public:
    Message apply(const DisplaySet&) override { return std::nullopt; }
    Message restore() override { return std::nullopt; }
};

class QuietExternal final : public ExternalBrightnessControlling {
public:
    Message apply(const DisplaySet&) override { return std::nullopt; }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int displays = 2;
    bool backupKeyTaken = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--displays") == 0 && i + 1 < argc) {
            displays = std::stoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--backup-key-taken") == 0) {
            backupKeyTaken = true;
        }
    }

    sim::SimPlatform desktop;
    desktop.setWords(platform::PlatformWords::linuxDesktop());
    if (displays >= 1) {
        desktop.windowServer().connectScreen({1, "Built-in Display", {0, 0, 1920, 1080}, true, std::nullopt});
    }
    if (displays >= 2) {
        desktop.windowServer().connectScreen({2, "DELL U2720Q", {1920, 0, 2560, 1440}, false, std::nullopt});
    }
    if (displays >= 3) {
        // A second monitor of the same model: only the identifier and the connector tell them apart.
        desktop.windowServer().connectScreen({3, "DELL U2720Q", {4480, 0, 2560, 1440}, false, std::nullopt});
    }
    if (backupKeyTaken) {
        desktop.hotKeyEventManager().holdElsewhere(keycode::n, modifier::controlKey | modifier::optionKey |
                                                                   modifier::cmdKey);
    }
    auto model = AppModel::create(desktop, std::make_unique<QuietBuiltIn>(), std::make_unique<QuietExternal>());
    ControlService service(*model, desktop.mainLoop(), desktop.words(),
                           [](std::uint32_t id) { return id == 1 ? "eDP-1" : "DP-" + std::to_string(id - 1); });
    model->start();
    desktop.mainLoop().runPending();

    freedesktop::ControlInterface control(service, QDBusConnection::sessionBus());
    if (const auto problem = control.publish()) {
        std::cerr << *problem << '\n';
        return 3;
    }
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&desktop] { desktop.mainLoop().runPending(); });
    pump.start(5);
    std::cout << "ready" << std::endl;
    return QCoreApplication::exec();
}
