#include "windows/document_preview.hpp"

#include "platform/main_thread.hpp"
#include "platform/worker_thread.hpp"
#include "widgets/panel_style.hpp"
#include "windows/document_pages_view.hpp"
#include "windows/page_images.hpp"
#include "windows/signing_document.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

namespace inkwarden {

/// One opening, on the main thread: what it gave once it settled, and who waits for that.
struct DocumentPreview::State {
    using Outcome = platform::detail::Outcome<SigningJob>;

    // Set once no copy is left, so that the opening stops at its next step.
    WorkStop stop = std::make_shared<std::atomic<bool>>(false);
    std::string name;
    bool settled = false;
    std::optional<SigningJob> job;
    std::exception_ptr failure;
    std::vector<std::function<void(const DocumentPreview&)>> waiting;

    ~State() { stop->store(true, std::memory_order_relaxed); }

    void settle(const std::shared_ptr<State>& self, Outcome outcome) {
        try {
            job = outcome.take();
        } catch (...) {
            failure = std::current_exception();
        }
        settled = true;
        const DocumentPreview preview(self);
        for (auto& then : std::exchange(waiting, {})) then(preview);
    }

    /// Starts the opening of `request` on a thread of its own.
    static void start(MainThread& mainThread, const std::shared_ptr<State>& state, SigningRequest request) {
        std::weak_ptr<State> weak = state;
        startOffThread([request = std::move(request)]() mutable { return SigningJob::from(std::move(request)); },
                       state->stop,
                       [&mainThread, weak](Outcome outcome, auto&&) {
                           // Handed to the main thread even when nobody waits any longer: the
                           // document lives there, and ends there.
                           mainThread.post([weak, outcome = std::move(outcome)] {
                               // Held while it settles: a waiter may close what holds the last copy.
                               if (auto state = weak.lock()) state->settle(state, outcome);
                           });
                       });
    }
};

namespace {

constexpr double kCornerRadius = 10;
constexpr int kSpacing = 6;
constexpr int kCaptionSize = 11;

}  // namespace






DocumentPreview::DocumentPreview(std::shared_ptr<State> state) : state_(std::move(state)) {}

DocumentPreview DocumentPreview::open(MainThread& mainThread, std::string pdf, std::optional<std::int64_t> page,
                                      std::string name) {
    SigningRequest request;
    request.name = std::move(name);
    request.file = std::move(pdf);
    request.page = page;
    return open(mainThread, std::move(request));
}

DocumentPreview DocumentPreview::open(MainThread& mainThread, SigningRequest request) {
    auto state = std::make_shared<State>();
    state->name = request.name;
    State::start(mainThread, state, std::move(request));
    return DocumentPreview(std::move(state));
}

std::vector<DocumentPreview> DocumentPreview::openInTurn(MainThread& mainThread, std::vector<SigningRequest> requests) {
    std::vector<DocumentPreview> previews;
    for (auto& request : requests) {
        auto state = std::make_shared<State>();
        state->name = request.name;
        if (previews.empty()) {
            State::start(mainThread, state, std::move(request));
        } else {
            // The next starts once this one opened; its bytes wait with the one before it.
            previews.back().whenSettled([&mainThread, next = std::weak_ptr<State>(state),
                                         request = std::make_shared<SigningRequest>(std::move(request))](
                                            const DocumentPreview& before) {
                auto state = next.lock();
                if (state && !before.failure()) State::start(mainThread, state, std::move(*request));
            });
        }
        previews.push_back(DocumentPreview(std::move(state)));
    }
    return previews;
}

bool DocumentPreview::isSettled() const { return state_->settled; }

std::exception_ptr DocumentPreview::failure() const { return state_->failure; }

void DocumentPreview::whenSettled(std::function<void(const DocumentPreview&)> then) const {
    if (state_->settled) then(*this);
    else state_->waiting.push_back(std::move(then));
}

const std::string& DocumentPreview::name() const { return state_->name; }

const SigningJob* DocumentPreview::job() const { return state_->job ? &*state_->job : nullptr; }

std::shared_ptr<SigningDocument> DocumentPreview::document() const {
    return state_->job ? state_->job->document : nullptr;
}

int DocumentPreview::pageCount() const { return state_->job ? state_->job->document->pageCount() : 0; }

int DocumentPreview::page() const { return state_->job ? state_->job->page : 1; }

QString DocumentPreview::caption() const {
    if (!state_->job) return QObject::tr("Opening the document…");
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
