#include "platform/qt/Symbols.h"

#include <QFile>
#include <QFontInfo>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cmath>
#include <map>
#include <memory>
#include <string>

// Resources compiled into a static library are registered only when something names them.
static void initSymbolResources()
{
    Q_INIT_RESOURCE(symbols);
}

namespace lumerest::qt {
namespace {

// A symbol name is words of lower-case letters and digits joined by single dots ("moon.zzz");
// anything else (a path, a NUL) can name no bundled file.
bool wellFormed(std::string_view name)
{
    if (name.empty() || name.size() > 64 || name.front() == '.' || name.back() == '.') {
        return false;
    }
    char previous = 0;
    for (const char c : name) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!word && (c != '.' || previous == '.')) {
            return false;
        }
        previous = c;
    }
    return true;
}

// Renderers per name, made on first use; a name that has no file maps to null, so an unknown
// name costs one failed lookup only.
QSvgRenderer* rendererFor(std::string_view name)
{
    static std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> renderers;
    static const bool registered = [] {
        initSymbolResources();
        return true;
    }();
    (void)registered;
    if (!wellFormed(name)) {
        return nullptr;
    }
    auto found = renderers.find(name);
    if (found == renderers.end()) {
        const QString path = QStringLiteral(":/lumerest/symbols/") +
                             QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
                             QStringLiteral(".svg");
        std::unique_ptr<QSvgRenderer> renderer;
        if (QFile::exists(path)) {
            renderer = std::make_unique<QSvgRenderer>(path);
            if (!renderer->isValid()) {
                renderer.reset();
            }
        }
        found = renderers.emplace(std::string(name), std::move(renderer)).first;
    }
    return found->second.get();
}

} // namespace

bool symbolExists(std::string_view name)
{
    return rendererFor(name) != nullptr;
}

QImage symbolImage(std::string_view name, QSize pixels, const QColor& color)
{
    QSvgRenderer* renderer = rendererFor(name);
    if (renderer == nullptr || pixels.isEmpty()) {
        return {};
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer->render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    // The drawings are black; keep their coverage and take the element's colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

bool paintSymbol(QPainter& painter, const QRectF& box, std::string_view name, const QColor& color)
{
    if (box.width() <= 0 || box.height() <= 0 || !symbolExists(name)) {
        return false;
    }
    const qreal side = std::min(box.width(), box.height());
    const QRectF square(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    // Render at device resolution so the pictogram stays sharp on scaled screens.
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const int pixels = static_cast<int>(std::ceil(side * ratio));
    QImage image = symbolImage(name, QSize(pixels, pixels), color);
    image.setDevicePixelRatio(ratio);
    painter.drawImage(square, image);
    return true;
}

int symbolSide(const QFont& font)
{
    // A symbol is a little taller than the font's em, like the system symbols it stands for.
    return static_cast<int>(std::lround(QFontInfo(font).pixelSize() * 1.15));
}

} // namespace lumerest::qt
