#include "windows/document_preview.hpp"

#include "platform/main_thread.hpp"
#include "platform/worker_thread.hpp"
#include "signature/image_checks.hpp"
#include "signature/tool_error.hpp"
#include "widgets/panel_style.hpp"
#include "windows/document_pages_view.hpp"
#include "windows/page_images.hpp"
#include "windows/signing_document.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QPdfWriter>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace inkwarden {

/// One opening, on the main thread: what it gave once it settled, and who waits for that.
struct DocumentPreview::State {
    using Outcome = platform::detail::Outcome<std::shared_ptr<SigningDocument>>;

    // Set once no copy is left, so that the opening stops at its next step.
    WorkStop stop = std::make_shared<std::atomic<bool>>(false);
    std::optional<std::int64_t> wanted;
    bool settled = false;
    std::shared_ptr<SigningDocument> document;
    std::exception_ptr failure;
    int page = 1;
    std::vector<std::function<void(const DocumentPreview&)>> waiting;

    ~State() { stop->store(true, std::memory_order_relaxed); }

    void settle(const std::shared_ptr<State>& self, Outcome outcome) {
        try {
            document = outcome.take();
            const std::int64_t first = !wanted || *wanted < 2 ? 1 : *wanted;
            page = static_cast<int>(std::min<std::int64_t>(first, document->pageCount()));
        } catch (...) {
            failure = std::current_exception();
        }
        settled = true;
        const DocumentPreview preview(self);
        for (auto& then : std::exchange(waiting, {})) then(preview);
    }
};

namespace {

constexpr double kCornerRadius = 10;
constexpr int kSpacing = 6;
constexpr int kCaptionSize = 11;

/// Whether the file itself records a resolution: Qt gives a default one to images that do not.
bool recordsResolution(const QImage& image, std::string_view file) {
    const QImage fresh(1, 1, QImage::Format_ARGB32);
    if (image.dotsPerMeterX() != fresh.dotsPerMeterX() || image.dotsPerMeterY() != fresh.dotsPerMeterY())
        return image.dotsPerMeterX() > 0 && image.dotsPerMeterY() > 0;
    // The same as the default: believe it only when the file has a resolution record.
    if (file.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        const auto data = file.find("IDAT");
        return file.substr(0, data).find("pHYs") != std::string_view::npos;
    }
    if (file.substr(0, 2) == std::string_view("\xff\xd8", 2)) {
        const auto jfif = file.substr(0, 64).find(std::string_view("JFIF\0", 5));
        // Density units 1 (per inch) or 2 (per centimetre); 0 gives only an aspect ratio.
        return jfif != std::string_view::npos && file.size() > jfif + 7 && (file[jfif + 7] == 1 || file[jfif + 7] == 2);
    }
    return false;
}

}  // namespace

QImage uprightImage(std::string_view file) {
    if (file.empty() || file.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    QByteArray data = QByteArray::fromRawData(file.data(), static_cast<qsizetype>(file.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Qt would show the missing part grey and call it read.
    if (isCutShortJpeg(file)) throw ToolError(DocumentPreview::kCutShortImageText);
    // Judged by the size the file declares, before a pixel is decoded.
    const QSize declared = reader.size();
    if (declared.isValid() && !withinImagePixelLimit(declared.width(), declared.height()))
        throw ToolError(imageTooLargeText(declared.width(), declared.height(), "Ask the user for a smaller copy."));
    // Room for a photo at the limit, which Qt's default would refuse; a format that declares
    // no size is stopped by the decoder at the same bound.
    reader.setAllocationLimit(static_cast<int>(kMaxImagePixels * 4 / (1 << 20)) + 1);
    return reader.read();
}

bool looksLikePdf(std::string_view bytes) {
    return bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos;
}

std::string pdfOfImage(const QImage& image, std::string_view file) {
    constexpr double kMetresPerInch = 0.0254;
    double xDpi = 72, yDpi = 72;
    if (recordsResolution(image, file)) {
        xDpi = image.dotsPerMeterX() * kMetresPerInch;
        yDpi = image.dotsPerMeterY() * kMetresPerInch;
    }
    const QSizeF size(image.width() * 72.0 / xDpi, image.height() * 72.0 / yDpi);
    if (!(size.width() > 0) || !(size.height() > 0)) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return {};
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch),
                                         QPageLayout::Portrait, QMarginsF()));
        QPainter painter;
        if (!painter.begin(&writer)) return {};
        painter.drawImage(QRectF(QPointF(0, 0), size), image);
    }
    return bytes.toStdString();
}

std::string DocumentPreview::damagedText(const std::string& name) {
    return "Inkwarden can't open " + (name.empty() ? std::string("this PDF") : name) +
           ": it is damaged or cut short. Ask the user for a complete copy.";
}

std::string DocumentPreview::pdfOf(std::string data) {
    if (looksLikePdf(data)) return data;
    // Not a PDF: maybe an image, which becomes a page of its own.
    const QImage image = uprightImage(data);
    if (image.isNull()) throw ToolError(kUnreadableText);
    auto pdf = pdfOfImage(image, data);
    if (pdf.empty()) throw ToolError(kUnreadableText);
    return pdf;
}

DocumentPreview::DocumentPreview(std::shared_ptr<State> state) : state_(std::move(state)) {}

DocumentPreview DocumentPreview::open(MainThread& mainThread, std::string pdf, std::optional<std::int64_t> page,
                                      std::string name) {
    auto state = std::make_shared<State>();
    state->wanted = page;
    std::weak_ptr<State> weak = state;
    startOffThread(
        [pdf = std::move(pdf), name = std::move(name)]() mutable { return SigningDocument::open(std::move(pdf), name); },
        state->stop,
        [&mainThread, weak](State::Outcome outcome, auto&&) {
            // Handed to the main thread even when nobody waits any longer: the document lives
            // there, and ends there.
            mainThread.post([weak, outcome = std::move(outcome)] {
                // Held while it settles: a waiter may close what holds the last copy.
                if (auto state = weak.lock()) state->settle(state, outcome);
            });
        });
    return DocumentPreview(std::move(state));
}

bool DocumentPreview::isSettled() const { return state_->settled; }

std::exception_ptr DocumentPreview::failure() const { return state_->failure; }

void DocumentPreview::whenSettled(std::function<void(const DocumentPreview&)> then) const {
    if (state_->settled) then(*this);
    else state_->waiting.push_back(std::move(then));
}

std::shared_ptr<SigningDocument> DocumentPreview::document() const { return state_->document; }

int DocumentPreview::pageCount() const { return state_->document ? state_->document->pageCount() : 0; }

int DocumentPreview::page() const { return state_->page; }

QString DocumentPreview::caption() const {
    if (!state_->document) return QObject::tr("Opening the document…");
    if (pageCount() < 2) return QObject::tr("This is the document your AI wants signed.");
    return QObject::tr("Opened on page %1 of %2. Scroll to read the rest.").arg(page()).arg(pageCount());
}

namespace {

/// The pages' frame: rounded corners and a faint border drawn inside its edge, over the pages;
/// empty until the pages come.
class PagesFrame final : public QWidget {
public:
    PagesFrame() {
        setObjectName(QStringLiteral("previewFrame"));
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(0, 0, 0, 0);
        placeholder_ = new QWidget;
        layout_->addWidget(placeholder_);
        border_ = new Border(this);
    }

    void setPages(QWidget* pages) {
        delete std::exchange(placeholder_, nullptr);
        layout_->addWidget(pages);
        border_->raise();
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
        border_->setGeometry(rect());
        border_->raise();
    }

private:
    class Border final : public QWidget {
    public:
        explicit Border(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor color = panel::primary(palette());
            color.setAlphaF(0.12f);
            painter.setPen(QPen(color, 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius - 0.5,
                                    kCornerRadius - 0.5);
        }
    };

    QVBoxLayout* layout_;
    QWidget* placeholder_;
    Border* border_;
};

}  // namespace

DocumentPreviewView::DocumentPreviewView(DocumentPreview preview, QWidget* parent)
    : QWidget(parent), preview_(std::move(preview)) {
    setObjectName(QStringLiteral("documentPreview"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);
    auto* frame = new PagesFrame;
    frame_ = frame;
    column->addWidget(frame, 1);
    caption_ = new QLabel(preview_.caption());
    caption_->setObjectName(QStringLiteral("previewCaption"));
    caption_->setFont(panel::font(kCaptionSize));
    caption_->setAlignment(Qt::AlignHCenter);
    panel::setTextColor(caption_, panel::secondary(palette()));
    column->addWidget(caption_);
    preview_.whenSettled([view = QPointer(this)](const DocumentPreview&) {
        if (view) view->showPages();
    });
}

DocumentPreviewView::~DocumentPreviewView() {
    // The pages view draws the preview's document: it goes first.
    delete frame_;
    // Nothing of the document stays in memory once the window is gone.
    PageImages::shared().clear();
}

void DocumentPreviewView::showPages() {
    // A document that failed to open stays out: its request ends with why.
    const auto document = preview_.document();
    if (!document) return;
    pages_ = new DocumentPagesView({document, &document->display()}, document->pageSizes(), preview_.page() - 1, {});
    pages_->setObjectName(QStringLiteral("previewPages"));
    static_cast<PagesFrame*>(frame_)->setPages(pages_);
    caption_->setText(preview_.caption());
}

int DocumentPreviewView::currentPageIndex() const {
    if (!pages_) return 0;
    const auto& tops = pages_->layout().tops;
    const double top = pages_->verticalScrollBar()->value();
    // The last page that starts at or above the view's top edge (a point of slack for rounding).
    const auto after = std::upper_bound(tops.begin(), tops.end(), top + 1);
    return std::max(0, static_cast<int>(after - tops.begin()) - 1);
}

}  // namespace inkwarden
