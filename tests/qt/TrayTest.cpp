// The Qt shell on Qt's offscreen platform: the tray icon's pixels, where the popup goes, the
// popup's opening and closing, the About window.

#include "Lumerest/StatusIcon.h"
#include "platform/linux/LinuxShell.h"
#include "platform/qt/DrawingPainter.h"
#include "platform/qt/LinuxApplication.h"
#include "platform/qt/PopupContent.h"
#include "platform/qt/TrayPopover.h"
#include "platform/qt/TrayStatusBar.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateXServer.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QObject>
#include <QPalette>
#include <QScreen>
#include <QTemporaryFile>
#include <QTimer>
#include <QVariantMap>

#include <gmock/gmock.h>

#include <cstdlib>

namespace lumerest::qt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using lumerest::testing::pumpUntil;

QApplication& application()
{
    static int argc = 1;
    static char name[] = "tray_linux_tests";
    static char* argv[] = {name, nullptr};
    // Never the developer's own desktop. Two screens, as a HiDPI laptop (at a pixel ratio of 2)
    // beside a 1080-pixel monitor.
    static QTemporaryFile screens;
    if (screens.open()) {
        // In device-independent pixels.
        screens.write(R"({"screens": [
            {"name": "eDP-1", "x": 0, "y": 0, "width": 1280, "height": 800, "dpr": 2},
            {"name": "HDMI-1", "x": 1280, "y": 0, "width": 1920, "height": 1080, "dpr": 1}]})");
        screens.flush();
    }
    const QByteArray platform = "offscreen:configfile=" + screens.fileName().toLocal8Bit();
    setenv("QT_QPA_PLATFORM", platform.constData(), 1);
    static auto* app = new QApplication(argc, argv); // lives until the process ends
    return *app;
}

// ---- the icon's pixels ---------------------------------------------------------------------

// Points of the 18-point icon: on the closed left eye's lid (the middle of its arc), inside
// the screen away from the eyes, on the stand, and outside everything.
constexpr QPointF onLid{6.975, 8.025};
constexpr QPointF insideScreen{9.0, 10.9};
constexpr QPointF onStand{9.0, 14.0};
constexpr QPointF outside{0.8, 0.8};

QColor pixelAt(const QImage& image, QPointF point, int scale)
{
    return image.pixelColor(static_cast<int>(point.x() * scale), static_cast<int>(point.y() * scale));
}

TEST(TrayIconPixels, TheNappingEyesAreCutOutOfAnOpaqueScreenInThePanelsColour)
{
    application();
    const QColor inks[] = {QColor(Qt::black), QColor(Qt::white), QColor(200, 30, 40)};
    for (const QColor& ink : inks) {
        SCOPED_TRACE(ink.name().toStdString());
        // 36 device pixels at ratio 2: the 18-point icon, two pixels a point.
        const QImage image = DrawingPainter::render(StatusIcon::image(Mood::napping), 36, 2.0, ink);
        EXPECT_EQ(pixelAt(image, onLid, 2).alpha(), 0) << "the lid is a hole, not a dark line";
        const QColor screen = pixelAt(image, insideScreen, 2);
        EXPECT_EQ(screen.alpha(), 255);
        EXPECT_EQ(screen.rgb(), ink.rgb());
        EXPECT_EQ(pixelAt(image, onStand, 2).alpha(), 255);
        EXPECT_EQ(pixelAt(image, outside, 2).alpha(), 0);
    }
}

TEST(TrayIconPixels, RestingAndAwakeDrawAnOutlineWithEyesInTheInk)
{
    application();
    const QColor ink(Qt::white);
    const QImage resting = DrawingPainter::render(StatusIcon::image(Mood::resting), 36, 2.0, ink);
    EXPECT_EQ(pixelAt(resting, onLid, 2).alpha(), 255);
    EXPECT_EQ(pixelAt(resting, onLid, 2).rgb(), ink.rgb());
    EXPECT_EQ(pixelAt(resting, insideScreen, 2).alpha(), 0);

    // The open eyes are dots centred at (6.975, 7.65).
    const QImage awake = DrawingPainter::render(StatusIcon::image(Mood::awake), 36, 2.0, ink);
    EXPECT_EQ(pixelAt(awake, QPointF(6.975, 7.65), 2).alpha(), 255);
    EXPECT_EQ(pixelAt(awake, insideScreen, 2).alpha(), 0);
}

TEST(TrayIconPixels, TheTrayIconIsPaintedAgainInTheNewPanelColour)
{
    QApplication& app = application();
    const QPalette original = QApplication::palette();
    TrayStatusItemButton button;
    const auto colourOfScreen = [&button] {
        const QImage image = button.trayIcon().icon().pixmap(QSize(36, 36)).toImage();
        return pixelAt(image, insideScreen, 2).rgb();
    };

    QPalette light = original;
    light.setColor(QPalette::WindowText, QColor(20, 20, 20));
    QApplication::setPalette(light);
    button.setImage(StatusIcon::image(Mood::napping));
    EXPECT_EQ(colourOfScreen(), QColor(20, 20, 20).rgb());

    QPalette dark = original;
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QApplication::setPalette(dark);
    app.processEvents();
    EXPECT_EQ(colourOfScreen(), QColor(240, 240, 240).rgb());

    QApplication::setPalette(original);
}

// Changes in a row are painted a little later, the last one winning.
TEST(TrayIconPixels, AChangedMoodIsPaintedShortlyAfter)
{
    QApplication& app = application();
    TrayStatusItemButton button;
    const auto screenAlpha = [&button] {
        const QImage image = button.trayIcon().icon().pixmap(QSize(36, 36)).toImage();
        return pixelAt(image, insideScreen, 2).alpha();
    };
    button.setImage(StatusIcon::image(Mood::napping));
    ASSERT_EQ(screenAlpha(), 255) << "the first image is not painted at once";

    app.processEvents();

    // Napping fills the screen; awake leaves it open.
    button.setImage(StatusIcon::image(Mood::awake));
    button.setImage(StatusIcon::image(Mood::napping));
    button.setImage(StatusIcon::image(Mood::awake));
    EXPECT_EQ(screenAlpha(), 255) << "painted before the loop turned";
    EXPECT_TRUE(pumpUntil([&] { return screenAlpha() == 0; })) << "the last change is never painted";
}

// A blackout publishes its session before its covers go up; the tray host is asked to dock the
// icon once the loop turns after that, and a changed icon is painted a little later. Either way
// the icon and the popup show the blackout then.
TEST(TrayIconPixels, TheIconDocksOnceTheLoopTurnsAndShowsTheBlackoutShortlyAfterTheCovers)
{
    QApplication& app = application();
    TrayStatusItemButton button;
    int rendered = 0;
    TrayPopover popover(
        [&rendered](QWidget* parent) {
            auto* content = new QWidget(parent);
            content->setFixedSize(TrayPopover::popoverWidth, 200);
            return PopupContentView{content, [&rendered](const view::Element&) { ++rendered; }};
        },
        [] {});
    popover.setContent([] { return view::Element(); });
    const auto screenAlpha = [&button] {
        const QImage image = button.trayIcon().icon().pixmap(QSize(36, 36)).toImage();
        return pixelAt(image, insideScreen, 2).alpha();
    };

    // Start-up: the first image is painted at once, the icon not yet docked.
    button.setImage(StatusIcon::image(Mood::resting));
    EXPECT_FALSE(button.trayIcon().isVisible());
    // The blackout, in the same turn: session published (icon and content changed), covers up.
    button.setImage(StatusIcon::image(Mood::napping));
    popover.contentDidChange();
    EXPECT_EQ(screenAlpha(), 0) << "painted before the covers went up";

    app.processEvents();
    EXPECT_TRUE(button.trayIcon().isVisible());
    EXPECT_TRUE(pumpUntil([&] { return screenAlpha() == 255; })) << "the icon does not show the blackout";
    popover.show(button, platform::RectEdge::minY);
    EXPECT_EQ(rendered, 1) << "the popup does not show the changed content";
    popover.close();
}

// Where no tray host runs yet on Wayland, Qt's icon is made only once one appears, with what
// the application set meanwhile.
TEST(TrayIconPixels, AnIconThatWaitsForTheTrayIsMadeWithTheImageAndTooltipSetMeanwhile)
{
    application();
    TrayStatusBar bar;
    bool waits = true;
    bar.setIconWaits([&waits] { return waits; });
    auto item = bar.statusItem(0);
    auto& button = dynamic_cast<TrayStatusItem&>(*item).trayButton();
    EXPECT_FALSE(button.hasIcon());
    button.setImage(StatusIcon::image(Mood::napping));
    button.setToolTip("Lumerest");
    EXPECT_EQ(button.globalGeometry(), QRect());
    QApplication::processEvents();
    EXPECT_FALSE(button.hasIcon()) << "made before a tray host came";

    button.makeIcon();
    ASSERT_TRUE(button.hasIcon());
    EXPECT_TRUE(button.trayIcon().isVisible());
    EXPECT_EQ(button.trayIcon().toolTip(), QStringLiteral("Lumerest"));
    const QImage image = button.trayIcon().icon().pixmap(QSize(36, 36)).toImage();
    EXPECT_EQ(pixelAt(image, insideScreen, 2).alpha(), 255) << "not the napping image";

    waits = false;
    EXPECT_TRUE(dynamic_cast<TrayStatusItem&>(*bar.statusItem(0)).trayButton().hasIcon());
}

// ---- placement -----------------------------------------------------------------------------

TEST(PopupPlacement, UnderOrAboveTheIconInsideTheWorkAreaOrAtThePointer)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize popup(352, 500);
    struct Case {
        const char* name;
        QRect anchor;
        QRect workArea;
        QPoint pointer;
        QPoint expected;
    };
    const Case cases[] = {
        {"top panel: centred below the icon", {1000, 0, 24, 24}, {0, 24, 1920, 1056}, {5, 5}, {836, 24}},
        {"bottom panel: above the icon", {1000, 1056, 24, 24}, {0, 0, 1920, 1056}, {5, 5}, {836, 556}},
        {"icon at the right end: kept inside", {1890, 0, 24, 24}, {0, 24, 1920, 1056}, {5, 5}, {1568, 24}},
        {"no geometry: at the pointer", {}, {0, 24, 1920, 1056}, {700, 10}, {524, 24}},
        {"no geometry, pointer low: above it", {}, {0, 0, 1920, 1056}, {700, 1000}, {524, 500}},
        {"taller than the work area: top edge shown", {1000, 0, 24, 24}, {0, 24, 1920, 300}, {5, 5}, {836, 24}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(popupOrigin(c.anchor, popup, screen, c.workArea, c.pointer), c.expected);
    }
}

// ---- the popup window ----------------------------------------------------------------------

// Runs a callback when the widget goes on screen (not when it is laid out off screen).
class MapWatcher : public QObject {
public:
    MapWatcher(QObject* parent, std::function<void()> mapped) : QObject(parent), mapped_(std::move(mapped)) {}
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !static_cast<QWidget*>(watched)->testAttribute(Qt::WA_DontShowOnScreen)) {
            mapped_();
        }
        return false;
    }

private:
    std::function<void()> mapped_;
};

// Turns the loop until an opening popup is on screen; it lays itself out off screen first.
void settle(TrayPopover& popover)
{
    QElapsedTimer clock;
    clock.start();
    while ((!popover.isVisible() || popover.testAttribute(Qt::WA_DontShowOnScreen)) && clock.elapsed() < 5000) {
        QApplication::processEvents();
    }
}

class PopupWindow : public ::testing::Test {
protected:
    PopupWindow()
    {
        button = std::make_unique<TrayStatusItemButton>();
        popover = std::make_unique<TrayPopover>(
            [this](QWidget* parent) {
                content = new QWidget(parent);
                content->setFixedSize(TrayPopover::popoverWidth, 200);
                return PopupContentView{content, [this](const view::Element&) { ++rendered; }};
            },
            [this] { ++shown; });
        popover->setDidClose([this] { ++closed; });
        popover->setContent([] { return view::Element(); });
    }

    // The application before any widget.
    QApplication& app = application();
    std::unique_ptr<TrayStatusItemButton> button;
    std::unique_ptr<TrayPopover> popover;
    QWidget* content = nullptr;
    int rendered = 0;
    int shown = 0;
    int closed = 0;
};

TEST_F(PopupWindow, IsAFramelessToolWindowOnTopThatIsNoQtPopup)
{
    const Qt::WindowFlags flags = popover->windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(PopupWindow, OpensWithItsContentBuiltAndSizedToItAndTellsOfTheActivation)
{
    // The content measures itself a turn after it is built, as the real tree's height reports
    // do: the first frame on screen must already have that size, not the one before.
    QSize sizeWhenMapped;
    popover->installEventFilter(new MapWatcher(popover.get(), [&] { sizeWhenMapped = popover->size(); }));
    popover->show(*button, platform::RectEdge::minY);
    QTimer::singleShot(0, content, [this] { content->setFixedSize(TrayPopover::popoverWidth, 260); });

    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(rendered, 1);
    EXPECT_EQ(shown, 0) << "told of the activation before it is on screen";
    settle(*popover);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(sizeWhenMapped, QSize(TrayPopover::popoverWidth, 260));

    content->setFixedSize(TrayPopover::popoverWidth, 320);
    QApplication::processEvents();
    EXPECT_EQ(popover->size(), QSize(TrayPopover::popoverWidth, 320));
    EXPECT_EQ(shown, 1);
}

TEST_F(PopupWindow, AHiddenPopupBuildsItsTreeOnlyWhenItOpens)
{
    popover->contentDidChange();
    popover->contentDidChange();
    EXPECT_EQ(rendered, 0);

    popover->show(*button, platform::RectEdge::minY);
    EXPECT_EQ(rendered, 1);
    popover->contentDidChange();
    EXPECT_EQ(rendered, 2);
}

TEST_F(PopupWindow, EveryWayOfClosingRunsTheDidCloseOnce)
{
    // In reading order, not packed: a table of a handful of cases.
    struct Case { // NOLINT(clang-analyzer-optin.performance.Padding)
        const char* name;
        platform::PopoverBehavior behavior;
        std::function<void(TrayPopover&)> close;
        bool closes;
    };
    const Case cases[] = {
        {"performClose", platform::PopoverBehavior::transient, [](TrayPopover& p) { p.performClose(); }, true},
        {"Escape", platform::PopoverBehavior::transient,
         [](TrayPopover& p) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&p, &escape);
         },
         true},
        {"Shift+Escape is no close", platform::PopoverBehavior::transient,
         [](TrayPopover& p) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::ShiftModifier);
             QApplication::sendEvent(&p, &escape);
         },
         false},
        {"click outside", platform::PopoverBehavior::transient,
         [](TrayPopover& p) {
             QEvent deactivate(QEvent::WindowDeactivate);
             QApplication::sendEvent(&p, &deactivate);
         },
         true},
        {"click outside, not transient", platform::PopoverBehavior::applicationDefined,
         [](TrayPopover& p) {
             QEvent deactivate(QEvent::WindowDeactivate);
             QApplication::sendEvent(&p, &deactivate);
         },
         false},
        // Accepted: a refused close would stop the application from quitting.
        {"window manager's close", platform::PopoverBehavior::transient,
         [](TrayPopover& p) { EXPECT_TRUE(static_cast<QWidget&>(p).close()); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closed = 0;
        popover->setBehavior(c.behavior);
        popover->show(*button, platform::RectEdge::minY);
        settle(*popover);

        c.close(*popover);
        popover->performClose(); // a second close of any kind adds nothing

        EXPECT_FALSE(popover->isShown());
        EXPECT_FALSE(popover->isVisible());
        EXPECT_EQ(closed, 1);
    }
}

TEST_F(PopupWindow, ADoubleClickOnTheIconLeavesAnOpenPopupOpenAndOpensAClosedOne)
{
    // The menu bar's toggle, as the application wires it.
    button->setAction([this] {
        if (popover->isShown()) {
            popover->performClose();
        } else {
            popover->show(*button, platform::RectEdge::minY);
        }
    });
    QSystemTrayIcon& icon = button->trayIcon();

    Q_EMIT icon.activated(QSystemTrayIcon::Trigger);
    Q_EMIT icon.activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(popover->isShown()) << "the second press of a double click closed the popup it opened";
    settle(*popover);

    // An action inside closes the popup, and the next press comes quickly enough to count as
    // the end of a double click: it must still open the popup.
    popover->performClose();
    Q_EMIT icon.activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(popover->isShown()) << "a quick press after the popup closed was lost";
    settle(*popover);
    EXPECT_EQ(shown, 2);

    Q_EMIT icon.activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(popover->isShown());
}

// ---- the application ----------------------------------------------------------------------

// ---- a desktop without a tray ----------------------------------------------------------------

// Where no tray host exists, the shell opens the popup at launch as an ordinary window with a
// line saying so; it stays open when it loses the focus; once a tray host appears, the next
// opening is the popup at the icon again.
TEST(NoTray, ThePopupOpensAtLaunchAsAWindowUntilATrayAppears)
{
    application();
    bool trayRuns = false;
    int asked = 0;
    linuxdesktop::LinuxShell shell({QStringLiteral("1.0"),
                                    QStringLiteral("About"),
                                    [](QWidget* parent) {
                                        auto* content = new QWidget(parent);
                                        content->setFixedSize(TrayPopover::popoverWidth, 200);
                                        return PopupContentView{content, [](const view::Element& /*root*/) {}};
                                    },
                                    {},
                                    [&] {
                                        ++asked;
                                        return trayRuns;
                                    }});
    // As the menu bar controller sets them up: the item, the popup, the item's action.
    auto item = shell.statusBar().statusItem(0);
    auto popover = shell.makePopover();
    popover->setBehavior(platform::PopoverBehavior::transient);
    popover->setContent([] { return view::Element(); });
    item->button()->setAction([&] {
        if (popover->isShown()) {
            popover->performClose();
        } else {
            popover->show(*item->button(), platform::RectEdge::minY);
        }
    });
    auto* window = dynamic_cast<TrayPopover*>(popover.get());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(popover->isShown()) << "nothing opens before the launch has finished";

    QApplication::processEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(shell.withoutTray());
    ASSERT_TRUE(popover->isShown());
    EXPECT_TRUE(window->isStandalone());
    EXPECT_EQ(window->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    auto* note = window->findChild<QLabel*>(QStringLiteral("LumerestNoTrayNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text().toStdString(), linuxdesktop::LinuxShell::noTrayNote);
    EXPECT_GT(window->height(), 200) << "the line above the content";

    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(window, &deactivate);
    EXPECT_TRUE(popover->isShown()) << "an ordinary window stays when another one takes the focus";

    // Closed by the user, then a tray appears: the next opening is the popup at the icon.
    popover->performClose();
    trayRuns = true;
    item->button()->setAction([&] { popover->show(*item->button(), platform::RectEdge::minY); });
    dynamic_cast<TrayStatusItemButton*>(item->button())->trigger();
    EXPECT_FALSE(shell.withoutTray());
    EXPECT_FALSE(window->isStandalone());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(window->height(), 200);
    popover->close();
}

// The popup's height limit is that of the screen it opens on, in that screen's own measure:
// the pointer's where the icon gives no place, the compositor's choice where it says one.
TEST(PopupScreen, TheHeightLimitIsTheOpeningScreensInItsOwnScale)
{
    application();
    ASSERT_EQ(QGuiApplication::screens().size(), 2);
    const QScreen* laptopScreen = QGuiApplication::screenAt(QPoint(10, 10));
    ASSERT_EQ(laptopScreen->devicePixelRatio(), 2.0);
    const QRect laptop = laptopScreen->availableGeometry();
    const QRect monitor = QGuiApplication::screenAt(QPoint(1300, 10))->availableGeometry();
    ASSERT_EQ(monitor.height(), 1080);
    struct Case {
        const char* name;
        QPoint pointer;
        QString compositorScreen; // where a compositor that places windows puts new ones
        bool standalone;
        QRect expected;
    };
    const QPoint onLaptop = laptop.center();
    const QPoint onMonitor = monitor.center();
    const std::vector<Case> cases{
        {"pointer on the monitor", onMonitor, {}, false, monitor},
        {"pointer on the laptop", onLaptop, {}, false, laptop},
        {"the compositor's choice wins over the pointer", onLaptop, QStringLiteral("HDMI-1"), false, monitor},
        {"an unknown screen name is no choice", onMonitor, QStringLiteral("DP-7"), false, monitor},
        {"the window on the monitor", onMonitor, {}, true, monitor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        linuxdesktop::LinuxShell::Options options{QStringLiteral("1.0"),
                                                  QStringLiteral("About"),
                                                  [](QWidget* parent) {
                                                      auto* content = new QWidget(parent);
                                                      content->setFixedSize(TrayPopover::popoverWidth, 200);
                                                      return PopupContentView{content, [](const view::Element&) {}};
                                                  },
                                                  {},
                                                  [standalone = c.standalone] { return !standalone; },
                                                  [name = c.compositorScreen] { return name; }};
        linuxdesktop::LinuxShell shell(std::move(options));
        auto item = shell.statusBar().statusItem(0);
        auto popover = shell.makePopover();
        popover->setContent([] { return view::Element(); });
        item->button()->setAction([&] { popover->show(*item->button(), platform::RectEdge::minY); });
        QCursor::setPos(c.pointer);
        QApplication::processEvents(); // the launch's look for a tray
        if (!popover->isShown()) {
            dynamic_cast<TrayStatusItemButton*>(item->button())->trigger();
        }
        auto* window = dynamic_cast<TrayPopover*>(popover.get());
        settle(*window);
        ASSERT_TRUE(popover->isShown());
        QRect expected = c.expected;
        if (c.standalone) {
            // Less the line above the content.
            const auto* note = window->findChild<QLabel*>(QStringLiteral("LumerestNoTrayNote"));
            expected.setTop(expected.top() + note->heightForWidth(TrayPopover::popoverWidth));
        }
        const auto frame = shell.popupVisibleFrame();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(QRect(static_cast<int>(frame->x), static_cast<int>(frame->y), static_cast<int>(frame->width),
                        static_cast<int>(frame->height)),
                  expected);
        EXPECT_EQ(window->screen(), QGuiApplication::screenAt(c.expected.center())) << "opened elsewhere";
        popover->close();
        QCursor::setPos(onLaptop);
    }
}

// The header picture is drawn for the scale of the screen the popup is on, also when the same
// popup opens later on a screen of another scale.
TEST(PopupScreen, PicturesAreDrawnAtTheScaleOfTheScreenThePopupIsOn)
{
    application();
    QScreen* laptop = QGuiApplication::screenAt(QPoint(10, 10));
    QScreen* monitor = QGuiApplication::screenAt(QPoint(1300, 10));
    ASSERT_NE(laptop, monitor);
    const std::string mascot = LUMEREST_SOURCE_DIR "/resources/mascot.png";
    TrayPopover popover(viewTreeContent(), [] {});
    popover.setContent([&mascot] { return view::image(mascot, 46, 46).accessibilityLabel("mascot"); });
    const auto picture = [&popover] {
        for (QLabel* label : popover.findChildren<QLabel*>()) {
            if (label->accessibleName() == QStringLiteral("mascot")) {
                return label->pixmap();
            }
        }
        return QPixmap();
    };
    for (const auto& [screen, ratio] : {std::pair{laptop, 2.0}, std::pair{monitor, 1.0}, std::pair{laptop, 2.0}}) {
        SCOPED_TRACE(screen->name().toStdString());
        QCursor::setPos(screen->geometry().center()); // no icon geometry: the pointer's screen
        TrayStatusItemButton button;
        popover.show(button, platform::RectEdge::minY);
        settle(popover);
        ASSERT_TRUE(popover.isShown());
        EXPECT_EQ(popover.screen(), screen);
        EXPECT_EQ(picture().devicePixelRatio(), ratio);
        EXPECT_EQ(picture().size(), QSize(46, 46) * ratio);
        popover.close();
    }
}

// With a tray, launching opens nothing.
TEST(NoTray, WithATrayNothingOpensAtLaunch)
{
    application();
    linuxdesktop::LinuxShell shell(
        {QStringLiteral("1.0"), QStringLiteral("About"), {}, {}, [] { return true; }});
    auto item = shell.statusBar().statusItem(0);
    auto popover = shell.makePopover();
    int actions = 0;
    item->button()->setAction([&] { ++actions; });
    QApplication::processEvents();
    EXPECT_FALSE(shell.withoutTray());
    EXPECT_EQ(actions, 0);
    EXPECT_FALSE(popover->isShown());
}

TEST(Application, AboutShowsTheVersionAndDescriptionInOneWindowHoweverOftenAsked)
{
    application();
    LinuxApplication app("1.2.3", "A little rest <for> your screens.");

    app.showAbout();
    QWidget* about = app.aboutWindow();
    app.showAbout();

    ASSERT_NE(about, nullptr);
    EXPECT_EQ(app.aboutWindow(), about);
    EXPECT_TRUE(about->isVisible());
    const auto* box = qobject_cast<QMessageBox*>(about);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains("1.2.3"));
    // Shown as text, never as markup of its own.
    EXPECT_TRUE(box->text().contains("&lt;for&gt;"));
    about->close();
    QApplication::processEvents();
}

} // namespace
} // namespace lumerest::qt

