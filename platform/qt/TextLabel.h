#pragma once

#include <QLabel>

#include <optional>

namespace lumerest::qt {

// A text of the view tree: plain text (never markup, since it may be a message from outside),
// wrapping onto as many lines as it needs, or limited to a number of lines; on one line, text
// that does not fit is cut at its end or in its middle with an ellipsis.
class TextLabel final : public QLabel {
    Q_OBJECT
public:
    enum class Cut { tail, middle };

    explicit TextLabel(QWidget* parent = nullptr);

    void setContent(const QString& text, std::optional<int> lineLimit, Cut cut, bool selectable);
    [[nodiscard]] const QString& fullText() const { return full_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] bool oneLine() const { return lineLimit_ && *lineLimit_ <= 1; }
    void updateShownText();

    QString full_;
    std::optional<int> lineLimit_;
    Cut cut_ = Cut::tail;
};

} // namespace lumerest::qt
