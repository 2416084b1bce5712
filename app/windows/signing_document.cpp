#include "windows/signing_document.hpp"

#include "platform/memory_release.hpp"
#include "platform/work_stop.hpp"
#include "signature/page_tree_size.hpp"
#include "signature/signed_pdf.hpp"
#include "signature/tool_error.hpp"
#include "windows/document_bytes.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPdfDocument>
#include <QPdfSelection>

#include <limits>

namespace inkwarden {

namespace {

/// Appends what qpdf writes to a byte array, so the display copy is made once, in place.
class ToByteArray final : public Pipeline {
public:
    explicit ToByteArray(QByteArray& out) : Pipeline("display copy", nullptr), out_(out) {}
    void write(unsigned char const* data, size_t length) override {
        out_.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
    }
    void finish() override {}

private:
    QByteArray& out_;
};

/// Counts unpacked bytes and gives up once there are more than the limit.
class UnpackedCounter final : public Pipeline {
public:
    struct TooLarge {};
    explicit UnpackedCounter(std::uint64_t limit) : Pipeline("unpacked size", nullptr), limit_(limit) {}
    void write(unsigned char const*, size_t length) override {
        count_ += length;
        if (count_ > limit_) {
            exceeded = true;
            throw TooLarge{};
        }
    }
    void finish() override {}
    bool exceeded = false;

private:
    std::uint64_t limit_;
    std::uint64_t count_ = 0;
};

/// Stops the writing of the display copy once its caller gave up on the open.
class StopWhenGivenUp final : public QPDFWriter::ProgressReporter {
public:
    void reportProgress(int) override { stopIfGivenUp(); }
};

std::string named(const std::string& name) { return name.empty() ? std::string("this document") : name; }

[[noreturn]] void refuse(const std::string& text) { throw ToolError(text); }

/// Every stream whose data unpacks to more than `limit` bytes makes the document refused; the
/// renderer would otherwise unpack it whole into memory. Lets go of each annotation once looked
/// at, so that a page of many is never held whole: `pdf` is of no use afterwards.
bool anyStreamLargerThan(QPDF& pdf, std::uint64_t limit) {
    std::size_t n = 0;
    for (const auto& [og, entry] : pdf.getXRefTable()) {
        if (++n % 256 == 0) stopIfGivenUp();
        // Objects packed into an object stream are never streams themselves.
        if (entry.getType() != 1) continue;
        auto object = pdf.getObjectByObjGen(og);
        if (!object.isStream()) {
            // Nothing a stream's filters read has a /Rect.
            if (object.isDictionary() && object.hasKey("/Rect")) pdf.replaceObject(og, QPDFObjectHandle::newNull());
            continue;
        }
        UnpackedCounter counter(limit);
        try {
            object.pipeStreamData(&counter, 0, qpdf_dl_generalized, true);
        } catch (const UnpackedCounter::TooLarge&) {
        } catch (const std::exception&) {
            // A damaged stream is the renderer's to skip.
        }
        if (counter.exceeded) return true;
    }
    return false;
}

/// Reads `bytes` into `pdf` as far as its cross-reference table and its trailer, no object of the
/// document itself: throws the ToolErrors of SigningDocument::open for a PDF that is
/// password-protected or that cannot be read at all (damaged, cut short).
void readDocument(QPDF& pdf, std::string_view bytes, const std::string& name) {
    pdf.setSuppressWarnings(true);
    try {
        pdf.processMemoryFile("document", bytes.data(), bytes.size());
    } catch (const QPDFExc& error) {
        if (error.getErrorCode() == qpdf_e_password) refuse(DocumentBytes::kLockedText);
        refuse(DocumentBytes::damagedText(name));
    } catch (const std::exception&) {
        refuse(DocumentBytes::damagedText(name));
    }
}

/// Reads `bytes` into `pdf` and checks it before any renderer sees it: its pages (a loop in the
/// page tree, too many), and what its parts unpack to. Throws the ToolErrors of
/// SigningDocument::open. `pdf` is of no use afterwards.
void checkDocument(QPDF& pdf, std::string_view bytes, const std::string& name) {
    const std::string loops = DocumentBytes::cantOpen(named(name)) +
                              "its list of pages loops back on itself, so the PDF is damaged. Ask the user for a "
                              "repaired copy.";
    readDocument(pdf, bytes, name);
    const std::string tooMany = DocumentBytes::cantOpen(named(name)) + "it has more than " +
                                std::to_string(SigningDocument::kMaxPages) + " pages. Pass only the pages to sign.";
    // Counted before the list of pages is built: building it copies a page for every time the
    // tree names it.
    auto size = PageTreeSize::withinLimit;
    try {
        size = measurePageTree(pdf, SigningDocument::kMaxPages);
    } catch (const WorkStopped&) {
        throw;
    } catch (const std::exception&) {
        refuse(DocumentBytes::damagedText(name));
    }
    if (size == PageTreeSize::loops) refuse(loops);
    if (size == PageTreeSize::overLimit) refuse(tooMany);
    std::vector<QPDFPageObjectHelper> pages;
    try {
        pages = QPDFPageDocumentHelper(pdf).getAllPages();
    } catch (const std::exception& error) {
        if (std::string_view(error.what()).find("Loop detected") != std::string_view::npos) refuse(loops);
        refuse(DocumentBytes::damagedText(name));
    }
    for (const auto& warning : pdf.getWarnings()) {
        if (warning.getMessageDetail().find("Loop detected") != std::string::npos) refuse(loops);
    }
    if (pages.empty()) refuse(DocumentBytes::damagedText(name));
    if (pages.size() > static_cast<std::size_t>(SigningDocument::kMaxPages)) refuse(tooMany);
    if (anyStreamLargerThan(pdf, SigningDocument::kMaxUnpackedBytes))
        refuse(DocumentBytes::cantOpen(named(name)) + "a part of it unpacks to more than " +
               std::to_string(SigningDocument::kMaxUnpackedBytes >> 20) + " MiB. Ask the user for a smaller copy.");
}

}  // namespace

SigningDocument::~SigningDocument() {
    // A heavy document leaves hundreds of MiB free behind, much of it in what the threads that
    // read and drew it left: it goes back to the system now, not when the next document needs it.
    releaseFreeMemorySoon();
}

std::string SigningDocument::screened(std::string bytes, const std::string& name) {
    // An image made a PDF here is a PDF Qt wrote: nothing of it needs checking.
    if (!looksLikePdf(bytes)) return DocumentBytes::pdfOf(std::move(bytes));
    QPDF pdf;
    readDocument(pdf, bytes, name);
    return bytes;
}

std::shared_ptr<SigningDocument> SigningDocument::open(std::string bytes, const std::string& name) {
    bytes = DocumentBytes::pdfOf(std::move(bytes));

    {
        // Checked apart: the check lets go of what it reads.
        QPDF checking;
        checkDocument(checking, bytes, name);
    }
    std::shared_ptr<SigningDocument> document(new SigningDocument);
    {
        QPDF pdf;
        std::vector<QPDFPageObjectHelper> pages;
        try {
            pdf.setSuppressWarnings(true);
            pdf.processMemoryFile("document", bytes.data(), bytes.size());
            pages = QPDFPageDocumentHelper(pdf).getAllPages();
        } catch (const std::exception&) {
            refuse(DocumentBytes::damagedText(name));
        }
        for (auto& page : pages) {
            stopIfGivenUp();
            auto geometry = PageGeometry::of(page);
            if (geometry) {
                // What QtPdf shows is exactly the box the placements are fractions of.
                const auto& box = geometry->shownBox;
                page.getObjectHandle().replaceKey(
                    "/CropBox", QPDFObjectHandle::newArray(
                                    QPDFObjectHandle::Rectangle(box.left(), box.top(), box.right(), box.bottom())));
            }
            document->pages_.push_back(geometry);
        }
        try {
            // Fields are shown as they will be signed: QtPdf draws no form fields.
            SignedPDF::drawAnnotations(pdf, bytes);
            // Written straight into the array QtPdf reads, so the copy is held once.
            document->displayData_.reserve(static_cast<qsizetype>(bytes.size() + (bytes.size() >> 4) + 65536));
            ToByteArray out(document->displayData_);
            QPDFWriter writer(pdf);
            writer.setOutputPipeline(&out);
            writer.setPreserveEncryption(false);
            // Only the page dictionaries change; a damaged stream stays for the writer to refuse.
            writer.setStreamDataMode(qpdf_s_preserve);
            writer.registerProgressReporter(std::make_shared<StopWhenGivenUp>());
            writer.write();
        } catch (const WorkStopped&) {
            throw;
        } catch (const std::exception&) {
            refuse(DocumentBytes::damagedText(name));
        }
    }
    // What qpdf held was freed on this thread, which QtPdf's reading and drawing do not use.
    releaseFreeMemory();
    document->pdf_ = std::move(bytes);
    document->displayData_.squeeze();
    document->displayBytes_ = std::make_unique<QBuffer>(&document->displayData_);
    document->displayBytes_->open(QIODevice::ReadOnly);
    document->display_ = std::make_unique<QPdfDocument>();
    document->display_->load(document->displayBytes_.get());
    if (document->display_->error() == QPdfDocument::Error::IncorrectPassword) refuse(DocumentBytes::kLockedText);
    if (document->display_->status() != QPdfDocument::Status::Ready || document->display_->pageCount() < 1)
        refuse(DocumentBytes::damagedText(name));
    // Opened wherever the caller is; used on the main thread from now on.
    if (auto* application = QCoreApplication::instance()) {
        document->displayBytes_->moveToThread(application->thread());
        document->display_->moveToThread(application->thread());
    }
    return document;
}

std::optional<PageGeometry> SigningDocument::page(int index) const {
    if (index < 0 || index >= pageCount()) return std::nullopt;
    return pages_[index];
}

std::vector<QSizeF> SigningDocument::pageSizes() const {
    std::vector<QSizeF> sizes;
    sizes.reserve(pages_.size());
    for (const auto& page : pages_) sizes.push_back(page ? page->displayedSize() : kFallbackPageSize);
    return sizes;
}

std::optional<std::pair<int, QRectF>> SigningDocument::find(const QString& text, int preferred) const {
    if (text.isEmpty()) return std::nullopt;
    auto onPage = [&](int index) -> std::optional<QRectF> {
        const auto all = display_->getAllText(index).text();
        const auto at = all.indexOf(text, 0, Qt::CaseInsensitive);
        if (at < 0) return std::nullopt;
        const auto selection = display_->getSelectionAtIndex(index, at, static_cast<int>(text.size()));
        if (!selection.isValid()) return std::nullopt;
        // QtPdf measures from the top of the page as displayed without turning the page: back
        // to the page's own space, y upwards.
        const auto r = selection.boundingRectangle();
        const double height = display_->pagePointSize(index).height();
        return QRectF(r.x(), height - r.y() - r.height(), r.width(), r.height());
    };
    const int count = display_->pageCount();
    if (preferred >= 0 && preferred < count) {
        if (auto found = onPage(preferred)) return std::pair{preferred, *found};
    }
    for (int index = 0; index < count; ++index) {
        stopIfGivenUp();
        if (index == preferred) continue;
        if (auto found = onPage(index)) return std::pair{index, *found};
    }
    return std::nullopt;
}

}  // namespace inkwarden
