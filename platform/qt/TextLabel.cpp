/*
 * Keeps the whole text apart from the string QLabel draws and derives the second from the first.
 * In one-line mode the drawn string is flattened and elided to the current width, and it is worked
 * out again on a resize or font change. The size hints measure the whole text, so a label that is
 * cut still asks for its full width.
 */
#include "platform/qt/TextLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QRegularExpression>

#include <algorithm>

namespace lumerest::qt {

TextLabel::TextLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    setWordWrap(true);
}

void TextLabel::setContent(const QString& text, std::optional<int> lineLimit, Cut cut, bool selectable)
{
    // Compared before the fields are overwritten; the same content set again then costs no new
    // layout.
    const bool changed = text != full_ || lineLimit != lineLimit_ || cut != cut_;
    full_ = text;
    lineLimit_ = lineLimit;
    cut_ = cut;
    const Qt::TextInteractionFlags flags =
        selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard : Qt::NoTextInteraction;
    if (textInteractionFlags() != flags) {
        setTextInteractionFlags(flags);
        setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    }
    if (changed) {
        setWordWrap(!oneLine());
        updateShownText();
        updateGeometry();
    }
}

QSize TextLabel::sizeHint() const
{
    // The width the text takes unwrapped, so a text uses all the room it is given before it
    // wraps (a plain label would wrap short texts early to keep them compact).
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    const int extra = m.left() + m.right() + 2 * margin();
    int width = 0;
    for (const QString& line : full_.split(QLatin1Char('\n'))) {
        width = std::max(width, metrics.horizontalAdvance(line));
    }
    width += extra + 1;
    return {width, oneLine() ? metrics.height() + m.top() + m.bottom() + 2 * margin() : heightForWidth(width)};
}

QSize TextLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    // One word ("Saved", "Reset") cannot wrap: narrower, it would only be cut.
    const bool oneWord = !oneLine() && !full_.trimmed().contains(QRegularExpression(QStringLiteral("\\s")));
    // Text that can wrap or be cut may shrink to three ellipses' width, or to its full width if
    // that is less.
    const int narrow = oneWord
                           ? sizeHint().width()
                           : std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("…")) * 3);
    return {narrow, oneLine() ? sizeHint().height() : metrics.height()};
}

int TextLabel::heightForWidth(int width) const
{
    if (oneLine()) {
        // Qt's value for a height that does not depend on the width; sizeHint gives the one-line
        // height itself.
        return -1;
    }
    const int wrapped = QLabel::heightForWidth(width);
    if (!lineLimit_) {
        return wrapped;
    }
    const QFontMetrics metrics(font());
    const QMargins m = contentsMargins();
    // The limit only caps the height: with 3 lines of 16 px and no margins, a wrapped height of 80
    // becomes 48, while 32 stays 32.
    return std::min(wrapped, *lineLimit_ * metrics.lineSpacing() + m.top() + m.bottom() + 2 * margin());
}

void TextLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateShownText();
}

void TextLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateShownText();
        updateGeometry();
    }
}

void TextLabel::updateShownText()
{
    // Starts from the whole text, not the shown one, so that widening the label brings back what
    // was cut.
    QString shown = full_;
    if (oneLine()) {
        shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QMargins m = contentsMargins();
        const int room = width() - m.left() - m.right() - 2 * margin();
        // With no room yet, the text stays uncut until a resize gives it a width.
        if (room > 0) {
            shown = QFontMetrics(font()).elidedText(shown, cut_ == Cut::middle ? Qt::ElideMiddle : Qt::ElideRight,
                                                    room);
        }
    }
    if (shown != text()) {
        QLabel::setText(shown);
    }
}

} // namespace lumerest::qt
