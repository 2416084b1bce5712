#pragma once

#include <QLabel>

namespace inkwarden {

/// A one-line label that, when narrower than its text, shows the text cut with "…" at the end
/// instead of clipping it in the middle of a glyph. `text()` stays whole; so does the tooltip.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    /// What is drawn at the current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace inkwarden
