#pragma once

#include <QLabel>
#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>

class QFont;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace inkwarden {

/// The spacing shared by the windows that ask for a signature.
inline constexpr int kRequestSpacing = 10;
inline constexpr int kRequestDocumentSize = 12;
/// The height of the glyph at the top of a signature window.
inline constexpr int kRequestGlyphHeight = 40;
/// The height of a large button.
inline constexpr int kRequestButtonHeight = 30;

/// The answers of a signing window, large: "Cancel" (Escape) and the sign button (Return: the
/// window's default). Object names: cancelButton, signButton.
struct AnswerButtons {
    QPushButton* cancel;
    QPushButton* sign;
};
AnswerButtons answerButtons(const QString& signText);

/// The header holds the title to this many lines, and the reason to this many.
inline constexpr int kRequestTitleLines = 2;
inline constexpr int kRequestReasonLines = 5;

/// `text` broken into the lines it takes in `font` within `width`, at most `maxLines` of them:
/// whole lines, broken between words where it can, the last ending in "…" when the text goes on.
QStringList linesOf(const QString& text, const QFont& font, int width, int maxLines);

/// A client's text of one line: its line breaks and tabs are spaces.
QString oneLine(QString text);

/// A label of plain text that wraps to its width in `linesOf` at most `maxLines` lines; `text()`
/// stays whole. Its height follows its width.
class LinesLabel final : public QLabel {
public:
    /// `width`: the width the column gives it, which it takes from the start.
    LinesLabel(const QString& text, const QFont& font, int maxLines, Qt::Alignment alignment, int width);

    /// The lines drawn at `width`.
    QStringList shownLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int maxLines_;
    // The lines of the last width asked for: a layout asks again and again.
    mutable int linesWidth_ = -1;
    mutable QString linesText_;
    mutable QFont linesFont_;
    mutable QStringList lines_;
};

/// A label of plain text (never rich text: the texts come from clients).
QLabel* textLabel(const QString& text, const QFont& font, Qt::Alignment alignment, bool wrap = true);

/// A column filling `widget` edge to edge, its items `spacing` apart; `widget` takes `name`.
QVBoxLayout* columnIn(QWidget* widget, const char* name, int spacing);

/// A scroll area holding `controls`, which scroll vertically on a screen too short for them while
/// the buttons below stay in view; the window sizes it.
QScrollArea* controlsScroll(QWidget* controls);

/// A line with the document symbol and the document's name on one line, cut in the middle to fit
/// a window column `width` wide, its side margins aside. Object names: documentLine, documentName.
QWidget* documentLine(const QWidget* view, int width, const QString& document);

/// Lays `view` out as the column of a signature window and fills its top: the glyph, who asks (two
/// lines at most), why (five lines at most), and the document's name when there is one, on one
/// line elided in the middle to fit `width`. Gives the column for the rest of the window.
QVBoxLayout* addRequestHeader(QWidget* view, int width, const QString& title, const QString& reason,
                              const std::optional<QString>& document);

/// Shows or hides the glyph at the top of a view made by `addRequestHeader`: a screen too low
/// for the whole window gives the glyph's room (`kRequestGlyphHeight` and a spacing) to the
/// controls.
void showRequestGlyph(QWidget* view, bool shown);

}  // namespace inkwarden
