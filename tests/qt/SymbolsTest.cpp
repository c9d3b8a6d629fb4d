// Our own pictograms for the system symbol names: each draws in the colour asked for, inside
// its box; unknown names draw nothing and never fail.

#include "platform/qt/Symbols.h"
#include "tests/support/RendererFixture.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumerest::testing {
namespace {

// Starts as "nothing painted, no wrong colour", so an empty image also reports onlyInColour as
// true; callers have to check painted as well.
struct Coverage {
    int painted = 0;
    bool onlyInColour = true;
};

// Counts each pixel that is not fully transparent, but compares the colour only where alpha is
// above 64. A channel may differ by 8: for a red of 52, values from 44 to 60 pass.
Coverage coverage(const QImage& image, const QColor& colour)
{
    Coverage c;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0) {
                continue;
            }
            ++c.painted;
            // Antialiased edges keep the hue: only the coverage varies (faint edges round off).
            if (pixel.alpha() > 64 &&
                (std::abs(pixel.red() - colour.red()) > 8 || std::abs(pixel.green() - colour.green()) > 8 ||
                 std::abs(pixel.blue() - colour.blue()) > 8)) {
                c.onlyInColour = false;
            }
        }
    }
    return c;
}

TEST(Symbols, EveryNameThePopoverUsesDrawsInTheColourOfItsElement)
{
    qtApp();
    const QColor green(0x34, 0xC7, 0x59);
    for (const char* name :
         {"gearshape", "sun.max", "moon.zzz", "moon.fill", "display", "ipad", "power", "questionmark.circle",
          "chevron.up", "chevron.down", "chevron.right", "keyboard", "pencil", "checkmark",
          "exclamationmark.circle", "xmark"}) {
        EXPECT_TRUE(qt::symbolExists(name)) << name;
        const QImage image = qt::symbolImage(name, QSize(24, 24), green).convertToFormat(QImage::Format_ARGB32);
        const Coverage c = coverage(image, green);
        // The two bounds rule out an empty picture and a box filled to its last pixel, 576 in all.
        EXPECT_GT(c.painted, 20) << name;
        EXPECT_LT(c.painted, 24 * 24) << name;
        EXPECT_TRUE(c.onlyInColour) << name;
    }
}

TEST(Symbols, UnknownNamesDrawNothing)
{
    qtApp();
    // The explicit length keeps the embedded NUL and what follows it; built from the literal
    // alone, the string would end after "x".
    for (const std::string& name : std::vector<std::string>{"", "no.such.symbol", "../symbols/xmark", "xmark.svg", std::string("x\0mark", 6)}) {
        EXPECT_FALSE(qt::symbolExists(name)) << name;
        EXPECT_TRUE(qt::symbolImage(name, QSize(16, 16), Qt::black).isNull()) << name;
        QImage canvas(16, 16, QImage::Format_ARGB32);
        // A new QImage has uninitialised pixels, so without this fill the count below could find
        // paint nobody drew.
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        EXPECT_FALSE(qt::paintSymbol(painter, QRectF(0, 0, 16, 16), name, Qt::black)) << name;
        painter.end();
        // Only the count matters here, and it depends on alpha alone, so paint of whatever colour
        // would fail.
        EXPECT_EQ(coverage(canvas, Qt::black).painted, 0) << name;
    }
}

TEST(Symbols, DrawnCentredInTheLargestSquareOfTheBox)
{
    qtApp();
    QImage canvas(60, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    ASSERT_TRUE(qt::paintSymbol(painter, QRectF(0, 0, 60, 20), "xmark", Qt::black));
    painter.end();
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 60; ++x) {
            // The largest square in a 60 by 20 box has side 20 and, centred, starts at (60 - 20) /
            // 2 = 20, so columns 20 to 39 may hold ink.
            if (x < 20 || x >= 40) {
                ASSERT_EQ(canvas.pixelColor(x, y).alpha(), 0) << x << "," << y;
            }
        }
    }
}

} // namespace
} // namespace lumerest::testing
