// The popover at the design's scale, run once at a device pixel ratio of 1 and once at 2
// (QT_SCALE_FACTOR; LUMEREST_EXPECTED_DPR says which, so a run that did not get its ratio
// fails instead of passing at 1). Fonts are in pixels like every other measure and grow with
// the layout by the ratio; the shortcut button keeps its whole label beside Reset and "Saved".

#include "LumerestCore/BlackoutShortcut.h"
#include "platform/PlatformWords.h"
#include "platform/ViewTreeQuery.h"
#include "platform/qt/ElementButton.h"
#include "platform/qt/TextLabel.h"
#include "platform/sim/SimKeyboard.h"
#include "tests/support/RendererFixture.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lumerest::testing {
namespace {

using qt::ElementButton;
using qt::TextLabel;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { qtApp(); }
    void TearDown() override { endQtApp(); }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

qreal expectedRatio()
{
    const char* value = std::getenv("LUMEREST_EXPECTED_DPR");
    return value != nullptr ? std::atof(value) : 1.0;
}

// The rows of `image` that hold ink: a pixel clearly darker than the light background.
int inkHeight(const QImage& image)
{
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 150) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    return top < 0 ? 0 : bottom - top + 1;
}

// `text` drawn in `font` at `pixelSize` device pixels on a plain image: what a text of that
// pixel size looks like, whatever the renderer did.
int referenceInkHeight(const QString& text, QFont font, int pixelSize)
{
    font.setPixelSize(pixelSize);
    QImage image(pixelSize * static_cast<int>(text.size()), pixelSize * 3, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPoint(2, pixelSize * 2), text);
    painter.end();
    return inkHeight(image);
}

TextLabel* findLabel(const QWidget& root, const QString& text)
{
    for (TextLabel* label : root.findChildren<TextLabel*>()) {
        if (label->fullText() == text && label->isVisibleTo(&root)) {
            return label;
        }
    }
    return nullptr;
}

ElementButton* findButton(const QWidget& root, const QString& name)
{
    for (ElementButton* button : root.findChildren<ElementButton*>()) {
        if (button->accessibleName() == name && button->isVisibleTo(&root)) {
            return button;
        }
    }
    return nullptr;
}

void showScene(PopoverScene& scene)
{
    scene.widget.setPalette(lightPalette());
    scene.widget.show();
    scene.settle();
    scene.widget.resize(scene.widget.sizeHint());
    scene.settle();
}

TEST(DesignScale, TheRunHasTheDevicePixelRatioItWasStartedFor)
{
    PopoverScene scene(1, 900, &platform::PlatformWords::linuxDesktop());
    showScene(scene);
    EXPECT_DOUBLE_EQ(scene.widget.devicePixelRatioF(), expectedRatio());
    // A width in the tree stays a width in logical pixels: the layout scales with the ratio.
    EXPECT_EQ(scene.widget.width(), 352);
}

// "Keep computer awake" is in the body font, 13 pixels; at a ratio of 2 it is drawn with 26
// device pixels. In points it would be a third larger at the usual 96 dpi.
TEST(DesignScale, BodyTextIsAsTallAsTheDesignsSizeTimesTheRatio)
{
    PopoverScene scene(1, 900, &platform::PlatformWords::linuxDesktop());
    showScene(scene);
    const QString body = QStringLiteral("Keep computer awake");
    TextLabel* label = findLabel(scene.widget, body);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(QFontInfo(label->font()).pixelSize(), 13);

    const qreal ratio = scene.widget.devicePixelRatioF();
    const QImage shot =
        scene.widget.grab(label->geometry().translated(label->parentWidget()->mapTo(&scene.widget, QPoint())))
            .toImage();
    ASSERT_EQ(shot.width(), static_cast<int>(label->width() * ratio));
    const int drawn = inkHeight(shot);
    const int designed = referenceInkHeight(body, label->font(), static_cast<int>(13 * ratio));
    const int inPoints = referenceInkHeight(body, label->font(), static_cast<int>(13 * 96 / 72.0 * ratio));
    EXPECT_GT(designed, 0);
    EXPECT_NEAR(drawn, designed, 1) << "a 13 px text would be " << designed << " px tall, one in points "
                                    << inPoints;
}

// The shortcut button beside Reset (a shortcut that is not the standard one) and beside
// "Saved" (right after a store), for the standard shortcut's label on both desktops and the
// longest label a letter key records: the whole label shows, uncut, inside the popover.
TEST(DesignScale, TheShortcutButtonShowsItsWholeLabelBesideResetAndSaved)
{
    struct Case {
        const char* what;
        const platform::PlatformWords* words;
        BlackoutShortcut stored;   // before the store, so that Reset shows
        BlackoutShortcut recorded; // the store that brings "Saved" (standard: by Reset)
    };
    const BlackoutShortcut standard = BlackoutShortcut::standard();
    const BlackoutShortcut w(13, 0x1900, "W"); // same modifiers as the standard one, a wide letter
    const BlackoutShortcut allFour(13, 0x1B00, "W");
    const std::vector<Case> cases = {
        {"Linux words, standard length", &platform::PlatformWords::linuxDesktop(), w, standard},
        {"Linux words, all four modifiers", &platform::PlatformWords::linuxDesktop(), allFour, allFour},
        {"Mac words, standard length", &platform::PlatformWords::mac(), w, standard},
        {"Mac words, all four modifiers", &platform::PlatformWords::mac(), allFour, allFour},
    };
    for (const Case& c : cases) {
        PopoverScene scene(2, 900, c.words);
        ASSERT_FALSE(scene.model->setBlackoutShortcut(c.stored).has_value()) << c.what;
        showScene(scene);

        const auto wholeLabelShows = [&](const BlackoutShortcut& shortcut, const char* accessory) {
            const QString written =
                QString::fromStdString(c.words->keys(shortcut.modifiers(), shortcut.keyLabel()));
            TextLabel* label = findLabel(scene.widget, written);
            ASSERT_NE(label, nullptr) << c.what << ", " << accessory;
            EXPECT_EQ(label->text(), written) << c.what << ", " << accessory;
            EXPECT_GE(label->width(), label->sizeHint().width()) << c.what << ", " << accessory;
            const QRect inPopover(label->mapTo(&scene.widget, QPoint()), label->size());
            EXPECT_TRUE(scene.widget.rect().contains(inPopover)) << c.what << ", " << accessory;
            EXPECT_NE(findLabel(scene.widget, QString::fromUtf8(accessory)), nullptr) << c.what;
        };
        wholeLabelShows(c.stored, "Reset");

        if (c.recorded == standard) {
            ElementButton* reset = findButton(scene.widget, QStringLiteral("Reset"));
            ASSERT_NE(reset, nullptr) << c.what;
            reset->click();
        } else {
            // Record it: the shortcut button, then the keys.
            ASSERT_TRUE(view::query::press(scene.popover->body(), "Change blackout shortcut")) << c.what;
            // The tree outlives the lookup, and the routine is a copy: storing rebuilds the tree.
            const view::Element body = scene.popover->body();
            const view::KeyCapture* found = view::query::findKeyCapture(body);
            ASSERT_NE(found, nullptr) << c.what;
            const view::KeyCapture capture = *found;
            capture.onKey(sim::SimKeyboard::press(static_cast<std::uint16_t>(c.recorded.keyCode()),
                                                   platform::keyflag::control | platform::keyflag::option |
                                                       platform::keyflag::shift |
                                                       platform::keyflag::command));
        }
        scene.settle();
        EXPECT_EQ(scene.model->blackoutShortcut().get(), c.recorded) << c.what;
        wholeLabelShows(c.recorded, "Saved");
    }
}

} // namespace
} // namespace lumerest::testing
