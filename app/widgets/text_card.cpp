/*
 * A QLabel that paints a filled rounded rectangle behind its plain text and can cut each line to a
 * width. fullText_ keeps the untouched text, and showLines rebuilds the shown text from it
 * whenever the width or the font changes. The full text goes into the tooltip only when some line
 * was cut.
 */
#include "widgets/text_card.hpp"

#include <QEvent>
#include <QPainter>

namespace inkwarden {

TextCard::TextCard(const QString& text, const QColor& fill, qreal radius, QWidget* parent)
    : QLabel(text, parent), fill_(fill), radius_(radius), fullText_(text) {
    // Plain text keeps markup characters literal, so the eliding measures the characters exactly
    // as they are shown.
    setTextFormat(Qt::PlainText);
}

void TextCard::setLineWidth(int width) {
    lineWidth_ = width;
    showLines();
}

void TextCard::showLines() {
    if (lineWidth_ <= 0) {
        setText(fullText_);
        setToolTip(QString());
        return;
    }
    const QFontMetrics metrics(font());
    QStringList lines = fullText_.split(QLatin1Char('\n'));
    bool cut = false;
    for (auto& line : lines) {
        const QString shown = metrics.elidedText(line, Qt::ElideRight, lineWidth_);
        // Records whether any line came back shorter, which decides the tooltip.
        cut |= shown != line;
        line = shown;
    }
    setText(lines.join(QLatin1Char('\n')));
    setToolTip(cut ? fullText_ : QString());
}

void TextCard::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A new font changes the metrics, so the cut lines are measured again.
    if (event->type() == QEvent::FontChange && lineWidth_ > 0) showLines();
}

void TextCard::paintEvent(QPaintEvent* event) {
    {
        // The painter lives in its own block so it ends before QLabel::paintEvent draws the text
        // over the card.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }
    QLabel::paintEvent(event);
}

}  // namespace inkwarden
