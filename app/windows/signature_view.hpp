#pragma once

#include "signature/request_gate.hpp"
#include "windows/document_preview.hpp"
#include "windows/signature_ink.hpp"
#include "windows/trackpad_capture.hpp"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QHBoxLayout;
class QPushButton;
class QLayoutItem;
class QScrollArea;
class QVBoxLayout;

namespace inkwarden {

class SignaturePad;
class SigningControls;

/// What the signature window shows.
struct SignatureQuestion {
    /// Who asks: the AI client's display name, or the product's for a try-out.
    QString client;
    QString reason;
    /// The document's name; shown when present and not empty.
    std::optional<QString> document;
    /// The document itself, shown beside the pad once it is open.
    std::optional<DocumentPreview> preview;
    /// The stored company text, offered with a check box; none when none is set up.
    std::optional<QString> companyText;
    /// The stored company stamp, offered with a check box; none when none is set up.
    std::optional<QImage> stamp;
    /// Strokes the pad starts with.
    Strokes initialStrokes;
    /// A try-out: the signature goes to no AI, and the window says so.
    bool tryOut = false;
};

/// The user's signature and choices.
struct Answer {
    Strokes strokes;
    /// The company text when the window offered it and its box stayed ticked.
    std::optional<QString> companyText;
    /// True only when the window offered a stamp and its box stayed ticked.
    bool includeStamp = false;
};

/// The signature window's content: who asks and why, the optional document beside the pad, the
/// pad, the company options, and Cancel / Sign. `onAnswer` gets the answer for Sign (Return, only
/// with a signature, not a dot) and none for Cancel (Escape). Main thread only.
class SignatureView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 504;
    static constexpr int kWidthWithPreview = 920;

    SignatureView(SignatureQuestion question, std::function<void(std::optional<Answer>)> onAnswer,
                  QWidget* parent = nullptr);
    /// With the pad's touchpad and timers from `trackpad`.
    SignatureView(SignatureQuestion question, std::function<void(std::optional<Answer>)> onAnswer,
                  TrackpadCapture::Environment trackpad, QWidget* parent = nullptr);

    SignaturePad* pad() const noexcept;
    /// The answer Sign would give now.
    Answer answer() const;

    /// Lays the window out for a window content area of at most `room`: where the whole does
    /// not fit, the pad block and the options scroll beside a scroll bar (the pad first in
    /// view) and the preview gets lower and narrower, while Cancel and Sign stay in sight. Without
    /// it, the view takes its natural size.
    void fitInto(QSize room);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildPreview(QHBoxLayout* body);
    void buildSigningColumn(QHBoxLayout* body, TrackpadCapture::Environment trackpad);
    void buildControls(QVBoxLayout* stack, TrackpadCapture::Environment trackpad);
    void buildButtons(QVBoxLayout* rightStack);
    void strokesChanged();

    SignatureQuestion question_;
    std::function<void(std::optional<Answer>)> onAnswer_;
    SigningControls* signing_ = nullptr;
    QWidget* right_ = nullptr;
    QScrollArea* controlsScroll_ = nullptr;
    QWidget* controls_ = nullptr;
    QWidget* preview_ = nullptr;
    QLayoutItem* buttons_ = nullptr;
    QPushButton* sign_;
};

/// Builds the window of one signature request around a `SignatureView`.
using SignatureWindowFactory = std::function<std::unique_ptr<RequestWindow>(
    SignatureQuestion question, RequestGate::Finish<std::optional<Answer>> finish)>;

/// The signature window on the screen.
std::unique_ptr<RequestWindow> signatureWindow(SignatureQuestion question,
                                               RequestGate::Finish<std::optional<Answer>> finish);

}  // namespace inkwarden
