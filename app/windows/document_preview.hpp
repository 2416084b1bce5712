#pragma once

#include "windows/document_bytes.hpp"
#include "windows/signing_model.hpp"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;

namespace inkwarden {

class DocumentPagesView;
class MainThread;

/// A document the user should see while signing: a PDF, or an image made into a one-page PDF,
/// opened on a page by the loader the document signing window uses. Opening a heavy document
/// takes seconds, so it is opened on a thread of its own while the window that shows it is
/// already up. Copies share one opening. Main thread only.
class DocumentPreview {
public:
    /// Starts opening `pdf` (what `DocumentBytes::pdfOf` gave) as `open(MainThread&, SigningRequest)`
    /// does, to show on `page`, `name` naming the document in its ToolErrors.
    static DocumentPreview open(MainThread& mainThread, std::string pdf, std::optional<std::int64_t> page,
                                std::string name = {});

    /// Starts opening `request` as `SigningJob::from` does (its document, on the page asked for or
    /// where its anchor text is), on a thread of its own; the opening settles on `mainThread`,
    /// which must outlive it. It fails with the ToolErrors of `SigningDocument::open`. The opening
    /// is given up once no copy of the preview is left.
    static DocumentPreview open(MainThread& mainThread, SigningRequest request);

    /// Opens `requests` one after the other, each once the one before it opened, so that only
    /// one heavy document is read at a time; after one that fails, none is opened.
    static std::vector<DocumentPreview> openInTurn(MainThread& mainThread, std::vector<SigningRequest> requests);

    /// True once the opening ended, opened or failed.
    bool isSettled() const;
    /// Why the document could not be opened; null while it opens and once it is open.
    std::exception_ptr failure() const;
    /// Runs `then` with the preview once the opening settles: at once when it has. `then` must
    /// not hold a copy of the preview, which would then hold itself.
    void whenSettled(std::function<void(const DocumentPreview&)> then) const;

    /// The document's name as the request gave it.
    const std::string& name() const;
    /// The opened request; null until it is open.
    const SigningJob* job() const;
    /// The opened document, shared with what draws it; it has at least one page and is never
    /// locked. Null until it is open.
    std::shared_ptr<SigningDocument> document() const;
    /// 0 until the document is open.
    int pageCount() const;
    /// Counted from 1, within 1...pageCount() once the document is open.
    int page() const;

    /// The line under the pages: which page it opened on, when there is more than one.
    QString caption() const;

private:
    struct State;
    explicit DocumentPreview(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

/// The preview beside the signature pad: the pages in a scrolling read-only view, opened on the
/// preview's page, and the caption below. While the document opens, the frame stays empty and
/// the caption says so; the pages come once it is open. Takes the size its parent gives it.
class DocumentPreviewView final : public QWidget {
    Q_OBJECT

public:
    explicit DocumentPreviewView(DocumentPreview preview, QWidget* parent = nullptr);
    ~DocumentPreviewView() override;

    const DocumentPreview& preview() const noexcept { return preview_; }
    /// The page the view shows at the top, counted from 0 (0 while the document opens).
    int currentPageIndex() const;

private:
    void showPages();

    DocumentPreview preview_;
    QWidget* frame_;
    QLabel* caption_;
    DocumentPagesView* pages_ = nullptr;
};

}  // namespace inkwarden
