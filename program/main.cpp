#include "Lumerest/AppModel.h"
#include "Lumerest/BuiltInBrightnessController.h"
#include "Lumerest/ControlService.h"
#include "Lumerest/ExternalBrightnessController.h"
#include "Lumerest/LumerestApp.h"
#include "Lumerest/MenuPopover.h"
#include "platform/freedesktop/ControlClient.h"
#include "platform/freedesktop/ControlInterface.h"
#include "platform/freedesktop/LinuxResources.h"
#include "platform/linux/LinuxBacklights.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxShell.h"
#include "platform/qt/PopupContent.h"
#include "program/Cli.h"
#include "program/ExitHook.h"
#include "program/GnomeExtensionInstall.h"
#include "program/InstanceLock.h"
#include "program/MessageEcho.h"
#include "program/Options.h"
#include "program/SignalPipe.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QSessionManager>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

using namespace lumerest;

namespace {

// The About window's short description.
constexpr const char* aboutText = "Gives your screens a rest without stopping your computer: black covers over "
                                  "chosen displays, kept awake meanwhile, and every screen back with its "
                                  "brightness at a key press.";

extern "C" void onBrokenPipe(int /*signalNumber*/)
{
}

// A second launch (the menu entry, or `lumerest` again when no icon can be seen) shows the
// running instance's popup, so the user always sees Lumerest.
int openRunningPopup(int argc, char** argv)
{
    const QCoreApplication app(argc, argv);
    freedesktop::ControlClient client(QDBusConnection::sessionBus());
    const freedesktop::ControlReply reply = client.openPopup();
    if (reply.outcome != freedesktop::ControlReply::Outcome::done) {
        std::cerr << "Lumerest is already running." << std::endl;
    }
    return 0;
}

int runApplication(int argc, char** argv, const program::Options& options)
{
    // A closed standard error (lumerest 2>&1 | head) must not end a blackout: writes to it just
    // fail. A handler rather than SIG_IGN, so that programs started from here get the default.
    struct sigaction brokenPipe {};
    brokenPipe.sa_handler = onBrokenPipe;
    sigemptyset(&brokenPipe.sa_mask);
    brokenPipe.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &brokenPipe, nullptr);

    // Before anything else is touched: a second instance leaves the first one alone.
    auto lock = program::InstanceLock::acquire(program::InstanceLock::defaultLocation());
    if (std::holds_alternative<program::InstanceLock::AlreadyHeld>(lock)) {
        return openRunningPopup(argc, argv);
    }
    if (const auto* problem = std::get_if<std::string>(&lock)) {
        std::cerr << *problem << std::endl;
        return 1;
    }

    // Qt ends the process when the display is missing; say why and fail instead. A start that
    // never ran leaves no lock file or folder behind.
    auto& held = std::get<program::InstanceLock>(lock);
    auto chosen = linuxdesktop::LinuxPlatform::chooseDisplay();
    if (const auto* problem = std::get_if<std::string>(&chosen)) {
        std::cerr << *problem << std::endl;
        held.withdraw();
        return 1;
    }
    const auto& choice = std::get<linuxdesktop::BackendChoice>(chosen);
    // The tray and popup on the toolkit's plugin for the same display server, unless the user chose.
    // Without Qt's Wayland plugin (qt6-wayland, only recommended) Qt would abort: where Xwayland
    // gives an X display, the tray and popup run there instead while the covers stay native.
    if (const char* asked = std::getenv("QT_QPA_PLATFORM"); asked == nullptr || *asked == '\0') {
        const char* display = std::getenv("DISPLAY");
        const bool xwayland = display != nullptr && *display != '\0';
        setenv("QT_QPA_PLATFORM",
               choice.backend == linuxdesktop::Backend::x11 ? "xcb"
               : xwayland                                   ? "wayland;xcb"
                                                            : "wayland",
               1);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("Lumerest");
    QApplication::setApplicationVersion(LUMEREST_VERSION);
    // There is no main window; closing a dialog must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    linuxdesktop::LinuxPlatform::Locations locations;
    if (options.hardwareRoot) {
        locations.drmFolder = *options.hardwareRoot / "sys/class/drm";
    }
    auto created = linuxdesktop::LinuxPlatform::create(choice, locations);
    if (const auto* problem = std::get_if<std::string>(&created)) {
        std::cerr << *problem << std::endl;
        held.withdraw();
        return 1;
    }
    auto& platform = *std::get<std::unique_ptr<linuxdesktop::LinuxPlatform>>(created);

    // The model and what hangs on it are made when launching has finished, before the menu
    // bar; the delegate then starts the model.
    // The DDC layer stays installed until everything that could reach the controllers is gone.
    std::optional<linuxdesktop::Backlights> backlights;
    std::optional<program::MessageEcho> echo;
    std::optional<ControlService> control;
    std::optional<freedesktop::ControlInterface> controlInterface;
    std::weak_ptr<AppModel> liveModel;
    const auto makeModel = [&] {
        // A display's connectors as the display server names them, with their EDIDs.
        auto hints = [&platform](std::uint32_t display) {
            std::vector<ddc::linuxlayer::ConnectorHint> result;
            for (auto& connector : platform.displayServer().connectorsOf(display)) {
                result.push_back({std::move(connector.name), std::move(connector.edid)});
            }
            return result;
        };
        backlights.emplace(linuxdesktop::makeLinuxBacklights(platform, options.hardwareRoot, std::move(hints),
                                                             QDBusConnection::systemBus()));
        auto model = AppModel::create(platform, std::move(backlights->builtIn), std::move(backlights->external));
        // A slow monitor holds only the transfer thread; what it found wrong comes back later.
        backlights->externalController->useTransfers(
            *backlights->transfers, [weak = std::weak_ptr<AppModel>(model)](platform::Notice notice) {
                if (const auto live = weak.lock()) {
                    live->reportLater(std::move(notice));
                }
            });
        backlights->externalController->setWithdraw(
            [weak = std::weak_ptr<AppModel>(model)](const platform::Notice& notice) {
                if (const auto live = weak.lock()) {
                    live->withdrawLater(notice);
                }
            });
        echo.emplace(*model, platform.mainLoop(), std::cerr);
        control.emplace(*model, platform.mainLoop(), platform.words(), [&platform](std::uint32_t display) {
            std::string names;
            for (const auto& connector : platform.displayServer().connectorsOf(display)) {
                names += (names.empty() ? "" : "+") + connector.name;
            }
            return names;
        });
        controlInterface.emplace(*control, QDBusConnection::sessionBus());
        if (const auto problem = controlInterface->publish()) {
            std::cerr << *problem << std::endl;
        }
        liveModel = model;
        return model;
    };

    freedesktop::LinuxResources resources;
    linuxdesktop::LinuxShell shell(
        {QStringLiteral(LUMEREST_VERSION),
         QString::fromUtf8(aboutText),
         qt::viewTreeContent([&platform] { return platform.displayServer().keyboardLayout(); }),
         // Opening the popup activates the application.
         [&platform] { platform.notificationCenter().post(platform::Notification::applicationBecameActive); },
         // The session bus and the X server say whether a tray runs.
         {},
         // On sway the popup, a new window, goes to the focused output, which Qt cannot tell.
         [wayland = choice.backend == linuxdesktop::Backend::wayland] {
             return wayland ? QString::fromStdString(linuxdesktop::swayNewWindowOutput()) : QString();
         }});
    auto popoverServices = MenuPopover::Services::of(platform, resources, shell.application());
    // The popup's height limit: the screen it opens on, in the popup's own measure, not the X
    // server's device pixels.
    popoverServices.mainScreenVisibleFrame = [&shell] { return shell.popupVisibleFrame(); };
    AppDelegate delegate(platform, shell, makeModel, AppDelegate::menuPopoverContent(popoverServices));
    // Covers a shell extension drew went away behind our back: nothing covers the displays any
    // more, so every one comes back, and the user hears why.
    platform.displayServer().setCoversLostHandler([&](const std::string& why) {
        if (const auto model = liveModel.lock()) {
            model->restoreAll();
        }
        std::cerr << why << std::endl;
        shell.desktopNotifications().show("Lumerest", why);
    });

    // Every way out runs the model's shut-down once, after the tray, the popup and the control
    // interface have let go of it: covers off, backlights back, hot keys and assertions released.
    const auto shutdown = [&] {
        if (!delegate.hasTerminated()) {
            controlInterface.reset();
            delegate.applicationWillTerminate();
            // The monitors' levels go back before the process ends, not in a turn that never comes.
            if (backlights && backlights->externalController != nullptr) {
                if (const auto message = backlights->externalController->finish()) {
                    std::cerr << message->text << std::endl;
                }
            }
        }
    };
    int exitStatus = 0;
    program::SignalPipe signalPipe({SIGINT, SIGTERM, SIGHUP}, [&](int) {
        shutdown();
        QApplication::quit();
    });
    // Once the display server is gone its display list is empty, so the model's restoration
    // finds no display to put a level back on: the pending levels go back through sysfs, logind
    // and i2c alone first. Once per run, whichever way the end comes.
    bool putBackWithoutDisplayServer = false;
    const auto restoreWithoutDisplayServer = [&] {
        if (putBackWithoutDisplayServer || !backlights) {
            return;
        }
        putBackWithoutDisplayServer = true;
        if (const auto report = linuxdesktop::restoreWithoutDisplayServer(*backlights, platform.words())) {
            std::cerr << *report << std::endl;
        }
    };
    // Who ends the process: the main thread returning from here, or a thread of the toolkit that
    // called exit() and now waits in the exit hook for the main thread's restoration. Two
    // threads inside exit() at once is undefined, so whichever comes second leaves it to the other.
    enum class Ending { notYet, byMainThread, byOtherThread };
    std::atomic<Ending> ending = Ending::notYet;
    const auto endNowIfAnotherThreadIsEnding = [&] {
        if (ending.load() == Ending::byOtherThread) {
            std::cerr.flush();
            std::fflush(nullptr);
            std::_Exit(program::displayServerGoneStatus);
        }
    };
    bool toldDisplayGone = false;
    const auto displayServerGone = [&](const char* how) {
        if (!toldDisplayGone) {
            toldDisplayGone = true;
            std::cerr << how << std::endl;
        }
        exitStatus = program::displayServerGoneStatus;
        restoreWithoutDisplayServer();
        // The toolkit's connection is broken as well and its thread is already ending the
        // process: with the levels back and saved there is nothing left the display would allow.
        endNowIfAnotherThreadIsEnding();
        shutdown();
        QApplication::quit();
    };
    const std::string lostConnection =
        "Lumerest lost its connection to the " + platform.displayServer().name() + " display.";
    const std::string endedByToolkit = "Lumerest is being ended by its toolkit, most likely because the " +
                                       platform.displayServer().name() + " display went away.";
    platform.displayServer().setConnectionLostHandler([&] { displayServerGone(lostConnection.c_str()); });
    // Quit from the settings menu leaves the loop; the session's end asks for its data first.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, shutdown);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&](QSessionManager&) { shutdown(); });

    delegate.applicationDidFinishLaunching();
    // The toolkit ends the process with exit(1) when its display connection breaks, often before
    // the handler above has had its turn. Qt's X11 plugin does it on the main thread: then the
    // levels go back from exit() itself. Qt's Wayland plugin does it from its reader thread: that
    // thread waits here while the main thread puts the levels back in a turn of its loop and
    // ends the process. Made after the model, so it runs before the toolkit's static parts are
    // torn down.
    const program::ExitHook exitHook(
        [&] {
            if (!putBackWithoutDisplayServer && !delegate.hasTerminated() && !toldDisplayGone) {
                std::cerr << endedByToolkit << std::endl;
            }
            restoreWithoutDisplayServer();
            // The status says why, rather than the toolkit's 1.
            std::cerr.flush();
            std::fflush(nullptr);
            std::_Exit(program::displayServerGoneStatus);
        },
        [&] {
            Ending expected = Ending::notYet;
            if (ending.compare_exchange_strong(expected, Ending::byOtherThread)) {
                platform.mainLoop().post([&] { displayServerGone(endedByToolkit.c_str()); });
                // Bounded, so that a main thread stuck elsewhere still lets the process end.
                std::this_thread::sleep_for(program::restoreBeforeToolkitExit);
                return;
            }
            // The main thread is returning from main and ends the process itself.
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(1));
            }
        });
    if (controlInterface) {
        controlInterface->setOpenPopup([&delegate] {
            if (MenuBarController* menuBar = delegate.menuBar();
                menuBar != nullptr && !menuBar->popover().isShown()) {
                menuBar->togglePopover();
            }
        });
    }
    const int loopStatus = QApplication::exec();
    endNowIfAnotherThreadIsEnding();
    shutdown();
    if (echo) {
        echo->check();
    }
    platform.displayServer().flush();
    Ending expected = Ending::notYet;
    if (!ending.compare_exchange_strong(expected, Ending::byMainThread)) {
        endNowIfAnotherThreadIsEnding();
    }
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
    case program::Options::Action::installGnomeExtension:
        return program::installGnomeExtension(program::extensionInstallHere(), std::cout, std::cerr);
    case program::Options::Action::run: break;
    }
    return runApplication(argc, argv, options);
}
