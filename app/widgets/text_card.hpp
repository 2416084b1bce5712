#pragma once

#include <QColor>
#include <QLabel>

namespace inkwarden {

/// A plain-text label on a rounded, filled card: how the company text looks wherever a window
/// shows it.
class TextCard : public QLabel {
public:
    TextCard(const QString& text, const QColor& fill, qreal radius, QWidget* parent = nullptr);

    /// Cuts each line wider than `width` (the text's own room, padding aside) with "…" at its
    /// end; the whole text stays in `fullText()` and in the tooltip. 0 shows every line whole.
    void setLineWidth(int width);
    const QString& fullText() const noexcept { return fullText_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showLines();

    QColor fill_;
    qreal radius_;
    QString fullText_;
    int lineWidth_ = 0;
};

}  // namespace inkwarden
