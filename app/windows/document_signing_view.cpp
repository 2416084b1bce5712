#include "windows/document_signing_view.hpp"

#include "windows/request_header.hpp"

#include "platform/background_work.hpp"
#include "widgets/panel_style.hpp"
#include "widgets/spinner.hpp"
#include "widgets/symbol.hpp"
#include "windows/document_pages_view.hpp"
#include "windows/page_images.hpp"
#include "windows/qt_request_window.hpp"
#include "windows/signature_pad.hpp"
#include "windows/signing_action.hpp"
#include "windows/signing_controls.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace inkwarden {
namespace {

constexpr int kSpacing = kRequestSpacing;
constexpr int kDocumentSize = kRequestDocumentSize;
constexpr int kColumnsTopPadding = 4;
constexpr int kColumnsSpacing = 16;
constexpr int kLeftWidth = 420;
constexpr int kMinimumLeftWidth = 240;
constexpr int kMinimumColumnHeight = 240;
// The room a desktop's title bar and borders take around the window.
constexpr QSize kFrameAllowance{16, 48};
// The header's side margins.
constexpr int kSideMargin = 22;
constexpr int kRightWidth = 460;
constexpr int kLeftSpacing = 6;
constexpr int kListHeightCap = 106;
constexpr int kListRowHeight = 26;
constexpr int kListRowSpacing = 2;
constexpr int kRowPaddingX = 8;
constexpr int kRowPaddingY = 4;
constexpr int kRowRadius = 6;
constexpr double kCurrentRowOpacity = 0.22;
constexpr int kPagesRadius = 8;
constexpr int kSmallTextSize = 11;

using panel::setTextColor;

/// The documents' names in request order, known before they are open.
std::vector<std::string> namesOf(const DocumentSigningContent& content) {
    std::vector<std::string> names;
    for (const auto& document : content.documents) names.push_back(document.name());
    return names;
}

/// Who asks, and for how many documents.
QString title(const DocumentSigningContent& content) {
    const auto count = static_cast<qlonglong>(namesOf(content).size());
    return count == 1 ? DocumentSigningView::tr("%1 asks you to sign a document").arg(content.client)
                      : DocumentSigningView::tr("%1 asks you to sign %2 documents").arg(content.client).arg(count);
}

/// The document's name, shown under the reason when there is one document.
std::optional<QString> documentName(const DocumentSigningContent& content) {
    const auto names = namesOf(content);
    if (names.size() != 1) return std::nullopt;
    return QString::fromStdString(names.front());
}

/// Where each row of `layout` ends, from its top, when it is `width` wide.
std::vector<int> rowEnds(QLayout& layout, int width) {
    std::vector<int> ends;
    int y = layout.contentsMargins().top();
    for (int i = 0; i < layout.count(); ++i) {
        auto* item = layout.itemAt(i);
        if (item->isEmpty()) continue;
        if (!ends.empty()) y += std::max(0, layout.spacing());
        y += item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
        ends.push_back(y);
    }
    return ends;
}

}  // namespace

/// One document in the list: its checkbox, number and name. A click anywhere shows it.
class DocumentRow final : public QWidget {
public:
    DocumentRow(int index, const QString& name, std::function<void()> select, std::function<void(bool)> include)
        : select_(std::move(select)) {
        setObjectName(QStringLiteral("documentRow%1").arg(index + 1));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kRowPaddingX, kRowPaddingY, kRowPaddingX, kRowPaddingY);
        row->setSpacing(kSpacing - 2);
        checkbox = new QCheckBox;
        checkbox->setChecked(true);
        checkbox->setAccessibleName(tr("Sign this document"));
        QObject::connect(checkbox, &QCheckBox::toggled, this, std::move(include));
        auto* number = textLabel(QStringLiteral("%1.").arg(index + 1), panel::font(kDocumentSize), Qt::AlignLeft, false);
        setTextColor(number, panel::secondary(palette()));
        this->name = textLabel(QString(), panel::font(kDocumentSize), Qt::AlignLeft | Qt::AlignVCenter, false);
        this->name->setObjectName(QStringLiteral("rowName"));
        this->name->setToolTip(name);
        fullName_ = name;
        row->addWidget(checkbox);
        row->addWidget(number);
        row->addWidget(this->name, 1);
        setIncluded(true);
    }

    void setCurrent(bool current) {
        current_ = current;
        update();
    }

    void setIncluded(bool included) {
        setTextColor(name, included ? panel::primary(palette()) : panel::tertiary(palette()));
    }

    QCheckBox* checkbox;
    QLabel* name;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        name->setText(QFontMetrics(name->font()).elidedText(oneLine(fullName_), Qt::ElideMiddle, name->width()));
    }

    void paintEvent(QPaintEvent*) override {
        if (!current_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = panel::accent(palette());
        fill.setAlphaF(kCurrentRowOpacity);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), kRowRadius, kRowRadius);
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && select_) select_();
    }

private:
    std::function<void()> select_;
    QString fullName_;
    bool current_ = false;
};

DocumentSigningView::DocumentSigningView(DocumentSigningContent content, Strokes initialStrokes,
                                         DocumentSigning::OnAnswer onAnswer, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), onAnswer_(std::move(onAnswer)), scheduler_(scheduler) {
    setObjectName(QStringLiteral("documentSigningView"));
    const QSize available = screen() ? screen()->availableGeometry().size() : QSize(viewWidth, 2 * columnHeight);
    const int width = std::min(viewWidth, available.width() - kFrameAllowance.width());
    setFixedWidth(width);
    names_ = namesOf(content_);

    auto* column = addRequestHeader(this, width, title(content_), content_.reason, documentName(content_));
    buildColumns(column);
    fitInto(available);

    // The pad starts with the strokes given, unless it already holds ink.
    if (pad_->strokes().empty() && !initialStrokes.empty()) pad_->setStrokes(std::move(initialStrokes));
    refreshControls();
    scheduleRender();
    // The pad is there at once; the pages and the list come once every document is open.
    left_->setEnabled(false);
    whenAllOpen(content_.documents, [view = QPointer(this)](std::vector<SigningJob> jobs) {
        if (view) view->opened(std::move(jobs));
    });
}

void DocumentSigningView::opened(std::vector<SigningJob> jobs) {
    jobs_ = std::move(jobs);
    for (const auto& job : jobs_) documents_.push_back(DocumentState::initial(job));
    keepClearOfAnchors();
    delete std::exchange(opening_, nullptr);
    left_->setEnabled(!signing_);
    showDocument(0);
    refreshControls();
    // Tab now starts before the pad: the focus goes there, unless the user moved it meanwhile.
    if (shown_ && startFocus_ && window()->focusWidget() == startFocus_) focusStart();
}

DocumentSigningView::~DocumentSigningView() {
    signingWork_.reset();
    // The pages views draw the jobs' documents: they go first, while the documents are alive.
    delete pagesFrame_;
    pagesView_ = nullptr;
    // Nothing of these documents stays in memory once the window is gone.
    PageImages::shared().clear();
}

void DocumentSigningView::fitInto(QSize available) {
    available_ = available;
    const QSize room = available - kFrameAllowance;
    const int width = std::min(viewWidth, room.width());
    setFixedWidth(width);
    const int controlsHeight = controls_->layout()->hasHeightForWidth()
                                   ? controls_->layout()->totalHeightForWidth(kRightWidth)
                                   : controls_->layout()->sizeHint().height();
    // What stays in view under the controls: the problem when there is one, the note, the buttons.
    int buttonsHeight = 0;
    auto* column = right_->layout();
    for (int i = 1; i < column->count(); ++i) {
        auto* item = column->itemAt(i);
        if (item->isEmpty()) continue;
        buttonsHeight += kSpacing + (item->hasHeightForWidth() ? item->heightForWidth(kRightWidth) : item->sizeHint().height());
    }

    // What the window needs besides the two columns: the header and the paddings, measured once
    // with the columns at their full height.
    if (header_ < 0) {
        left_->setFixedHeight(columnHeight);
        right_->setFixedHeight(columnHeight);
        const int total = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                        : layout()->totalSizeHint().height();
        header_ = total - columnHeight;
    }
    // A screen too low for every control of the right column gives them the glyph's room.
    const bool glyph = room.height() - header_ >= std::min(columnHeight, controlsHeight + buttonsHeight);
    showRequestGlyph(this, glyph);
    const int header = header_ - (glyph ? 0 : kRequestGlyphHeight + kSpacing);
    const int height = std::clamp(room.height() - header, kMinimumColumnHeight, columnHeight);

    // The pad keeps its size: when the controls do not fit they scroll, beside a scroll bar,
    // showing the rows that fit whole.
    const int controlsRoom = height - buttonsHeight;
    const bool scrolls = controlsHeight > controlsRoom;
    int shown = controlsRoom;
    if (scrolls) {
        int whole = 0;
        for (const int end : rowEnds(*signingControls_->layout(), kRightWidth)) {
            if (end <= controlsRoom) whole = end;
        }
        if (whole > 0) shown = whole;
    }
    const int rightWidth = kRightWidth + (scrolls ? controlsScroll_->verticalScrollBar()->sizeHint().width() : 0);
    // The pages give up what the window cannot have.
    const int leftWidth = std::max(kMinimumLeftWidth, std::min(kLeftWidth, width - 2 * kSideMargin - kColumnsSpacing - rightWidth));
    left_->setFixedSize(leftWidth, height);
    right_->setFixedSize(rightWidth, height);
    controls_->setFixedSize(kRightWidth, std::max(controlsHeight, controlsRoom));
    controlsScroll_->setFixedHeight(shown);
}

void DocumentSigningView::buildColumns(QVBoxLayout* column) {
    column->addSpacing(kColumnsTopPadding);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(kColumnsSpacing);
    columns->setAlignment(Qt::AlignTop);
    left_ = new QWidget;
    right_ = new QWidget;
    columns->addWidget(left_, 0, Qt::AlignTop);
    columns->addWidget(right_, 0, Qt::AlignTop);
    column->addLayout(columns);
    buildLeftColumn(columnIn(left_, "leftColumn", kLeftSpacing));
    buildRightColumn(columnIn(right_, "rightColumn", kSpacing));
}

void DocumentSigningView::buildLeftColumn(QVBoxLayout* column) {
    if (names_.size() >= 2) column->addWidget(makeDocumentList());
    pagesFrame_ = new QWidget;
    pagesFrame_->setObjectName(QStringLiteral("pagesFrame"));
    auto* frameLayout = new QVBoxLayout(pagesFrame_);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    // Says the documents open, until they are.
    if (!content_.documents.empty()) {
        opening_ = textLabel(content_.documents.front().caption(), panel::font(kSmallTextSize), Qt::AlignCenter);
        opening_->setObjectName(QStringLiteral("opening"));
        setTextColor(opening_, panel::secondary(palette()));
        frameLayout->addWidget(opening_);
    }
    column->addWidget(pagesFrame_, 1);

    // Under the pages it speaks of; they give up its room while it shows.
    freeSpaceNotice_ = textLabel(noFreeSpaceText(), panel::font(kSmallTextSize), Qt::AlignHCenter);
    freeSpaceNotice_->setObjectName(QStringLiteral("freeSpaceNotice"));
    setTextColor(freeSpaceNotice_, Qt::red);
    freeSpaceNotice_->hide();
    column->addWidget(freeSpaceNotice_);

    auto* help = textLabel(tr("Scroll through the pages and pinch or Ctrl+scroll to zoom. Drag the boxes to where they belong, or "
                              "double-click a page to bring the signature there."),
                           panel::font(kSmallTextSize), Qt::AlignHCenter);
    help->setObjectName(QStringLiteral("help"));
    setTextColor(help, panel::secondary(palette()));
    column->addWidget(help);
}

QWidget* DocumentSigningView::makeDocumentList() {
    const auto count = static_cast<int>(names_.size());
    auto* list = new QScrollArea;
    list->setObjectName(QStringLiteral("documentList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setWidgetResizable(true);
    // Its rows' check boxes take the focus.
    list->setFocusPolicy(Qt::NoFocus);
    auto* rows = new QWidget;
    auto* stack = columnIn(rows, "documentRows", kListRowSpacing);
    for (int index = 0; index < count; ++index) {
        auto* row = new DocumentRow(
            index, QString::fromStdString(names_[static_cast<std::size_t>(index)]),
            [this, index] { showDocument(index); }, [this, index](bool on) { setIncluded(index, on); });
        rows_.push_back(row);
        stack->addWidget(row);
    }
    stack->addStretch();
    list->setWidget(rows);
    list->setFixedHeight(std::min(kListHeightCap, kListRowHeight * count + kListRowSpacing));
    return list;
}

void DocumentSigningView::buildRightColumn(QVBoxLayout* column) {
    // The controls scroll when the screen is too low for them; the problem, the note and the
    // buttons stay in view under them.
    controls_ = new QWidget;
    auto* controls = columnIn(controls_, "controls", kSpacing);
    controlsScroll_ = controlsScroll(controls_);
    column->addWidget(controlsScroll_);
    // Takes what the scrolled controls leave when they end under a whole row.
    column->addStretch();
    buildSigningControls(controls);
    buildNotes(column);
    buildButtons(column);
}

void DocumentSigningView::buildSigningControls(QVBoxLayout* column) {
    SigningControls::Offer offer{content_.companyText, std::nullopt};
    if (!content_.stamp.isNull()) offer.stamp = content_.stamp;
    signingControls_ = new SigningControls(std::move(offer));
    pad_ = signingControls_->pad();
    connect(signingControls_, &SigningControls::strokesChanged, this, [this] { strokesChanged(); });
    connect(signingControls_, &SigningControls::optionsChanged, this, [this] {
        addCompanyText_ = signingControls_->companyText().has_value();
        addStamp_ = signingControls_->includeStamp();
        keepClearOfAnchors();
        refreshItems();
        refreshControls();
        // The caption is part of the signature's picture; an unchanged one is not drawn again.
        scheduleRender();
    });
    column->addWidget(signingControls_);
    column->addStretch();
}

void DocumentSigningView::buildNotes(QVBoxLayout* column) {
    problemLabel_ = textLabel(QString(), panel::font(kSmallTextSize), Qt::AlignHCenter);
    problemLabel_->setObjectName(QStringLiteral("problem"));
    setTextColor(problemLabel_, Qt::red);
    problemLabel_->hide();
    column->addWidget(problemLabel_);

    const QString note =
        names_.size() == 1
            ? tr("Inkwarden puts the signature on the page and gives your AI the signed PDF. The file is deleted "
                 "after 10 minutes.")
            : tr("Your one signature goes on every ticked document, where its box is. Your AI gets the signed PDFs. "
                 "The files are deleted after 10 minutes.");
    auto* noteLabel = textLabel(note, panel::font(kSmallTextSize), Qt::AlignHCenter);
    noteLabel->setObjectName(QStringLiteral("note"));
    setTextColor(noteLabel, panel::secondary(palette()));
    column->addWidget(noteLabel);
}

QWidget* DocumentSigningView::makeWorking() {
    auto* working = new QWidget;
    working->setObjectName(QStringLiteral("working"));
    auto* row = new QHBoxLayout(working);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new Spinner(kSmallTextSize + 3, working));
    auto* text = textLabel(tr("Signing…"), panel::font(kSmallTextSize), Qt::AlignLeft);
    setTextColor(text, panel::secondary(palette()));
    row->addWidget(text);
    // Keeps its room while hidden, so the buttons stay where they are.
    QSizePolicy keepRoom = working->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    working->setSizePolicy(keepRoom);
    working->hide();
    return working;
}

void DocumentSigningView::buildButtons(QVBoxLayout* column) {
    const AnswerButtons answers = answerButtons(QString());
    cancelButton_ = answers.cancel;
    signButton_ = answers.sign;
    working_ = makeWorking();
    auto* row = new QHBoxLayout;
    row->setSpacing(kSpacing);
    row->addWidget(working_);
    row->addStretch();
    row->addWidget(cancelButton_);
    row->addWidget(signButton_);
    column->addLayout(row);

    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (std::exchange(answered_, true)) return;
        if (onAnswer_) onAnswer_(std::nullopt);
    });
    connect(signButton_, &QPushButton::clicked, this, [this] { sign(); });
}

void DocumentSigningView::showDocument(int index) {
    if (index < 0 || index >= static_cast<int>(documents_.size())) return;
    current_ = index;
    zoom_ = 1;
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setCurrent(static_cast<int>(i) == index);

    if (pagesView_) {
        pagesView_->hide();
        pagesView_->deleteLater();
    }
    const auto& job = jobs_[static_cast<std::size_t>(index)];
    auto& state = documents_[static_cast<std::size_t>(index)];
    pagesView_ = new DocumentPagesView({job.document, &job.document->display()}, state.pageSizes, state.signature.page,
                                       placedItems(state, shownSignature_, content_.stamp, addStamp_), zoom_);
    connect(pagesView_, &DocumentPagesView::zoomChanged, this, [this](double zoom) { zoom_ = zoom; });
    // A resize changes the box's width, which the items derive from the placement's size.
    // A move ends the signature's standing on the anchor text; a resize keeps its caption clear of it.
    connect(pagesView_, &DocumentPagesView::placementChanged, this, [this] {
        keepClearOfAnchors();
        refreshItems();
    });
    pagesView_->setCornerRadius(kPagesRadius);
    pagesView_->setDimmed(!state.include);
    pagesFrame_->layout()->addWidget(pagesView_);
    orderFocus();
}

void DocumentSigningView::setIncluded(int index, bool include) {
    documents_[static_cast<std::size_t>(index)].include = include;
    rows_[static_cast<std::size_t>(index)]->setIncluded(include);
    if (index == current_ && pagesView_) pagesView_->setDimmed(!include);
    refreshControls();
}

int DocumentSigningView::included() const {
    // Every document is ticked while they open.
    if (documents_.empty()) return static_cast<int>(names_.size());
    return static_cast<int>(std::count_if(documents_.begin(), documents_.end(), [](const auto& d) { return d.include; }));
}

std::optional<QString> DocumentSigningView::caption() const {
    if (addCompanyText_ && content_.companyText) return content_.companyText;
    return std::nullopt;
}

void DocumentSigningView::strokesChanged() {
    refreshControls();
    scheduleRender();
}

void DocumentSigningView::scheduleRender() {
    std::size_t points = 0;
    for (const auto& stroke : pad_->strokes()) points += stroke.size();
    const QString key = QStringLiteral("%1|%2").arg(points).arg(caption().value_or(QString()));
    if (key == renderKey_ && renderGeneration_ > 0) return;
    renderKey_ = key;
    // Only the latest change renders: an earlier job finds a newer generation and stops.
    const unsigned generation = ++renderGeneration_;
    QPointer<DocumentSigningView> self(this);
    scheduler_.after(renderDelay, [self, generation] {
        if (!self || self->renderGeneration_ != generation) return;
        self->renderShown();
    });
}

void DocumentSigningView::renderShown() {
    shownSignature_.reset();
    if (auto png = SignatureInk::png(pad_->strokes(), caption())) {
        shownSignature_ = RenderedSignature{png->data, png->pixelSize.width(), png->pixelSize.height(), png->baseline};
    }
    // The drawn ink may need more room by its anchor than the usual one.
    keepClearOfAnchors();
    refreshItems();
}

void DocumentSigningView::refreshItems() {
    if (!pagesView_) return;
    auto& state = documents_[static_cast<std::size_t>(current_)];
    pagesView_->setItems(placedItems(state, shownSignature_, content_.stamp, addStamp_));
    orderFocus();
}

void DocumentSigningView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Set once the view is in its window, which takes the focus of what comes into it.
    if (!std::exchange(shown_, true)) focusStart();
}

void DocumentSigningView::focusStart() {
    QWidget* start = pad_;
    if (!documents_.empty()) start = rows_.empty() ? static_cast<QWidget*>(pagesView_) : rows_.front()->checkbox;
    start->setFocus();
    startFocus_ = start;
}

void DocumentSigningView::orderFocus() {
    // Tab goes as the window reads: the list, the pages and their boxes, the pad's controls, the
    // buttons. A pages view or a box made later would otherwise come last.
    std::vector<QWidget*> chain;
    for (auto* row : rows_) chain.push_back(row->checkbox);
    if (pagesView_) {
        chain.push_back(pagesView_);
        for (const auto& item : pagesView_->items()) {
            if (auto* box = pagesView_->box(item.id)) chain.push_back(box);
        }
    }
    for (auto* control : signingControls_->focusChain()) chain.push_back(control);
    chain.push_back(cancelButton_);
    chain.push_back(signButton_);
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void DocumentSigningView::keepClearOfAnchors() {
    const double drop = SignatureInk::captionDrop(caption());
    std::optional<double> stampAspect;
    if (addStamp_ && !content_.stamp.isNull())
        stampAspect = static_cast<double>(content_.stamp.width()) / std::max(1, content_.stamp.height());
    for (auto& document : documents_) document.placeBySigningLine(drop, stampAspect, shownSignature_);
    if (!freeSpaceNotice_) return;
    const bool covering = std::any_of(documents_.begin(), documents_.end(),
                                      [](const DocumentState& d) { return d.anchorLine && d.noFreeSpace; });
    freeSpaceNotice_->setVisible(covering);
}

QString DocumentSigningView::noFreeSpaceText() {
    return tr("There's no free space next to the place to sign: move the signature and the stamp where they belong.");
}

void DocumentSigningView::refreshControls() {
    const auto count = static_cast<qlonglong>(names_.size());
    signButton_->setText(count == 1 ? tr("Sign") : tr("Sign %1 of %2").arg(static_cast<qlonglong>(included())).arg(count));
    signButton_->setEnabled(signingControls_->hasSignature() && !documents_.empty() && included() > 0 && !signing_);
}

void DocumentSigningView::sign() {
    if (answered_ || signing_ || documents_.empty()) return;
    SigningChoices choices;
    // The ink and its caption are drawn here: text needs the main thread.
    if (auto png = SignatureInk::png(pad_->strokes(), caption())) {
        choices.signature = RenderedSignature{png->data, png->pixelSize.width(), png->pixelSize.height(), png->baseline};
    }
    if (!choices.signature) return;
    choices.includedCompanyText = addCompanyText_ && content_.companyText.has_value();
    if (addStamp_) choices.stamp = content_.stamp;

    // What is signed is what the window holds now; the controls wait until it is done.
    signing_ = true;
    controls_->setEnabled(false);
    left_->setEnabled(false);
    working_->show();
    refreshControls();
    // The work stops when the window goes (its AI client left, or the request timed out):
    // nothing is written for a caller that no longer waits.
    signingWork_ = BackgroundWork::start(
        [jobs = jobs_, documents = documents_, choices = std::move(choices)] {
            return SigningAction::sign(jobs, documents, choices);
        },
        [this](BackgroundWork::Outcome<SigningOutcome> outcome) {
            try {
                signed_(outcome.take());
            } catch (const std::exception&) {
                signed_({std::nullopt, tr("The signed PDF couldn't be written.")});
            }
        });
}

void DocumentSigningView::signed_(SigningOutcome outcome) {
    signing_ = false;
    signingWork_.reset();
    working_->hide();
    controls_->setEnabled(true);
    left_->setEnabled(true);
    refreshControls();
    if (answered_) return;
    if (outcome.answers) {
        answered_ = true;
        if (onAnswer_) onAnswer_(std::move(outcome.answers));
        return;
    }
    if (outcome.problem) {
        problem_ = outcome.problem;
        problemLabel_->setText(*problem_);
        problemLabel_->show();
        // The controls grow by the problem's text.
        fitInto(available_);
    }
}

DocumentSigning::MakeWindow DocumentSigningView::windowMaker(Scheduler& scheduler) {
    return [&scheduler](DocumentSigningContent content, DocumentSigning::OnAnswer onAnswer) {
        return QtRequestWindow::wrap(new DocumentSigningView(std::move(content), {}, std::move(onAnswer), scheduler));
    };
}

}  // namespace inkwarden
