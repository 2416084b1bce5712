#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace inkwarden {

/// What an approval dialog asks: a headline, a sentence or two, and what the change concerns.
struct ApprovalQuestion {
    QString title;
    QString detail;
    std::optional<QString> document;      ///< shown when present and not empty
    std::optional<QString> text;          ///< the new text; shown whenever present, empty too
    std::optional<QString> previousText;  ///< the text it replaces; shown when not empty
    std::optional<QImage> image;          ///< a stamp to preview
    QString confirm;                      ///< the approving button's label
    /// Confirming destroys something: Return then cancels and confirming takes a click, so a
    /// reflex Return while typing elsewhere deletes nothing.
    bool destructive = false;
};

/// The yes-or-no dialog's content. `onAnswer` gets true for the confirm button (Return, unless the
/// question is destructive) and false for "Cancel" (Escape). Main thread only.
class ApprovalView final : public QWidget {
public:
    ApprovalView(const ApprovalQuestion& question, std::function<void(bool)> onAnswer, QWidget* parent = nullptr);

private:
    void buildQuestion(QVBoxLayout* column, const ApprovalQuestion& question);
    void buildStampPreview(QVBoxLayout* column, const QImage& image);
    void buildTextBoxes(QVBoxLayout* column, const ApprovalQuestion& question);
    QWidget* textBox(const char* name, const QString& label, const QString& text);
    void buildButtons(QVBoxLayout* column, const ApprovalQuestion& question);

    std::function<void(bool)> onAnswer_;
};

}  // namespace inkwarden
