#include "Lumerest/AppModel.h"
#include "Lumerest/BuiltInBrightnessController.h"
#include "Lumerest/ControlService.h"
#include "Lumerest/ExternalBrightnessController.h"
#include "platform/linux/ControlInterface.h"
#include "platform/linux/LinuxPlatform.h"
#include "program/Cli.h"
#include "program/InstanceLock.h"
#include "program/MessageEcho.h"
#include "program/NoBacklightServices.h"
#include "program/Options.h"
#include "program/SignalPipe.h"

#include <QApplication>
#include <QDBusConnection>

#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

using namespace lumerest;

namespace {

int runApplication(int argc, char** argv)
{
    // Before anything else is touched: a second instance leaves the first one alone.
    auto lock = program::InstanceLock::acquire(program::InstanceLock::defaultLocation());
    if (std::holds_alternative<program::InstanceLock::AlreadyHeld>(lock)) {
        std::cerr << "Lumerest is already running." << std::endl;
        return 0;
    }
    if (const auto* problem = std::get_if<std::string>(&lock)) {
        std::cerr << *problem << std::endl;
        return 1;
    }

    // Qt ends the process when the display is missing; say why and fail instead.
    if (const auto problem = linuxdesktop::XcbConnection::checkDisplay(nullptr)) {
        std::cerr << *problem << std::endl;
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumerest");
    QApplication::setApplicationVersion(LUMEREST_VERSION);
    // There is no main window; closing a dialog must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    auto created = linuxdesktop::LinuxPlatform::create(nullptr, {});
    if (const auto* problem = std::get_if<std::string>(&created)) {
        std::cerr << *problem << std::endl;
        return 1;
    }
    auto& platform = *std::get<std::unique_ptr<linuxdesktop::LinuxPlatform>>(created);
    if (const auto problem = platform.userDefaults().loadProblem()) {
        std::cerr << *problem << std::endl;
    }

    auto model = AppModel::create(
        platform,
        std::make_unique<BuiltInBrightnessController>(platform.userDefaults(), platform.windowServer(),
                                                      std::make_unique<program::NoBacklightServices>(),
                                                      platform.words()),
        std::make_unique<ExternalBrightnessController>(platform.userDefaults(), platform.windowServer()));
    program::MessageEcho echo(*model, platform.mainLoop(), std::cerr);

    ControlService control(*model, platform.mainLoop(), platform.words());
    linuxdesktop::ControlInterface controlInterface(control, QDBusConnection::sessionBus());
    if (const auto problem = controlInterface.publish()) {
        std::cerr << *problem << std::endl;
    }

    // Every way out runs the model's shut-down once: covers off, backlights back, hot keys and
    // assertions released.
    bool shutDown = false;
    const auto shutdown = [&] {
        if (!shutDown) {
            shutDown = true;
            model->shutdown();
        }
    };
    int exitStatus = 0;
    program::SignalPipe signalPipe({SIGINT, SIGTERM, SIGHUP}, [&](int) {
        shutdown();
        QApplication::quit();
    });
    platform.x11().setConnectionLostHandler([&] {
        std::cerr << "Lumerest lost its connection to the X display." << std::endl;
        exitStatus = 1;
        shutdown();
        QApplication::quit();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, shutdown);

    model->start();
    const int loopStatus = QApplication::exec();
    shutdown();
    echo.check();
    platform.x11().flush();
    return exitStatus != 0 ? exitStatus : loopStatus;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const program::Options options = program::parseOptions(arguments);
    switch (options.action) {
    case program::Options::Action::help: std::cout << program::helpText(); return 0;
    case program::Options::Action::version: std::cout << program::versionText(); return 0;
    case program::Options::Action::invalid: std::cerr << options.problem << std::endl; return options.usageError;
    case program::Options::Action::control:
        return program::runControlCommand(options.controlArguments, std::cout, std::cerr);
    case program::Options::Action::run: break;
    }
    return runApplication(argc, argv);
}
