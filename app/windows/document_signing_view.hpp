#pragma once

#include "platform/scheduler.hpp"
#include "windows/document_signing.hpp"
#include "windows/signature_ink.hpp"
#include "windows/signing_model.hpp"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace inkwarden {

class BackgroundWork;
class DocumentPagesView;
class DocumentRow;
class SignaturePad;
class SigningControls;

/// The document signing window's content: the documents' pages with the signature and stamp boxes
/// on the left, the pad, the company text and stamp choices and the buttons on the right. One
/// signature goes on every ticked document. Main thread only.
class DocumentSigningView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int viewWidth = 940;
    /// The columns' height when the screen has room for it.
    static constexpr int columnHeight = 600;
    /// The wait after the last change of the ink or the caption before the signature on the
    /// pages is drawn again.
    static constexpr std::chrono::milliseconds renderDelay{60};

    /// `scheduler` runs the delayed drawing of the signature and must outlive the view.
    DocumentSigningView(DocumentSigningContent content, Strokes initialStrokes, DocumentSigning::OnAnswer onAnswer,
                        Scheduler& scheduler, QWidget* parent = nullptr);
    ~DocumentSigningView() override;

    /// Builds the window of a request, through the request gate.
    static DocumentSigning::MakeWindow windowMaker(Scheduler& scheduler);

    /// Signs every ticked document where its boxes are and answers, or shows why it could not.
    /// The PDFs are written and pictured off the main thread, the window showing that it works
    /// meanwhile; the answer comes once they are done.
    void sign();

    /// True from a click on Sign until its documents are written.
    bool isSigning() const noexcept { return signing_; }

    const std::vector<DocumentState>& documents() const { return documents_; }
    int current() const { return current_; }
    double zoom() const { return zoom_; }
    const std::optional<RenderedSignature>& shownSignature() const { return shownSignature_; }
    DocumentPagesView* pagesView() const { return pagesView_; }

    /// Lays the window out for a screen whose available area is `available`: the page area
    /// shrinks and the controls scroll before the window grows past it. Done for the view's own
    /// screen when it is made.
    void fitInto(QSize available);

    /// Said under the pages while a signature stands on its anchor text because nothing near it
    /// is free.
    static QString noFreeSpaceText();

    /// Shows document `index` from its signature's page, at zoom 1.
    void showDocument(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// Shows the documents once every one of them is open.
    void opened(std::vector<SigningJob> jobs);
    void buildColumns(QVBoxLayout* column);
    void buildLeftColumn(QVBoxLayout* column);
    QWidget* makeDocumentList();
    void buildRightColumn(QVBoxLayout* column);
    void buildSigningControls(QVBoxLayout* column);
    void buildNotes(QVBoxLayout* column);
    QWidget* makeWorking();
    void buildButtons(QVBoxLayout* column);
    void setIncluded(int index, bool include);
    void strokesChanged();
    void scheduleRender();
    void renderShown();
    void refreshItems();
    /// Keeps the signatures that stand on their anchor text clear of it with the current caption.
    void keepClearOfAnchors();
    void refreshControls();
    void orderFocus();
    /// Gives the focus to where Tab starts: the list, or else the pages; the pad while the
    /// documents open.
    void focusStart();
    void signed_(SigningOutcome outcome);
    std::optional<QString> caption() const;
    int included() const;

    DocumentSigningContent content_;
    std::vector<std::string> names_;
    /// The opened documents, in request order; none while they open.
    std::vector<SigningJob> jobs_;
    DocumentSigning::OnAnswer onAnswer_;
    Scheduler& scheduler_;
    std::vector<DocumentState> documents_;
    int current_ = 0;
    double zoom_ = 1;
    bool addCompanyText_ = true;
    bool addStamp_ = true;
    std::optional<QString> problem_;
    std::optional<RenderedSignature> shownSignature_;
    QString renderKey_;
    unsigned renderGeneration_ = 0;
    bool answered_ = false;
    bool signing_ = false;
    bool shown_ = false;
    /// Where the window put the focus, which the user may have moved since.
    QPointer<QWidget> startFocus_;
    std::unique_ptr<BackgroundWork> signingWork_;

    std::vector<DocumentRow*> rows_;
    QSize available_;
    int header_ = -1;
    QWidget* left_ = nullptr;
    QWidget* right_ = nullptr;
    QScrollArea* controlsScroll_ = nullptr;
    QWidget* controls_ = nullptr;
    QWidget* pagesFrame_ = nullptr;
    /// Says that the documents open, until they are.
    QLabel* opening_ = nullptr;
    DocumentPagesView* pagesView_ = nullptr;
    SigningControls* signingControls_ = nullptr;
    SignaturePad* pad_ = nullptr;
    QLabel* problemLabel_ = nullptr;
    QLabel* freeSpaceNotice_ = nullptr;
    QWidget* working_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* signButton_ = nullptr;
};

}  // namespace inkwarden
