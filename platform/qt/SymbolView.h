#pragma once

#include <QWidget>

namespace lumerest::qt {

// A system symbol drawn with our own pictogram, in the widget's text colour, sized by its font.
// An unknown name takes its room and draws nothing.
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(QWidget* parent = nullptr);

    void setName(const QString& name);
    [[nodiscard]] const QString& name() const { return name_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
};

} // namespace lumerest::qt
