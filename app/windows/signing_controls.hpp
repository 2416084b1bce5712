#pragma once

#include "windows/signature_ink.hpp"
#include "windows/trackpad_capture.hpp"

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QCheckBox;
class QPushButton;
class QVBoxLayout;

namespace inkwarden {

class SignaturePad;
class StampPreview;
class TextCard;

/// The controls both signing windows put beside what is signed: the pad, its Use Trackpad and
/// Clear buttons, and the company text and stamp each with its check box, when offered. Object
/// names: signaturePad, useTrackpadButton, clearButton, companyTextRow (addCompanyText,
/// companyText), stampRow (addStamp, stampPreview). Main thread only.
class SigningControls final : public QWidget {
    Q_OBJECT
public:
    /// The column's width: the pad's.
    static constexpr int kWidth = 460;
    /// The least ink that makes a signature, across or down, in pad points: a click leaves a
    /// dot, which signs nothing.
    static constexpr double kLeastSpan = 10;

    struct Offer {
        /// The stored company text; none when none is set up.
        std::optional<QString> companyText;
        /// The stored stamp; none when none is set up.
        std::optional<QImage> stamp;
    };

    SigningControls(Offer offer, TrackpadCapture::Environment trackpad = {}, QWidget* parent = nullptr);

    SignaturePad* pad() const noexcept { return pad_; }
    /// The offered company text while its box is ticked.
    std::optional<QString> companyText() const;
    /// Whether a stamp is offered and its box ticked.
    bool includeStamp() const;

    /// Whether the pad holds a signature: ink that spans at least `kLeastSpan` one way.
    bool hasSignature() const;
    static bool isSignature(const Strokes& strokes);

    /// What takes the focus here, in the order Tab goes.
    std::vector<QWidget*> focusChain() const;

    /// The layout below the options, for what a window adds there (a stretch, a note).
    QVBoxLayout* column() const noexcept { return column_; }

Q_SIGNALS:
    /// The strokes changed.
    void strokesChanged();
    /// The company text's or the stamp's box was ticked or unticked.
    void optionsChanged();

private:
    void buildPadButtons();
    void buildCompanyTextRow(const QString& text);
    void buildStampRow(const QImage& stamp);
    void refresh();

    Offer offer_;
    SignaturePad* pad_;
    QPushButton* useTrackpad_ = nullptr;
    QPushButton* clear_ = nullptr;
    QCheckBox* addCompanyText_ = nullptr;
    QCheckBox* addStamp_ = nullptr;
    TextCard* companyText_ = nullptr;
    StampPreview* stamp_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

}  // namespace inkwarden
