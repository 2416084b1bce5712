/*
 * Builds the about dialog as a fixed-width vertical column: icon, name, version with build, then a
 * rich-text credits label that `setCredits` fills later. Qt does not open links in the credits
 * itself; each activated link is parsed in strict mode and handed to the caller's `openUrl`.
 */
#include "panel/about_dialog.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/build_info.hpp"
#include "widgets/panel_style.hpp"
#include "widgets/symbol.hpp"

namespace inkwarden {
namespace {

constexpr int kIconSide = 64;
constexpr int kNameSize = 14;
constexpr int kVersionSize = 11;
constexpr int kWidth = 280;
constexpr int kPadding = 20;
constexpr int kSpacing = 8;
constexpr int kCreditsSize = 11;

}  // namespace

AboutDialog::AboutDialog(std::function<void(const QUrl&)> openUrl, QWidget* parent)
    : QDialog(parent), credits_(new QLabel(this)) {
    setObjectName("aboutDialog");
    setWindowTitle(tr("About Inkwarden"));
    // Request windows stay on top; About, opened on purpose, must not open behind one.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowStaysOnTopHint);
    // A fixed width makes the word-wrapped credits grow in height rather than widen the dialog.
    setFixedWidth(kWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);

    auto* icon = new QLabel(this);
    icon->setPixmap(applicationIcon().pixmap(kIconSide, kIconSide));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto* name = new QLabel(QStringLiteral("Inkwarden"), this);
    name->setFont(panel::font(kNameSize, QFont::Bold));
    layout->addWidget(name, 0, Qt::AlignHCenter);

    // Version and build are UTF-8 views converted with explicit lengths, so they need no
    // terminating null.
    auto* version = new QLabel(tr("Version %1 (%2)")
                                   .arg(QString::fromUtf8(bundleVersion().data(), static_cast<int>(bundleVersion().size())),
                                        QString::fromUtf8(bundleBuild().data(), static_cast<int>(bundleBuild().size()))),
                               this);
    version->setObjectName("aboutVersion");
    version->setFont(panel::font(kVersionSize));
    layout->addWidget(version, 0, Qt::AlignHCenter);

    credits_->setObjectName("aboutCredits");
    credits_->setTextFormat(Qt::RichText);
    credits_->setFont(panel::font(kCreditsSize));
    panel::setTextColor(credits_, panel::secondary(palette()));
    credits_->setWordWrap(true);
    credits_->setAlignment(Qt::AlignHCenter);
    // Lets links be clicked and reached from the keyboard without making the text editable.
    credits_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // With external links off, activation only emits `linkActivated`, leaving the choice of opener
    // to `openUrl`.
    credits_->setOpenExternalLinks(false);
    connect(credits_, &QLabel::linkActivated, this,
            [openUrl = std::move(openUrl)](const QString& link) { openUrl(QUrl(link, QUrl::StrictMode)); });
    layout->addWidget(credits_);
}

void AboutDialog::setCredits(const QString& richText) {
    credits_->setText(richText);
    // Resizes the dialog so its height follows the new credits at the fixed width.
    adjustSize();
}

QString AboutDialog::credits() const { return credits_->text(); }

}  // namespace inkwarden
