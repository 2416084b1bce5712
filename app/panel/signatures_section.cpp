/*
 * Shows how many signature files the store holds and runs the "Try It" check. `showCount` runs at
 * construction and on each `countChanged`; it shows either the delete row with the count or the
 * "no signatures" label, never both. A try-out first closes the panel, then runs `tryOut` on a
 * later pass of the event loop. Its completion stores the result as the row's subtitle and reopens
 * the panel. `QPointer` checks let both callbacks return quietly if the section was destroyed in
 * the meantime.
 */
#include "panel/signatures_section.hpp"

#include "signature/signature_store.hpp"
#include "widgets/menu_row.hpp"
#include "widgets/panel_style.hpp"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace inkwarden {
namespace {

constexpr int kNoFilesSize = 12;
constexpr int kNoFilesPaddingX = 8;
constexpr int kNoFilesPaddingY = 2;

}  // namespace

SignaturesSection::SignaturesSection(SignatureStore& store, TryOut tryOut, std::function<void()> closePanel,
                                     std::function<void()> showPanel, QWidget* parent)
    : QWidget(parent),
      store_(store),
      tryOut_(std::move(tryOut)),
      closePanel_(std::move(closePanel)),
      showPanel_(std::move(showPanel)),
      deleteRow_(new MenuRow(QStringLiteral("trash"), false, tr("Delete Signatures Now"))),
      noFiles_(new QLabel(tr("No signatures on disk."))),
      tryRow_(new MenuRow(QStringLiteral("pencil.line"), true, tr("Try It"))) {
    setObjectName(QStringLiteral("signaturesSection"));
    deleteRow_->setObjectName(QStringLiteral("deleteSignaturesRow"));
    tryRow_->setObjectName(QStringLiteral("tryItRow"));
    noFiles_->setObjectName(QStringLiteral("noSignatures"));
    noFiles_->setFont(panel::font(kNoFilesSize));
    noFiles_->setContentsMargins(kNoFilesPaddingX, kNoFilesPaddingY, kNoFilesPaddingX, kNoFilesPaddingY);
    panel::setTextColor(noFiles_, panel::secondary(palette()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(deleteRow_);
    column->addWidget(noFiles_);
    column->addWidget(tryRow_);

    // `removeAll` is static and clears the files; `refresh` then makes this store count them
    // again, so the section catches up.
    connect(deleteRow_, &MenuRow::clicked, this, [this] {
        // Every file goes, also those handed out less than ten minutes ago.
        SignatureStore::removeAll();
        store_.refresh();
    });
    connect(tryRow_, &MenuRow::clicked, this, &SignaturesSection::startTryOut);
    connect(&store_, &SignatureStore::countChanged, this, &SignaturesSection::showCount);
    showCount();
}

void SignaturesSection::showCount() {
    // For example, a count of 3 shows the delete row with "3 on disk, deleted after 10 minutes"; a
    // count of 0 hides it and shows the label.
    const int count = store_.count();
    deleteRow_->setVisible(count > 0);
    noFiles_->setVisible(count == 0);
    if (count > 0) deleteRow_->setSubtitle(tr("%1 on disk, deleted after 10 minutes").arg(count));
}

void SignaturesSection::startTryOut() {
    // Closes the panel at once; the try-out itself waits for the timer below.
    if (closePanel_) closePanel_();
    QPointer<SignaturesSection> self(this);
    // A zero timer runs the try-out only after the close has been handled. The timer is tied to
    // `this`, and `self` is checked as well.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->tryOut_) return;
        self->tryOut_([self](bool worked) {
            if (!self) return;
            // A failure sets the subtitle to none, so an earlier success message does not linger.
            self->tryResult_ =
                worked ? std::optional<QString>(tr("It works. The test signature was deleted.")) : std::nullopt;
            self->tryRow_->setSubtitle(self->tryResult_);
            if (self->showPanel_) self->showPanel_();
        });
    });
}

}  // namespace inkwarden
