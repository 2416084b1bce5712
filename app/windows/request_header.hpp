#pragma once

#include <QString>
#include <Qt>

#include <optional>

class QFont;
class QLabel;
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

/// A label of plain text (never rich text: the texts come from clients).
QLabel* textLabel(const QString& text, const QFont& font, Qt::Alignment alignment, bool wrap = true);

/// A column filling `widget` edge to edge, its items `spacing` apart; `widget` takes `name`.
QVBoxLayout* columnIn(QWidget* widget, const char* name, int spacing);

/// A scroll area holding `controls`, which scroll vertically on a screen too short for them while
/// the buttons below stay in view; the window sizes it.
QScrollArea* controlsScroll(QWidget* controls);

/// A line with the document symbol and the document's name, cut in the middle to fit a window
/// column `width` wide, its side margins aside. Object names: documentLine, documentName.
QWidget* documentLine(const QWidget* view, int width, const QString& document);

/// Lays `view` out as the column of a signature window and fills its top: the glyph, who asks,
/// why (five lines at most), and the document's name when there is one, elided in the middle to
/// fit `width`. Gives the column for the rest of the window.
QVBoxLayout* addRequestHeader(QWidget* view, int width, const QString& title, const QString& reason,
                              const std::optional<QString>& document);

/// Shows or hides the glyph at the top of a view made by `addRequestHeader`: a screen too low
/// for the whole window gives the glyph's room (`kRequestGlyphHeight` and a spacing) to the
/// controls.
void showRequestGlyph(QWidget* view, bool shown);

}  // namespace inkwarden
