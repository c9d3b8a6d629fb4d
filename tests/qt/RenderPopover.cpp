// Renders the real popover content on a simulated desktop to PNG files, in a light and a dark
// palette, for screenshots and visual checks without a display:
//   lumerest-render-popover OUT_DIR [--displays N] [--hidden K] [--help] [--error]
//                                   [--recording] [--mac-words]
// writes OUT_DIR/popover-light.png and OUT_DIR/popover-dark.png.
//   lumerest-render-popover --show [--displays N]
// instead shows the popover in a window on the display of the environment (a private X server
// of a test) until stdin closes, with the simulated desktop running, so that assistive
// technologies can read and press it.

#include "platform/PlatformWords.h"
#include "tests/support/RendererFixture.h"

#include <QDir>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>
#include <QPixmap>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace lumerest;
using namespace lumerest::testing;

namespace {

struct Options {
    std::string out;
    int displays = 3;
    int hidden = 0;
    bool help = false;
    bool recording = false;
    bool macWords = false;
    bool error = false;
    bool show = false;
};

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--displays" || arg == "--hidden") {
            const char* v = value();
            if (v == nullptr) {
                return false;
            }
            (arg == "--displays" ? options.displays : options.hidden) = std::atoi(v);
        } else if (arg == "--error") {
            options.error = true;
        } else if (arg == "--help") {
            options.help = true;
        } else if (arg == "--recording") {
            options.recording = true;
        } else if (arg == "--show") {
            options.show = true;
        } else if (arg == "--mac-words") {
            options.macWords = true;
        } else if (options.out.empty() && !arg.starts_with("--")) {
            options.out = arg;
        } else {
            return false;
        }
    }
    return (options.show || !options.out.empty()) && options.displays >= 0 && options.hidden >= 0;
}

bool render(const Options& options, const QPalette& palette, const QString& file)
{
    PopoverScene scene(options.displays, 900,
                       options.macWords ? &platform::PlatformWords::mac() : &platform::PlatformWords::linuxDesktop(),
                       LUMEREST_SOURCE_DIR "/resources/mascot.png");
    if (options.error) {
        // A keep-awake request the power manager refuses leaves the error message to show.
        scene.sim.powerManager().failNextCreation(platform::powerStatus::error);
        scene.model->setKeepsAwake(true);
    }
    for (int i = 0; i < options.hidden && i < options.displays; ++i) {
        scene.model->toggleDisplay(static_cast<DisplayID>(i + 1));
    }
    if (options.help) {
        scene.popover->toggleHelp();
    }
    if (options.recording) {
        scene.model->beginRecordingBlackoutShortcut();
    }
    scene.widget.setPalette(palette);
    scene.widget.show();
    scene.settle();
    scene.widget.resize(scene.widget.sizeHint());
    scene.settle();
    return scene.widget.grab().save(file);
}

int showUntilStdinCloses(const Options& options)
{
    QApplication& app = qtApp(false);
    int status = 0;
    {
        PopoverScene scene(options.displays, 900, &platform::PlatformWords::linuxDesktop(),
                           LUMEREST_SOURCE_DIR "/resources/mascot.png");
        // The simulated desktop's loop turns inside Qt's.
        QTimer turns;
        QObject::connect(&turns, &QTimer::timeout, [&scene] { scene.sim.mainLoop().runPending(); });
        turns.start(10);
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, [&app, &input] {
            char buffer[256];
            if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
                input.setEnabled(false);
                app.quit();
            }
        });
        scene.widget.setWindowTitle(QStringLiteral("Lumerest"));
        scene.widget.show();
        std::printf("shown\n");
        std::fflush(stdout);
        status = QApplication::exec();
    }
    endQtApp();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s OUT_DIR [--displays N] [--hidden K] [--help] [--error] "
                             "[--recording] [--mac-words] | --show [--displays N]\n",
                     argv[0]);
        return 2;
    }
    if (options.show) {
        return showUntilStdinCloses(options);
    }
    qtApp();
    const QDir dir(QString::fromStdString(options.out));
    if (!dir.exists() && !QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot make %s\n", options.out.c_str());
        return 1;
    }
    const bool ok = render(options, lightPalette(), dir.filePath(QStringLiteral("popover-light.png"))) &&
                    render(options, darkPalette(), dir.filePath(QStringLiteral("popover-dark.png")));
    endQtApp();
    if (!ok) {
        std::fprintf(stderr, "cannot write the pictures to %s\n", options.out.c_str());
        return 1;
    }
    return 0;
}
