#pragma once

#include "signature/signing_request.hpp"
#include "windows/anchor_placement.hpp"
#include "windows/signing_document.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace inkwarden {

/// A request opened for display. Made on any thread (see SigningDocument::open), then used on
/// the main thread only.
struct SigningJob {
    std::string name;
    /// Never null.
    std::shared_ptr<SigningDocument> document;
    /// The page to show first, counted from 1, within the document.
    int page = 1;
    /// The bounds of the found anchor text, in the own PDF space of `page`.
    std::optional<QRectF> anchor;
    /// With an anchor: its page as displayed, at most one pixel per point, to find free space
    /// near it.
    QImage anchorPage;
    std::optional<Placement> signatureBox;
    std::optional<Placement> stampBox;

    /// Opens the request's document (throwing its ToolError unchanged) on the page asked for,
    /// or on the page where the anchor text is found: on the asked page first, else the earliest.
    /// The request's bytes move into the document.
    static SigningJob from(SigningRequest request);
};

/// The signature as the ink renderer made it: PNG bytes at 3 pixels per point, and the share of
/// the image's height, from its top, at which the lowest point of the ink lies.
struct RenderedSignature {
    std::string png;
    int width = 0;
    int height = 0;
    double baseline = 1;
};

/// Where the boxes of one document stand while the window is open.
struct DocumentState {
    bool include = true;
    PagePlacement signature;
    PagePlacement stamp;
    /// The AI gave the signature box: the signature image is fitted to its width.
    bool fitsBox = false;
    /// W × H of every page as displayed.
    std::vector<QSizeF> pageSizes;
    /// The ink line 4 points above the anchor text, while the signature is still where its anchor
    /// put it (the user has not moved it).
    std::optional<double> anchorLine;
    /// No free space for the signature, its caption and the stamp was found near the anchor
    /// text: they stand on it, covering what is printed there, and the window says so.
    bool noFreeSpace = false;

    /// Before the user moves anything: the AI's boxes, else the signature just above the anchor
    /// text (or at the default spot) and the stamp to its right, both on the job's page.
    static DocumentState initial(const SigningJob& job);

    /// Puts a signature that stands on the anchor text, its caption and the stamp beside it into
    /// free space by the line to sign on (a rule drawn just above the anchor text or running on
    /// from it, else the anchor text itself), nothing within 12 points of the paper's edge: above
    /// the line, its lowest print 4 points over it; else beside it at its height (right, then
    /// left), with nothing printed between; else just below the anchor text; never over another
    /// line drawn level with it (another party's). It shrinks only as far as the space needs,
    /// never so far that a caption prints under 6 points; the stamp may shrink on its own.
    /// `captionDrop` is in pad points from the lowest ink point to the caption's bottom, 0 without
    /// a caption;
    /// `stampAspect` is the stamp's width / height when one is added; `ink` is the signature drawn
    /// so far (a usual one stands in while there is none). Once the user moved the signature, it
    /// stays where they put it; a size they chose is kept.
    void placeBySigningLine(double captionDrop, std::optional<double> stampAspect = std::nullopt,
                            const std::optional<RenderedSignature>& ink = std::nullopt);

private:
    /// Where the signature and the stamp stood when they were last put clear of the anchor.
    PagePlacement anchored_;
    PagePlacement stampAnchored_;
    /// The stamp goes with the signature: the AI gave no box for it.
    bool movesStamp_ = false;
    /// The anchor text on the page as displayed, in points, y upwards.
    QRectF anchorBounds_;
    /// The line signed on.
    SigningLine line_;
    /// The columns of other lines drawn level with it (another signer's, the date's), in points
    /// of the page as displayed, y upwards.
    std::vector<QRectF> othersLines_;
    /// The pixels that print (dark ones, and the fainter ones of thin grey lines) counted from the
    /// page's top-left corner (a summed-area table of SigningJob::anchorPage), one row and column
    /// more than the picture; shared by copies.
    std::shared_ptr<const std::vector<std::uint32_t>> darkBefore_;
    int inkWidth_ = 0, inkHeight_ = 0;
    /// Pixels of the picture per point.
    double inkScale_ = 1;
    /// The user moved the signature off where it was last placed.
    bool signatureMoved() const;
    /// The sizes the signature and the stamp may take, with `W` the page's width in points.
    SignatureSizes sizesToTry(double captionDrop, std::optional<double> stampAspect,
                              const std::optional<RenderedSignature>& drawn, double W) const;
    /// Where no free space was found: the signature at `size` stands on the anchor text, its
    /// caption ending above it, on a page of W × H points.
    void standOnAnchorText(double size, double captionDrop, double W, double H);
    /// Nothing is printed in `r` (points of the page as displayed, y upwards), which lies on the
    /// page.
    bool blank(const QRectF& r) const;
    /// Pixel (x, y) of the picture, counted from its top-left corner, is print.
    bool printed(int x, int y) const;
    /// The dark pixels in columns [x0, x1) and rows [y0, y1) of the picture, which has them.
    std::int64_t darkIn(int x0, int y0, int x1, int y1) const;
    /// A rule drawn just above the anchor text or running on from its right end, in points of the
    /// page as displayed, y upwards.
    std::optional<QRectF> ruleBy(const QRectF& anchor) const;
    /// The runs of print in picture row `y` long enough for a rule, as [left, right) in pixels; a
    /// pixel's gap does not end one.
    std::vector<std::pair<int, int>> runsIn(int y) const;
    /// The columns of the rules drawn level with `rule` that do not touch it.
    std::vector<QRectF> otherLines(const QRectF& rule) const;
};


/// One movable box the pages view draws.
struct PlacedItem {
    /// "signature" or "stamp".
    std::string id;
    /// Null while nothing is drawn.
    QImage image;
    QString label;
    /// Image width / height.
    double aspect = 1;
    /// The image's width as a share of W; its height on the page is width × W / aspect.
    double width = 0;
    /// Share of the image's height, from its top, where the box's bottom line runs.
    double baseline = 1;
    /// The placement the box reads and moves.
    PagePlacement* placed = nullptr;
};

/// The pad's width in points, which an unfitted signature box is measured against.
inline constexpr double kPadWidth = 460;
/// Pixels per point of a rendered signature.
inline constexpr double kSignatureScale = 3;

/// The boxes of one document: the signature, then the stamp when there is a stamp image (not
/// null) and it is to be added.
std::vector<PlacedItem> placedItems(DocumentState& state, const std::optional<RenderedSignature>& signature,
                                    const QImage& stamp, bool addStamp);

}  // namespace inkwarden
